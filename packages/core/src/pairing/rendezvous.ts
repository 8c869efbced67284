// The pairing rendezvous: every pairing message is left in a named slot that the other device
// reads, served at once over the local network (devices advertising the session's own discovery
// tag exchange pairing frames) and through the relay's pairing mailbox. Whichever delivers first
// wins; payloads are pairing links, never looked inside.
import { decode, encode } from "@msgpack/msgpack";
import { sha256 } from "@noble/hashes/sha2.js";
import { deriveDiscoveryTag, encodeBase64, utf8Bytes, WIRE_LABELS, type GroupKey } from "../crypto";
import {
  PAIRING_RELAY_UNREACHABLE,
  lookupPairingPayload,
  publishPairingPayload,
  type FetchLike,
} from "../relay";

export type SlotKind =
  "invite" | "response" | "envelope" | "group-return" | "group-accepted" | "receipt" | "declined";

export type PairingLog = (event: string, context: Record<string, unknown>) => void;

/** The 24 hex digits naming one slot of one session. */
export function slotName(sessionId: string, kind: SlotKind): string {
  const digest = sha256(utf8Bytes(`${WIRE_LABELS.pairingSlot}${sessionId}:${kind}`));
  return Array.from(digest.subarray(0, 12), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The tag only the two devices of one session advertise while they pair. */
export function pairingDiscoveryTag(sessionId: string): string {
  return encodeBase64(sha256(utf8Bytes(`${WIRE_LABELS.pairingDiscovery}${sessionId}`))).slice(
    0,
    22,
  );
}

// ---- frames ----------------------------------------------------------------------------------

export const PAIRING_FRAME_VERSION = 2;
/** The local-network packet type that carries pairing frames. */
export const PAIRING_PACKET_TYPE = 4;

export type PairingFrame =
  | { t: "pair-hello"; v: 2; discoveryTag: string }
  | { t: "pair-pull"; v: 2; discoveryTag: string; slot: string }
  | { t: "pair-push"; v: 2; discoveryTag: string; slot: string; payload: string };

export function encodePairingPacket(frame: PairingFrame): Uint8Array {
  const body = encode(frame);
  const out = new Uint8Array(body.length + 1);
  out[0] = PAIRING_PACKET_TYPE;
  out.set(body, 1);
  return out;
}

/** The frame a packet carries for this tag, or why it was not accepted. */
export function readPairingPacket(
  bytes: Uint8Array,
  tag: string,
): { frame: PairingFrame } | { ignored: string } | null {
  if (bytes[0] !== PAIRING_PACKET_TYPE) return null;
  let value: unknown;
  try {
    value = decode(bytes.subarray(1));
  } catch {
    return { ignored: "invalid" };
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    return { ignored: "invalid" };
  }
  const map = value as Record<string, unknown>;
  const t = typeof map.t === "string" ? map.t : "invalid";
  if (map.v !== PAIRING_FRAME_VERSION || map.discoveryTag !== tag) return { ignored: t };
  const slotOk = typeof map.slot === "string" && map.slot !== "";
  if (t === "pair-hello") return { frame: { t, v: 2, discoveryTag: tag } };
  if (t === "pair-pull" && slotOk) {
    return { frame: { t, v: 2, discoveryTag: tag, slot: map.slot as string } };
  }
  if (t === "pair-push" && slotOk && typeof map.payload === "string") {
    return {
      frame: { t, v: 2, discoveryTag: tag, slot: map.slot as string, payload: map.payload },
    };
  }
  return { ignored: t };
}

// ---- the local-network channel ----------------------------------------------------------------

export interface PairingLanSubscription {
  remove(): void;
}

/** What pairing needs of the core's local-network service (the page's LAN bridge). */
export interface PairingLan {
  start(options: { deviceId: string; discoveryTag: string }): Promise<unknown>;
  stop(): Promise<unknown>;
  setDiscoveryTag(tag: string): Promise<unknown>;
  broadcast(bytes: Uint8Array): Promise<number>;
  onFrame(listener: (bytes: Uint8Array) => void): PairingLanSubscription;
  onPeer(
    listener: (event: { deviceId: string; discoveryTag: string }) => void,
  ): PairingLanSubscription;
  onDiagnostic(listener: (event: Record<string, unknown>) => void): PairingLanSubscription;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** One open pairing session on the local network. */
export class LanPairingChannel {
  readonly sessionId: string;
  readonly tag: string;
  private readonly served = new Map<string, string>();
  private readonly received = new Map<string, string>();
  private readonly consumed = new Map<string, string>();
  private readonly waiters = new Map<string, Set<(payload: string | null) => void>>();
  private subscriptions: PairingLanSubscription[] = [];
  private started = false;
  /** The claim of the service in flight; a stop waits for it, so it is never undone late. */
  private claim: Promise<void> = Promise.resolve();

  constructor(
    private readonly lan: PairingLan,
    sessionId: string,
    private readonly groupKey: GroupKey | null,
    private readonly log: PairingLog = () => {},
  ) {
    this.sessionId = sessionId.toLowerCase();
    this.tag = pairingDiscoveryTag(this.sessionId);
  }

  get isStarted(): boolean {
    return this.started;
  }

  private note(event: string, context: Record<string, unknown> = {}): void {
    this.log(`pairing.lan.${event}`, { sessionId: this.sessionId, ...context });
  }

  async start(deviceId: string): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.subscriptions = [
      this.lan.onFrame((bytes) => this.onBytes(bytes)),
      this.lan.onPeer((event) => {
        this.note("peer", { deviceId: event.deviceId });
        this.greet();
      }),
      this.lan.onDiagnostic((event) => this.note("native", event)),
    ];
    this.note("start", { deviceId, tag: this.tag.slice(0, 8) });
    const claim = this.claimService(deviceId);
    this.claim = claim.then(
      () => undefined,
      () => undefined,
    );
    await claim;
  }

  private async claimService(deviceId: string): Promise<void> {
    try {
      await this.lan.setDiscoveryTag(this.tag);
    } catch {
      // Stopped meanwhile: the stop lets go of the service, nothing is to be started.
      if (!this.started) return;
      this.note("retag.failed");
      try {
        await this.lan.start({ deviceId, discoveryTag: this.tag });
      } catch (error) {
        this.forget();
        await this.lan.stop().catch(() => undefined);
        this.note("start.failed", { message: errorMessage(error) });
        throw error;
      }
    }
  }

  /** Leaves the session; the service goes back to the group's tag, or stops. */
  async stop(restoreGroup = true): Promise<void> {
    if (!this.started) return;
    this.note("stop");
    this.forget();
    // The service's commands may run in any order once sent: this one goes after the claim.
    await this.claim;
    try {
      if (restoreGroup && this.groupKey) {
        await this.lan.setDiscoveryTag(deriveDiscoveryTag(this.groupKey));
      } else {
        await this.lan.stop();
      }
    } catch {
      // The service is the sync engine's again; it restarts it as it needs.
    }
  }

  private forget(): void {
    this.started = false;
    for (const subscription of this.subscriptions) subscription.remove();
    this.subscriptions = [];
    const pending = [...this.waiters.values()];
    this.served.clear();
    this.received.clear();
    this.consumed.clear();
    this.waiters.clear();
    // A stopped channel answers its pending waits with nothing rather than leaving them hanging.
    for (const set of pending) for (const resolve of set) resolve(null);
  }

  publish(slot: string, payload: string): void {
    if (!this.started) return;
    this.served.set(slot, payload);
    this.note("publish", { slot });
    this.push(slot, payload);
  }

  wait(slot: string, signal?: AbortSignal): Promise<string | null> {
    const held = this.received.get(slot);
    if (held !== undefined) {
      this.received.delete(slot);
      this.consumed.set(slot, held);
      this.note("wait.hit", { slot, cached: true });
      return Promise.resolve(held);
    }
    if (signal?.aborted || !this.started) return Promise.resolve(null);
    return new Promise((resolve) => {
      const set = this.waiters.get(slot) ?? new Set();
      this.waiters.set(slot, set);
      const onAbort = (): void => {
        set.delete(waiter);
        if (set.size === 0 && this.waiters.get(slot) === set) this.waiters.delete(slot);
        this.note("wait.gave_up", { slot });
        resolve(null);
      };
      const waiter = (payload: string | null): void => {
        signal?.removeEventListener("abort", onAbort);
        if (payload !== null) this.note("wait.hit", { slot });
        resolve(payload);
      };
      set.add(waiter);
      signal?.addEventListener("abort", onAbort, { once: true });
      this.send({ t: "pair-pull", v: 2, discoveryTag: this.tag, slot });
    });
  }

  private greet(): void {
    this.send({ t: "pair-hello", v: 2, discoveryTag: this.tag });
    this.replay();
  }

  private replay(): void {
    for (const [slot, payload] of this.served) this.push(slot, payload);
    for (const slot of this.waiters.keys()) {
      this.send({ t: "pair-pull", v: 2, discoveryTag: this.tag, slot });
    }
  }

  private push(slot: string, payload: string): void {
    this.send({ t: "pair-push", v: 2, discoveryTag: this.tag, slot, payload });
  }

  private send(frame: PairingFrame): void {
    if (!this.started) return;
    this.lan.broadcast(encodePairingPacket(frame)).catch(() => undefined);
  }

  private onBytes(bytes: Uint8Array): void {
    if (!this.started) return;
    const read = readPairingPacket(bytes, this.tag);
    if (read === null) return;
    if ("ignored" in read) {
      this.note("frame.ignored", { t: read.ignored });
      return;
    }
    const { frame } = read;
    this.note("frame", { kind: frame.t, slot: "slot" in frame ? frame.slot : undefined });
    if (frame.t === "pair-hello") {
      this.replay();
    } else if (frame.t === "pair-pull") {
      const payload = this.served.get(frame.slot);
      if (payload !== undefined) this.push(frame.slot, payload);
    } else {
      if (this.consumed.get(frame.slot) === frame.payload) return;
      this.received.set(frame.slot, frame.payload);
      const set = this.waiters.get(frame.slot);
      if (set && set.size > 0) {
        this.received.delete(frame.slot);
        this.consumed.set(frame.slot, frame.payload);
        this.waiters.delete(frame.slot);
        for (const resolve of set) resolve(frame.payload);
      }
    }
  }
}

// ---- the relay's mailbox ---------------------------------------------------------------------

export interface MailboxTiming {
  /** Waits before the second and third publish attempts. */
  retryDelaysMs: readonly number[];
  pollIntervalMs: number;
  pollLimitMs: number;
}

export const MAILBOX_TIMING: MailboxTiming = {
  retryDelaysMs: [400, 800],
  pollIntervalMs: 2_000,
  pollLimitMs: 300_000,
};

/** Resolves after `ms`, or at once when the signal aborts. */
function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = (): void => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener("abort", done, { once: true });
  });
}

/** The relay's pairing endpoint; without a base URL (a build without relay) nothing is reached. */
export class PairingMailbox {
  private readonly timing: MailboxTiming;

  constructor(
    private readonly base: string | null,
    private readonly fetchImpl?: FetchLike,
    timing: Partial<MailboxTiming> = {},
    private readonly now: () => number = () => Date.now(),
  ) {
    this.timing = { ...MAILBOX_TIMING, ...timing };
  }

  /** Up to three attempts; the last error is the result. */
  async publish(payload: string, slot?: string): Promise<string> {
    if (this.base === null) throw new Error(PAIRING_RELAY_UNREACHABLE);
    let last: unknown = null;
    for (let attempt = 0; attempt <= this.timing.retryDelaysMs.length; attempt++) {
      if (attempt > 0) await pause(this.timing.retryDelaysMs[attempt - 1]!);
      try {
        return await publishPairingPayload(this.base, payload, slot, this.fetchImpl);
      } catch (error) {
        last = error;
      }
    }
    throw last;
  }

  async lookup(name: string): Promise<string | null> {
    if (this.base === null) return null;
    return lookupPairingPayload(this.base, name, this.fetchImpl);
  }

  /** Looks the slot up until a payload comes, the time limit passes or the signal aborts. */
  async poll(slot: string, signal?: AbortSignal): Promise<string | null> {
    if (this.base === null) return null;
    const first = this.now();
    while (!signal?.aborted) {
      const payload = await this.lookup(slot);
      if (payload !== null) return payload;
      if (this.now() - first >= this.timing.pollLimitMs) return null;
      await pause(this.timing.pollIntervalMs, signal);
    }
    return null;
  }
}

// ---- what the orchestrator calls -------------------------------------------------------------

export type PairingOutcome = "confirmed" | "declined" | "silent";

export interface RendezvousOptions {
  mailbox: PairingMailbox;
  /** The local-network service; none outside the desktop host. */
  lan: PairingLan | null;
  deviceId: string;
  /** The group key current now, whose tag the service gets back after a lookup. */
  groupKey: () => GroupKey | null;
  log?: PairingLog;
  /** How long a typed code is looked for on the local network. */
  lanLookupMs?: number;
}

const LAN_LOOKUP_MS = 12_000;

/** A controller that aborts with the caller's signal, and is let go of with `release`. */
function linked(signal?: AbortSignal): { controller: AbortController; release: () => void } {
  const controller = new AbortController();
  const abort = (): void => controller.abort();
  if (signal?.aborted) controller.abort();
  else signal?.addEventListener("abort", abort, { once: true });
  return {
    controller,
    release: () => {
      signal?.removeEventListener("abort", abort);
      controller.abort();
    },
  };
}

/** The first non-empty answer of several waits; nothing once all of them answered nothing. */
function firstPayload(waits: Promise<string | null>[]): Promise<string | null> {
  return new Promise((resolve) => {
    let left = waits.length;
    if (left === 0) resolve(null);
    for (const wait of waits) {
      wait.then(
        (payload) => {
          left--;
          if (payload !== null) resolve(payload);
          else if (left === 0) resolve(null);
        },
        () => {
          left--;
          if (left === 0) resolve(null);
        },
      );
    }
  });
}

export class PairingRendezvous {
  /** The attempt's current channel, set by the orchestrator. */
  channel: LanPairingChannel | null = null;

  constructor(private readonly options: RendezvousOptions) {}

  private log(event: string, context: Record<string, unknown>): void {
    this.options.log?.(event, context);
  }

  /** A channel for a session; the caller starts it. None without a local-network service. */
  createChannel(sessionId: string): LanPairingChannel | null {
    const { lan, groupKey, log } = this.options;
    return lan ? new LanPairingChannel(lan, sessionId, groupKey(), log) : null;
  }

  /** Publishes on the channel at once and at the relay; the relay alone may fail the step. */
  async publishSlot(
    payload: string,
    slot: string,
    channel: LanPairingChannel | null = this.channel,
    onLanOnly?: () => void,
  ): Promise<void> {
    channel?.publish(slot, payload);
    try {
      await this.options.mailbox.publish(payload, slot);
    } catch (error) {
      if (!channel) throw error;
      this.log("pairing.publish.lan_only", { slot, relayError: errorMessage(error) });
      onLanOnly?.();
    }
  }

  /** The slot's payload from the channel or the relay, whichever comes first. */
  async awaitSlot(slot: string, signal?: AbortSignal): Promise<string | null> {
    const { controller, release } = linked(signal);
    const channel = this.channel;
    const waits = [
      ...(channel ? [channel.wait(slot, controller.signal)] : []),
      this.options.mailbox.poll(slot, controller.signal),
    ];
    try {
      const first = await Promise.race(waits.map((w) => w.catch(() => null)));
      if (first !== null) return first;
      const all = await Promise.all(waits.map((w) => w.catch(() => null)));
      return all.find((payload) => payload !== null) ?? null;
    } finally {
      release();
    }
  }

  /**
   * The invite link under a typed code: the local network for a while, the relay at once. The
   * signal ends the local-network lookup early.
   */
  async findInvite(code: string, signal?: AbortSignal): Promise<string | null> {
    const { mailbox, lanLookupMs = LAN_LOOKUP_MS } = this.options;
    const sessionId = code.toLowerCase();
    const { controller, release } = linked(signal);
    const overLan = async (): Promise<string | null> => {
      const channel = this.createChannel(sessionId);
      if (!channel) return null;
      const timer = setTimeout(() => controller.abort(), lanLookupMs);
      try {
        await channel.start(this.options.deviceId);
        return await channel.wait(slotName(sessionId, "invite"), controller.signal);
      } catch {
        return null;
      } finally {
        clearTimeout(timer);
        await channel.stop(true);
      }
    };
    const name = code.length === 12 ? slotName(sessionId, "invite") : code;
    const lanLookup = overLan();
    try {
      return await firstPayload([lanLookup, mailbox.lookup(name)]);
    } finally {
      release();
      // The temporary channel gives the service its tag back before anything else claims it.
      await lanLookup;
    }
  }

  /** Whether the partner confirmed, declined the envelope this device sent, or said nothing. */
  async awaitOutcome(
    sessionId: string,
    envelopeSent: string,
    timeoutMs: number,
    signal?: AbortSignal,
  ): Promise<PairingOutcome> {
    const { controller, release } = linked(signal);
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const receipt = this.awaitSlot(slotName(sessionId, "receipt"), controller.signal).then(
        (payload) => (payload !== null ? ("confirmed" as const) : null),
      );
      const declined = this.awaitSlot(slotName(sessionId, "declined"), controller.signal).then(
        (payload) => (payload === envelopeSent ? ("declined" as const) : null),
      );
      const outcome = await new Promise<PairingOutcome>((resolve) => {
        let left = 2;
        for (const wait of [receipt, declined]) {
          void wait.then((result) => {
            left--;
            if (result !== null) resolve(result);
            else if (left === 0) resolve("silent");
          });
        }
      });
      return outcome;
    } finally {
      clearTimeout(timer);
      release();
    }
  }

  /** Hands a verified envelope back in the "declined" slot; failures are of no consequence. */
  async decline(sessionId: string, envelopeReceived: string): Promise<void> {
    try {
      await this.publishSlot(envelopeReceived, slotName(sessionId, "declined"));
    } catch {
      // The inviter then treats the silence as success; nothing more can be done from here.
    }
  }
}
