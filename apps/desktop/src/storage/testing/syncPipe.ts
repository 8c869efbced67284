// Two devices joined by an in-memory pipe: every message is sealed into a frame and opened again
// on the other side, as it would be on a real route. Delivery is in order per direction and only
// when the test lets it, so a test can hold one side's messages back.
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import {
  SyncReplica,
  SyncSession,
  decodeFrame,
  encodeMessageFrame,
  frameAdditionalData,
  type SessionOptions,
  type SyncMessage,
} from "@tarno/core/sync";
import { MemoryStorage } from "../memoryStorage";
import type { PageStorage } from "../types";

export const NOW = Date.parse("2026-01-01T00:00:00.000Z");

export interface Device {
  id: string;
  storage: PageStorage;
  replica: SyncReplica;
}

export async function memoryDevice(group: GroupKey, id: string): Promise<Device> {
  const storage = new MemoryStorage({ groupKey: () => group, now: () => NOW });
  await storage.init();
  await storage.ensureSyncOrigin(id);
  return device(storage, id);
}

export function device(storage: PageStorage, id: string): Device {
  return { id, storage, replica: new SyncReplica({ storage, origin: id, now: () => NOW }) };
}

/** A local change with its outbox entry, as the library writes one. */
export async function capture(d: Device, clip: Clip): Promise<void> {
  await d.storage.commitClipMutations([clip], [{ kind: "clip", clip: { id: clip.id } }]);
}

export interface Link {
  session: SyncSession;
  /** Every message this side sent, opened again. */
  sent: SyncMessage[];
  inbox: Uint8Array[];
  held: boolean;
  /** The most ordinary and live ranges this side ever had unacknowledged. */
  peakInFlight: number;
}

export class Pipe {
  readonly key = generateGroupKey();
  /** Chaos for fuzzing: may drop, repeat or reorder the frames waiting for one side. */
  mangle?: (inbox: Uint8Array[]) => void;
  readonly a: Link;
  readonly b: Link;

  constructor(
    readonly left: Device,
    readonly right: Device,
    options: Partial<SessionOptions> = {},
  ) {
    this.a = this.link(left, right, () => this.b, options);
    this.b = this.link(right, left, () => this.a, options);
  }

  private link(
    from: Device,
    to: Device,
    other: () => Link,
    options: Partial<SessionOptions>,
  ): Link {
    const ad = frameAdditionalData(from.id, to.id);
    const out: Link = {
      sent: [],
      inbox: [],
      held: false,
      peakInFlight: 0,
      session: new SyncSession({
        replica: from.replica,
        peerId: to.id,
        ...options,
        send: (message) => this.carry(out, other(), message, ad),
      }),
    };
    return out;
  }

  private carry(from: Link, to: Link, message: SyncMessage, ad: Uint8Array): void {
    const frame = encodeMessageFrame(this.key, message, ad);
    from.sent.push(decodeFrame(() => this.key, frame, ad));
    to.inbox.push(frame);
    if (message.t === "range" && message.answer !== true) {
      from.peakInFlight = Math.max(from.peakInFlight, from.session.inspect().inFlight + 1);
    }
  }

  /** Replaces one side's session with a new one (a restart), keeping its device. */
  restart(side: "a" | "b", options: Partial<SessionOptions> = {}): void {
    const link = this[side];
    const from = side === "a" ? this.left : this.right;
    const to = side === "a" ? this.right : this.left;
    const other = side === "a" ? this.b : this.a;
    link.session.close();
    const ad = frameAdditionalData(from.id, to.id);
    link.session = new SyncSession({
      replica: from.replica,
      peerId: to.id,
      ...options,
      send: (message) => this.carry(link, other, message, ad),
    });
  }

  async open(): Promise<void> {
    await this.a.session.open();
    await this.b.session.open();
  }

  /** Delivers frames, both ways, until neither side has anything more to say (held sides keep
   * theirs). */
  async settle(): Promise<void> {
    for (;;) {
      const progressed =
        (await this.deliver(this.b, this.right)) + (await this.deliver(this.a, this.left));
      await this.a.session.whenIdle();
      await this.b.session.whenIdle();
      if (progressed === 0) return;
    }
  }

  /** Hands the frames queued for `to` to its session; answers how many. */
  private async deliver(to: Link, toDevice: Device): Promise<number> {
    if (to.held) return 0;
    const from = to === this.a ? this.right : this.left;
    const ad = frameAdditionalData(from.id, toDevice.id);
    let n = 0;
    this.mangle?.(to.inbox);
    while (to.inbox.length > 0 && !to.held) {
      const frame = to.inbox.shift()!;
      await to.session.receive(decodeFrame(() => this.key, frame, ad));
      n += 1;
    }
    return n;
  }
}

export const kinds = (messages: readonly SyncMessage[]) => messages.map((m) => m.t);
