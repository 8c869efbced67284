// One conversation with one peer: both sides announce what they hold ("have"), send each other
// what the other lacks in ranges of records ("range"), a few at a time and acknowledged in the
// announcements, push new local changes at once as small live ranges, and ask for numbers a peer
// could not serve earlier ("want"). Messages are plain maps; the frame codec seals them.
import { randomBytes } from "../crypto/bytes";
import { BlobTransfer, type BlobFacility, type FetchResult } from "./blobs";
import type { BlobDataMessage, SyncMessage } from "./frames";
import {
  covers,
  held,
  missingRanges,
  vectorMax,
  type SyncRecord,
  type SyncVector,
} from "./records";
import type { AppliedRange, ApplyResult, SyncReplica } from "./replica";
import { wireRecord } from "./wire";

export const DEFAULT_CAPABILITIES: readonly string[] = ["blob-raw-v1", "holes-v1"];
export const BATCH_RECORDS = 200;
export const WINDOW = 2;
export const ACK_TIMEOUT_MS = 60_000;
export const LIVE_RECORDS = 16;
export const HOLES_ASKED = 1_000;
export const HOLE_GAP = 16;
export const HOLES_PER_WANT = 200;
export const MAX_WANT_SPAN = 10_000;

export interface SessionOptions {
  replica: SyncReplica;
  peerId: string;
  send: (message: SyncMessage) => void | Promise<void>;
  capabilities?: readonly string[];
  /** Blobs of this device, lent by the engine; without it blob messages are ignored. */
  blobFacility?: BlobFacility;
  /** Sends a blob chunk as a raw blob frame (used while "blob-raw-v1" is in force). */
  sendRaw?: (message: BlobDataMessage) => void | Promise<void>;
  batchRecords?: number;
  window?: number;
  ackTimeoutMs?: number;
  onApplied?: (range: AppliedRange, result: ApplyResult) => void | Promise<void>;
  onConverged?: () => void;
  onPeerVector?: (vector: SyncVector) => void;
  onHolesNoted?: (origin: string, numbers: number[]) => void;
  onError?: (error: unknown) => void;
}

export interface SessionInspection {
  sid: string;
  peerSid: string | null;
  heardFrom: boolean;
  converged: boolean;
  inFlight: number;
  rangesSent: number;
  rangesReceived: number;
  theirs: Record<string, number>;
  sentUpTo: Record<string, number>;
  peerSeeded: number;
}

const isSafeCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

function hex(bytes: Uint8Array): string {
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

function vectorOf(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  for (const [origin, seq] of Object.entries(value as Record<string, unknown>)) {
    if (isSafeCount(seq)) out[origin] = seq;
  }
  return out;
}

function recordsOf(value: unknown): SyncRecord[] {
  if (!Array.isArray(value)) throw new Error("a range without its records");
  for (const record of value as unknown[]) {
    const r = record as { kind?: unknown; id?: unknown; versions?: unknown } | null;
    if (!r || typeof r.id !== "string" || typeof r.versions !== "object") {
      throw new Error("a range with a malformed record");
    }
    if (r.kind !== "clip" && r.kind !== "collection" && r.kind !== "purge") {
      throw new Error("a range with a record of unknown kind");
    }
  }
  return value as SyncRecord[];
}

export class SyncSession {
  readonly sid = hex(randomBytes(8));
  readonly peerId: string;
  private peerSid: string | null = null;
  private theirs: Record<string, number> = {};
  private heardFrom = false;
  private sentUpTo: Record<string, number> = {};
  private liveSentUpTo = 0;
  private seeded = 0;
  private peerSeeded = 0;
  private peerCapabilities = new Set<string>();
  private rangesSent = 0;
  private acksReceived = 0;
  private rangesReceived = 0;
  private ackTimer: ReturnType<typeof setTimeout> | null = null;
  private wantPending: { origin: string; after: number; upTo: number } | null = null;
  private converged = false;
  private closed = false;
  private inbound: Promise<void> = Promise.resolve();
  private readonly background = new Set<Promise<void>>();
  private pumping = false;
  private pumpAgain = false;
  private firstHave: Promise<void> | null = null;
  private readonly replica: SyncReplica;
  private readonly capabilities: readonly string[];
  private readonly batchRecords: number;
  private readonly window: number;
  private readonly ackTimeoutMs: number;
  private readonly blobs: BlobTransfer | null;

  constructor(private readonly options: SessionOptions) {
    this.replica = options.replica;
    this.peerId = options.peerId;
    this.capabilities = options.capabilities ?? DEFAULT_CAPABILITIES;
    this.batchRecords = options.batchRecords ?? BATCH_RECORDS;
    this.window = options.window ?? WINDOW;
    this.ackTimeoutMs = options.ackTimeoutMs ?? ACK_TIMEOUT_MS;
    const sendRaw = options.sendRaw;
    this.blobs = options.blobFacility
      ? new BlobTransfer(options.blobFacility, {
          send: (message) => this.send(message),
          ...(sendRaw
            ? {
                sendRaw: async (message: BlobDataMessage) => {
                  if (!this.closed) await sendRaw(message);
                },
              }
            : {}),
          rawInForce: () => this.inForce("blob-raw-v1"),
          afterFirstHave: () => this.open(),
          onError: (error) => {
            this.close();
            this.options.onError?.(error);
          },
        })
      : null;
  }

  /** The whole sealed blob from this peer, or why not; never throws. */
  fetchBlob(id: string, expected?: number): Promise<FetchResult> {
    return this.blobs?.fetchBlob(id, expected) ?? Promise.resolve(undefined);
  }

  // ---- state -------------------------------------------------------------------------------

  private get inFlight(): number {
    return Math.max(0, this.rangesSent - this.acksReceived);
  }

  private sentThrough(origin: string): number {
    return Math.max(held(this.theirs, origin), held(this.sentUpTo, origin));
  }

  /** In force when both sides list it. */
  private inForce(capability: string): boolean {
    return this.capabilities.includes(capability) && this.peerCapabilities.has(capability);
  }

  holds(origin: string): number {
    return held(this.theirs, origin);
  }

  peerVector(): Record<string, number> {
    return { ...this.theirs };
  }

  get isClosed(): boolean {
    return this.closed;
  }

  inspect(): SessionInspection {
    return {
      sid: this.sid,
      peerSid: this.peerSid,
      heardFrom: this.heardFrom,
      converged: this.converged,
      inFlight: this.inFlight,
      rangesSent: this.rangesSent,
      rangesReceived: this.rangesReceived,
      theirs: { ...this.theirs },
      sentUpTo: { ...this.sentUpTo },
      peerSeeded: this.peerSeeded,
    };
  }

  /** Resolves once every received message and every answer under way has been handled. */
  async whenIdle(): Promise<void> {
    for (;;) {
      const inbound = this.inbound;
      await inbound;
      await Promise.all([...this.background]);
      if (inbound === this.inbound && this.background.size === 0) return;
    }
  }

  // ---- lifecycle ---------------------------------------------------------------------------

  open(): Promise<void> {
    this.firstHave ??= (async () => {
      this.seeded = await this.replica.seededThrough();
      await this.sendHave(await this.replica.vector(), 0);
    })();
    return this.firstHave;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.stopWatch();
    this.blobs?.close();
  }

  private async send(message: SyncMessage): Promise<void> {
    if (this.closed) return;
    await this.options.send(message);
  }

  private async sendHave(vector: SyncVector, acks: number): Promise<void> {
    const message: SyncMessage = { t: "have", vector: { ...vector }, acks, sid: this.sid };
    if (this.seeded > 0) message.seeded = this.seeded;
    if (this.capabilities.length > 0) message.caps = [...this.capabilities];
    await this.send(message);
  }

  /** Queues the message behind earlier ones; a failure closes the session. */
  receive(message: SyncMessage): Promise<void> {
    const run = this.inbound.then(async () => {
      if (this.closed) return;
      try {
        await this.handle(message);
      } catch (error) {
        this.close();
        this.options.onError?.(error);
      }
    });
    this.inbound = run;
    return run;
  }

  private async handle(message: SyncMessage): Promise<void> {
    switch (message.t) {
      case "have":
        return this.onHave(message);
      case "range":
        return message.answer === true ? this.onAnswer(message) : this.onRange(message);
      case "want":
        this.inBackground(() => this.answerWant(message));
        return;
      default:
        if (message.t.startsWith("blob") && this.blobs) return this.blobs.receive(message);
    }
  }

  private inBackground(work: () => Promise<void>): void {
    const task: Promise<void> = work()
      .catch((error: unknown) => this.options.onError?.(error))
      .finally(() => this.background.delete(task));
    this.background.add(task);
  }

  // ---- have --------------------------------------------------------------------------------

  private async onHave(message: SyncMessage): Promise<void> {
    const sid = typeof message.sid === "string" ? message.sid : "";
    const isNew = sid !== this.peerSid;
    if (isNew && this.peerSid !== null) {
      this.rangesSent = 0;
      this.acksReceived = 0;
      this.rangesReceived = 0;
      this.sentUpTo = {};
      this.theirs = {};
      this.liveSentUpTo = 0;
      this.peerCapabilities = new Set();
      this.wantPending = null;
      this.stopWatch();
    }
    this.peerSid = sid;
    this.heardFrom = true;
    if (isSafeCount(message.seeded)) this.peerSeeded = message.seeded;
    this.peerCapabilities = new Set(
      Array.isArray(message.caps)
        ? (message.caps as unknown[]).filter((c): c is string => typeof c === "string")
        : [],
    );
    const announced = vectorOf(message.vector);
    this.theirs = vectorMax(this.theirs, announced);
    const acks = isSafeCount(message.acks) ? message.acks : 0;
    this.acksReceived = Math.max(this.acksReceived, Math.min(acks, this.rangesSent));
    this.options.onPeerVector?.(announced);
    let answered = false;
    if (isNew) {
      await this.open();
      await this.sendHave(await this.replica.vector(), this.rangesReceived);
      answered = true;
    }
    const vector = await this.pump();
    // The answer to a new peer session already carries what a "have" on converging would say,
    // so a pair with equal vectors exchanges exactly two "have" each.
    await this.checkConvergence(vector, answered);
    if (isNew) await this.requestHoles();
  }

  private async checkConvergence(
    vector: SyncVector | undefined,
    haveJustSent = false,
  ): Promise<void> {
    if (!this.heardFrom || this.closed) return;
    const own = vector ?? (await this.replica.vector());
    const now = this.inFlight === 0 && covers(own, this.theirs) && covers(this.theirs, own);
    if (!now) {
      this.converged = false;
      return;
    }
    if (this.converged) return;
    this.converged = true;
    this.options.onConverged?.();
    if (!haveJustSent) await this.sendHave(own, this.rangesReceived);
  }

  // ---- ranges ------------------------------------------------------------------------------

  private rangeOf(message: SyncMessage): AppliedRange {
    const { origin, after, upTo } = message;
    if (typeof origin !== "string" || !isSafeCount(after) || !isSafeCount(upTo)) {
      throw new Error("a malformed range");
    }
    return { origin, after, upTo, records: recordsOf(message.records) };
  }

  private unservedOf(message: SyncMessage, after: number, upTo: number): number[] {
    if (!Array.isArray(message.unserved)) return [];
    return (message.unserved as unknown[]).filter(
      (n): n is number => isSafeCount(n) && n > after && n <= upTo,
    );
  }

  private async onRange(message: SyncMessage): Promise<void> {
    const range = this.rangeOf(message);
    const result = await this.replica.applyRange(range);
    this.rangesReceived += 1;
    const unserved = this.unservedOf(message, range.after, range.upTo);
    if (result.advanced && unserved.length > 0 && this.replica.keepsHoles) {
      await this.replica.noteHoles(range.origin, unserved, this.peerId);
      this.options.onHolesNoted?.(range.origin, unserved);
    }
    const vector = await this.replica.vector();
    await this.sendHave(vector, this.rangesReceived);
    await this.options.onApplied?.(range, result);
    await this.checkConvergence(vector);
    if (result.restamped) {
      await this.pump();
      await this.requestHoles();
    }
    if (result.collapsed) await this.localChanged();
  }

  private async onAnswer(message: SyncMessage): Promise<void> {
    const range = this.rangeOf(message);
    // An answer fills holes; it never speaks for the whole span, so it cannot move the vector.
    const result = await this.replica.applyRange({ ...range, after: range.upTo });
    await this.options.onApplied?.(range, result);
    if (result.collapsed) await this.localChanged();
    const unserved = this.unservedOf(message, range.after, range.upTo);
    await this.replica.answerHoles(range.origin, range.after, range.upTo, unserved, this.peerId);
    if (message.done === true && this.wantPending?.origin === range.origin) {
      this.wantPending = null;
      await this.requestHoles();
    }
  }

  private rangeMessage(
    origin: string,
    after: number,
    upTo: number,
    records: readonly SyncRecord[],
    unserved: readonly number[] = [],
  ): SyncMessage {
    const message: SyncMessage = {
      t: "range",
      origin,
      after,
      upTo,
      records: records.map(wireRecord),
    };
    if (unserved.length > 0 && this.inForce("holes-v1")) message.unserved = [...unserved];
    return message;
  }

  private countSent(): void {
    this.rangesSent += 1;
    this.converged = false;
    this.startWatch();
  }

  private readOptions(origin: string): { omitThumbsThrough?: number } {
    if (origin === this.replica.origin && this.peerSeeded > 0) {
      return { omitThumbsThrough: this.seeded };
    }
    return {};
  }

  /** Sends what the peer lacks, at most `window` ranges unacknowledged; answers the vector read. */
  async pump(): Promise<SyncVector | undefined> {
    if (!this.heardFrom || this.closed) return undefined;
    if (this.pumping) {
      this.pumpAgain = true;
      return undefined;
    }
    this.pumping = true;
    let vector: SyncVector | undefined;
    try {
      do {
        this.pumpAgain = false;
        vector = await this.replica.vector();
        while (this.inFlight < this.window && !this.closed) {
          const next = missingRanges(vector, vectorMax(this.theirs, this.sentUpTo))[0];
          if (!next) break;
          const from = this.sentThrough(next.origin);
          const read = await this.replica.readRange(
            next.origin,
            from,
            next.upTo,
            this.batchRecords,
            this.readOptions(next.origin),
          );
          await this.send(
            this.rangeMessage(next.origin, from, read.lastSeq, read.records, read.unserved),
          );
          this.sentUpTo[next.origin] = read.lastSeq;
          this.countSent();
        }
      } while (this.pumpAgain && !this.closed);
    } finally {
      this.pumping = false;
    }
    return vector;
  }

  // ---- acknowledgement watch ---------------------------------------------------------------

  private startWatch(): void {
    if (this.ackTimer !== null || this.inFlight === 0 || this.closed) return;
    const seen = this.acksReceived;
    this.ackTimer = setTimeout(() => {
      this.ackTimer = null;
      if (this.closed || this.inFlight === 0) return;
      if (this.acksReceived > seen) {
        this.startWatch();
        return;
      }
      // Given up: send again from what the peer last announced.
      this.rangesSent = this.acksReceived;
      this.sentUpTo = {};
      this.liveSentUpTo = 0;
      this.inBackground(async () => {
        await this.pump();
      });
    }, this.ackTimeoutMs);
  }

  private stopWatch(): void {
    if (this.ackTimer !== null) clearTimeout(this.ackTimer);
    this.ackTimer = null;
  }

  // ---- live changes and passing ranges on --------------------------------------------------

  /** After every local change: a live range of the newest changes, then the pump. */
  async localChanged(): Promise<void> {
    if (!this.heardFrom || this.closed) return;
    const own = this.replica.origin;
    const vector = await this.replica.vector();
    const n = held(vector, own);
    const through = this.sentThrough(own);
    const r = Math.max(through, this.liveSentUpTo);
    if (n <= r) return;
    const first = missingRanges(vector, vectorMax(this.theirs, this.sentUpTo))[0];
    const pumpWill =
      this.inFlight < this.window && first?.origin === own && n - through <= this.batchRecords;
    if (!pumpWill) {
      const s = Math.max(r, n - LIVE_RECORDS);
      const read = await this.replica.readRange(own, s, n, LIVE_RECORDS, this.readOptions(own));
      if (read.records.length > 0) {
        await this.send(this.rangeMessage(own, s, read.lastSeq, read.records, read.unserved));
        this.liveSentUpTo = read.lastSeq;
        if (s === through) this.sentUpTo[own] = read.lastSeq;
        this.countSent();
      }
    }
    await this.pump();
  }

  /** Passes on a small range another session just applied, unless the pump sends it anyway. */
  async relayLive(range: AppliedRange): Promise<void> {
    if (!this.heardFrom || this.closed) return;
    const count = range.records.length;
    const through = this.sentThrough(range.origin);
    if (count < 1 || count > LIVE_RECORDS || through >= range.upTo) return;
    const vector = await this.replica.vector();
    const first = missingRanges(vector, vectorMax(this.theirs, this.sentUpTo))[0];
    const pumpWill =
      this.inFlight < this.window &&
      first?.origin === range.origin &&
      range.upTo - through <= this.batchRecords;
    if (!pumpWill) {
      await this.send(this.rangeMessage(range.origin, range.after, range.upTo, range.records));
      if (through >= range.after) this.sentUpTo[range.origin] = range.upTo;
      this.countSent();
    }
    await this.pump();
  }

  /** Passes on a range another session applied, whatever its size. */
  async forward(range: AppliedRange): Promise<void> {
    if (!this.heardFrom || this.closed) return;
    const through = this.sentThrough(range.origin);
    if (through >= range.upTo) return;
    await this.send(this.rangeMessage(range.origin, range.after, range.upTo, range.records));
    if (through >= range.after) this.sentUpTo[range.origin] = range.upTo;
    this.countSent();
  }

  // ---- holes -------------------------------------------------------------------------------

  async requestHoles(): Promise<void> {
    if (this.closed || !this.heardFrom || this.wantPending || !this.inForce("holes-v1")) return;
    if (!this.replica.keepsHoles) return;
    const holes = (await this.replica.holesFor(this.peerId, HOLES_ASKED)).filter(
      (hole) => held(this.theirs, hole.origin) >= hole.seq,
    );
    const first = holes[0];
    if (!first) return;
    let last = first.seq;
    let taken = 1;
    for (const hole of holes.slice(1)) {
      if (taken >= HOLES_PER_WANT || hole.origin !== first.origin || hole.seq - last > HOLE_GAP) {
        break;
      }
      last = hole.seq;
      taken += 1;
    }
    this.wantPending = { origin: first.origin, after: first.seq - 1, upTo: last };
    await this.send({ t: "want", origin: first.origin, after: first.seq - 1, upTo: last });
  }

  private async answerWant(message: SyncMessage): Promise<void> {
    const { origin, after, upTo } = message;
    if (this.closed || !this.inForce("holes-v1") || typeof origin !== "string") return;
    if (!isSafeCount(after) || !isSafeCount(upTo) || upTo <= after) return;
    if (upTo - after > MAX_WANT_SPAN) return;
    let start = after;
    while (start < upTo && !this.closed) {
      const read = await this.replica.readRange(origin, start, upTo, this.batchRecords);
      const answer = this.rangeMessage(origin, start, read.lastSeq, read.records, read.unserved);
      answer.answer = true;
      if (read.lastSeq >= upTo) answer.done = true;
      await this.send(answer);
      start = read.lastSeq;
    }
  }
}
