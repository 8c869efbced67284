// Fetching and serving blobs chunk by chunk inside a session. Blobs travel sealed, exactly as the
// blob store keeps them; the requester checks every chunk's place and size, refuses a blob sealed
// under a key it lacks as early as it can tell, and the holder never runs more than 1 MiB ahead
// of the requester's acknowledgements.
import type { BlobDataMessage, BlobSeal, SyncMessage } from "./frames";

export const BLOB_CHUNK = 262_144;
export const CHUNKS_AHEAD = 4;
export const BLOB_STALL_MS = 30_000;
export const FIRST_REPLY_MS = 10_000;
export const MAX_BLOB_PLAINTEXT = 8_388_608;
export const MAX_BLOB_SEALED = 8_388_624;
export const MAX_KEYS_LISTED = 64;
const TAG_BYTES = 16;

/** What the engine lends a session for blobs. */
export interface BlobFacility {
  read(id: string): Promise<Uint8Array | null | undefined>;
  seal(id: string): Promise<BlobSeal | null | undefined>;
  canOpen(keyId: string): boolean;
  namedKeyIds(id: string): Promise<string[]>;
  heldKeyIds(): string[];
  expectedPlaintextBytes(id: string): Promise<number | undefined>;
  write(id: string, sealed: Uint8Array, seal: BlobSeal | undefined): Promise<boolean>;
}

export type FetchResult =
  { bytes: Uint8Array; seal?: BlobSeal } | "unopenable" | "noReply" | undefined;

export interface BlobChannel {
  send(message: SyncMessage): Promise<void>;
  /** Sends a chunk as a raw blob frame; absent or not in force: inside a message. */
  sendRaw?(message: BlobDataMessage): Promise<void>;
  rawInForce(): boolean;
  /** Resolves once the session's first "have" has gone out. */
  afterFirstHave(): Promise<void>;
  onError(error: unknown): void;
}

interface Fetch {
  expected: number | undefined;
  buffer: Uint8Array | null;
  total: number;
  received: number;
  /** Known not to open with the keys the local references name. */
  namedUnopenable: boolean;
  seal: BlobSeal | undefined;
  waiters: ((result: FetchResult) => void)[];
  timer: ReturnType<typeof setTimeout> | null;
}

interface Serving {
  acked: number;
  wake: (() => void) | null;
}

const isCount = (value: unknown, max: number): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0 && value <= max;

export class BlobTransfer {
  private readonly fetches = new Map<string, Fetch>();
  private readonly serving = new Map<string, Serving>();
  private closed = false;

  constructor(
    private readonly facility: BlobFacility,
    private readonly channel: BlobChannel,
  ) {}

  // ---- requesting --------------------------------------------------------------------------

  fetchBlob(id: string, expected?: number): Promise<FetchResult> {
    if (this.closed) return Promise.resolve(undefined);
    if (expected !== undefined && !isCount(expected, MAX_BLOB_PLAINTEXT)) {
      return Promise.resolve(undefined);
    }
    const running = this.fetches.get(id);
    if (running) {
      if (
        expected !== undefined &&
        running.expected !== undefined &&
        expected !== running.expected
      ) {
        return Promise.resolve(undefined);
      }
      return new Promise((resolve) => running.waiters.push(resolve));
    }
    const fetch: Fetch = {
      expected,
      buffer: null,
      total: 0,
      received: 0,
      namedUnopenable: false,
      seal: undefined,
      waiters: [],
      timer: null,
    };
    this.fetches.set(id, fetch);
    const answer = new Promise<FetchResult>((resolve) => fetch.waiters.push(resolve));
    this.arm(id, fetch, FIRST_REPLY_MS, "noReply");
    void this.ask(id, fetch).catch(() => this.end(id, undefined));
    return answer;
  }

  private async ask(id: string, fetch: Fetch): Promise<void> {
    await this.channel.afterFirstHave();
    const named = await this.facility.namedKeyIds(id);
    if (named.length > 0) fetch.namedUnopenable = !named.some((k) => this.facility.canOpen(k));
    if (this.fetches.get(id) !== fetch) return;
    const held = this.facility.heldKeyIds();
    const message: SyncMessage = { t: "blobGet", id };
    if (held.length <= MAX_KEYS_LISTED) message.keys = [...held];
    await this.channel.send(message);
  }

  private arm(id: string, fetch: Fetch, ms: number, onExpiry: FetchResult): void {
    if (fetch.timer !== null) clearTimeout(fetch.timer);
    fetch.timer = setTimeout(() => this.end(id, onExpiry), ms);
  }

  private end(id: string, result: FetchResult): void {
    const fetch = this.fetches.get(id);
    if (!fetch) return;
    if (fetch.timer !== null) clearTimeout(fetch.timer);
    this.fetches.delete(id);
    for (const waiter of fetch.waiters) waiter(result);
  }

  private async onData(message: SyncMessage): Promise<void> {
    const id = message.id;
    if (typeof id !== "string") return;
    const fetch = this.fetches.get(id);
    if (!fetch) return;
    const { offset, total, bytes } = message;
    const chunk = bytes instanceof Uint8Array ? bytes : null;
    const refused =
      offset !== fetch.received ||
      !isCount(total, MAX_BLOB_SEALED) ||
      total < 1 ||
      !chunk ||
      chunk.length === 0 ||
      chunk.length > BLOB_CHUNK ||
      (fetch.expected !== undefined && total !== fetch.expected + TAG_BYTES) ||
      fetch.received + chunk.length > total ||
      (fetch.buffer !== null && total !== fetch.total);
    if (refused) {
      this.end(id, undefined);
      return;
    }
    if (offset === 0) {
      const seal = message.seal as BlobSeal | undefined;
      const unopenable = seal ? !this.facility.canOpen(seal.keyId) : fetch.namedUnopenable;
      if (unopenable) {
        this.end(id, "unopenable");
        return;
      }
      fetch.seal = seal;
      try {
        fetch.buffer = new Uint8Array(total);
      } catch {
        this.end(id, undefined);
        return;
      }
      fetch.total = total;
    }
    fetch.buffer!.set(chunk, fetch.received);
    fetch.received += chunk.length;
    if (fetch.received === fetch.total) {
      this.end(
        id,
        fetch.seal ? { bytes: fetch.buffer!, seal: fetch.seal } : { bytes: fetch.buffer! },
      );
      return;
    }
    this.arm(id, fetch, BLOB_STALL_MS, undefined);
    await this.channel.send({ t: "blobAck", id, offset: fetch.received });
  }

  private onMissing(message: SyncMessage): void {
    if (typeof message.id !== "string") return;
    this.end(message.id, typeof message.sealedUnder === "string" ? "unopenable" : undefined);
  }

  // ---- serving -----------------------------------------------------------------------------

  private onAck(message: SyncMessage): void {
    if (typeof message.id !== "string" || !isCount(message.offset, MAX_BLOB_SEALED)) return;
    const state = this.serving.get(message.id);
    if (!state || message.offset <= state.acked) return;
    state.acked = message.offset;
    state.wake?.();
  }

  private async serve(message: SyncMessage): Promise<void> {
    const id = message.id;
    if (typeof id !== "string") return;
    const keys =
      Array.isArray(message.keys) &&
      message.keys.length <= MAX_KEYS_LISTED &&
      message.keys.every((k) => typeof k === "string")
        ? new Set(message.keys as string[])
        : null;
    const sealed = await this.facility.read(id);
    if (!sealed) {
      await this.channel.send({ t: "blobMissing", id });
      return;
    }
    if (keys) {
      const named = await this.facility.namedKeyIds(id);
      if (named.length > 0 && !named.some((k) => keys.has(k))) {
        await this.channel.send({ t: "blobMissing", id, sealedUnder: named[0] });
        return;
      }
    }
    const seal = (await this.facility.seal(id)) ?? undefined;
    if (keys && seal && !keys.has(seal.keyId)) {
      await this.channel.send({ t: "blobMissing", id, sealedUnder: seal.keyId });
      return;
    }
    const state: Serving = { acked: 0, wake: null };
    this.serving.set(id, state);
    try {
      let sent = 0;
      while (!this.closed) {
        while (sent < sealed.length && sent - state.acked < CHUNKS_AHEAD * BLOB_CHUNK) {
          const bytes = sealed.subarray(sent, sent + BLOB_CHUNK);
          const chunk: BlobDataMessage = {
            t: "blobData",
            id,
            offset: sent,
            total: sealed.length,
            bytes,
          };
          if (sent === 0 && seal) chunk.seal = seal;
          if (this.channel.rawInForce() && this.channel.sendRaw) await this.channel.sendRaw(chunk);
          else await this.channel.send({ ...chunk });
          sent += bytes.length;
        }
        if (sent >= sealed.length) return;
        const before = state.acked;
        await new Promise<void>((resolve) => {
          const timer = setTimeout(() => resolve(), BLOB_STALL_MS);
          state.wake = () => {
            clearTimeout(timer);
            resolve();
          };
          if (state.acked > before) state.wake();
        });
        state.wake = null;
        if (this.closed || state.acked <= before || state.acked > sent) return;
      }
    } finally {
      this.serving.delete(id);
    }
  }

  // ---- the session's side ------------------------------------------------------------------

  async receive(message: SyncMessage): Promise<void> {
    switch (message.t) {
      case "blobData":
        return this.onData(message);
      case "blobMissing":
        return this.onMissing(message);
      case "blobAck":
        return this.onAck(message);
      case "blobGet":
        void this.serve(message).catch((error: unknown) => this.channel.onError(error));
        return;
    }
  }

  close(): void {
    this.closed = true;
    for (const id of [...this.fetches.keys()]) this.end(id, undefined);
    for (const state of this.serving.values()) state.wake?.();
  }
}
