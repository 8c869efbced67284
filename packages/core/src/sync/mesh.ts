// The device's sessions working as one: at most one per peer, every applied range passed on to
// the others at once (so devices that cannot reach each other converge through a third), holes
// noted by one asked for by the rest, and blobs asked of the peers in turn, remembering per
// blob which peers could not give it.
import type { BlobDataMessage, SyncMessage } from "./frames";
import { held, type ChangeSummary, type SyncVector } from "./records";
import type { AppliedRange, ApplyResult, SyncReplica } from "./replica";
import { SyncSession, type SessionOptions } from "./session";
import type { BlobFacility } from "./blobs";

export const UNOPENABLE_SKIP_MS = 1_800_000;
export const NO_REPLY_SKIP_MS = 600_000;
export const MAX_SKIPPED_BLOBS = 4_096;

export interface MeshOptions {
  replica: SyncReplica;
  /** Blobs of this device; every session fetches and serves through it. */
  blobs?: BlobFacility;
  session?: Pick<
    SessionOptions,
    "capabilities" | "batchRecords" | "window" | "ackTimeoutMs" | "sendRaw"
  >;
  /** Milliseconds since 1970; tests fix it. */
  now?: () => number;
  onChanged?: (changed: ChangeSummary[], peerId: string | null) => void;
  onConverged?: (peerId: string) => void;
  onPeerVector?: (peerId: string, vector: SyncVector) => void;
  onError?: (peerId: string, error: unknown) => void;
}

export class SessionMesh {
  private readonly sessions = new Map<string, SyncSession>();
  private readonly fetching = new Map<string, Promise<boolean>>();
  /** Blob id → peer id → time until which that peer is not asked; insertion-ordered. */
  private readonly skipped = new Map<string, Map<string, number>>();

  constructor(private readonly options: MeshOptions) {}

  private now(): number {
    return this.options.now?.() ?? Date.now();
  }

  session(peerId: string): SyncSession | undefined {
    return this.sessions.get(peerId);
  }

  peers(): string[] {
    return [...this.sessions.keys()];
  }

  async connect(
    peerId: string,
    send: (message: SyncMessage) => void | Promise<void>,
    sendRaw?: (message: BlobDataMessage) => void | Promise<void>,
  ): Promise<SyncSession | undefined> {
    this.sessions.get(peerId)?.close();
    this.sessions.delete(peerId);
    const session: SyncSession = new SyncSession({
      ...this.options.session,
      ...(this.options.blobs ? { blobFacility: this.options.blobs } : {}),
      // A route's own raw sender, when it has one, takes the place of the shared one.
      ...(sendRaw ? { sendRaw } : {}),
      replica: this.options.replica,
      peerId,
      send,
      onApplied: (range, result) => this.relay(session, peerId, range, result),
      onConverged: () => this.options.onConverged?.(peerId),
      onPeerVector: (vector) => this.options.onPeerVector?.(peerId, vector),
      onHolesNoted: () => {
        for (const other of this.sessions.values()) {
          if (other !== session) void other.requestHoles().catch(() => undefined);
        }
      },
      onError: (error) => this.fail(peerId, session, error),
    });
    this.sessions.set(peerId, session);
    try {
      await session.open();
      return session;
    } catch (error) {
      this.fail(peerId, session, error);
      return undefined;
    }
  }

  /** Drops the peer's session; a given session only while it is still the stored one. */
  disconnect(peerId: string, session?: SyncSession): void {
    const stored = this.sessions.get(peerId);
    if (!stored || (session && stored !== session)) return;
    stored.close();
    this.sessions.delete(peerId);
  }

  private fail(peerId: string, session: SyncSession, error: unknown): void {
    session.close();
    // A replaced session's late failure leaves its successor alone.
    if (this.sessions.get(peerId) === session) this.sessions.delete(peerId);
    this.options.onError?.(peerId, error);
  }

  receive(peerId: string, message: SyncMessage): Promise<void> {
    return this.sessions.get(peerId)?.receive(message) ?? Promise.resolve();
  }

  /** A range that arrived outside any session (a relay push). */
  async receivePush(peerId: string, range: AppliedRange): Promise<ApplyResult> {
    const result = await this.options.replica.applyRange(range);
    await this.relay(null, peerId, range, result);
    return result;
  }

  async localChanged(): Promise<void> {
    await Promise.all(
      [...this.sessions.entries()].map(([peerId, session]) =>
        session.localChanged().catch((error: unknown) => this.fail(peerId, session, error)),
      ),
    );
  }

  /** Passes an applied range on to every other session. */
  private async relay(
    source: SyncSession | null,
    peerId: string,
    range: AppliedRange,
    result: ApplyResult,
  ): Promise<void> {
    if (result.changed) {
      try {
        this.options.onChanged?.(result.changedIds, peerId);
      } catch (error) {
        this.options.onError?.(peerId, error);
      }
    }
    const live = source === null || range.upTo >= held(source.peerVector(), range.origin);
    await Promise.all(
      [...this.sessions.entries()].map(async ([otherId, other]) => {
        if (other === source) return;
        try {
          if (result.advanced) {
            if (live && result.changed) await other.relayLive(range);
            else await other.pump();
          } else if (result.changed) {
            await other.forward(range);
          }
          // Folded twins left changes of this device's own, which no range above carries.
          if (result.collapsed) await other.localChanged();
        } catch (error) {
          this.fail(otherId, other, error);
        }
      }),
    );
  }

  // ---- blobs -------------------------------------------------------------------------------

  requestBlob(
    blobId: string,
    preferred: readonly string[] = [],
    { retryRefused = false } = {},
  ): Promise<boolean> {
    const running = this.fetching.get(blobId);
    if (running) return running;
    const blobs = this.options.blobs;
    if (!blobs) return Promise.resolve(false);
    const run = this.fetchFromPeers(blobs, blobId, preferred, retryRefused).finally(() =>
      this.fetching.delete(blobId),
    );
    this.fetching.set(blobId, run);
    return run;
  }

  private isSkipped(blobId: string, peerId: string): boolean {
    const peers = this.skipped.get(blobId);
    const until = peers?.get(peerId);
    if (until === undefined) return false;
    if (until > this.now()) return true;
    peers!.delete(peerId);
    if (peers!.size === 0) this.skipped.delete(blobId);
    return false;
  }

  private skip(blobId: string, peerId: string, ms: number): void {
    let peers = this.skipped.get(blobId);
    if (!peers) {
      if (this.skipped.size >= MAX_SKIPPED_BLOBS) {
        const oldest = this.skipped.keys().next().value;
        if (oldest !== undefined) this.skipped.delete(oldest);
      }
      this.skipped.set(blobId, (peers = new Map()));
    }
    peers.set(peerId, this.now() + ms);
  }

  /** Whether the peer is held back from being asked for the blob (for inspection and tests). */
  skips(blobId: string): string[] {
    return [...(this.skipped.get(blobId)?.keys() ?? [])].filter((peer) =>
      this.isSkipped(blobId, peer),
    );
  }

  private async fetchFromPeers(
    blobs: BlobFacility,
    blobId: string,
    preferred: readonly string[],
    retryRefused: boolean,
  ): Promise<boolean> {
    const order = [...new Set([...preferred, ...this.sessions.keys()])].filter(
      (peer) => this.sessions.has(peer) && (retryRefused || !this.isSkipped(blobId, peer)),
    );
    if (order.length === 0) return false;
    const expected = await blobs.expectedPlaintextBytes(blobId);
    for (const peerId of order) {
      const session = this.sessions.get(peerId);
      if (!session) continue;
      const answer = await session.fetchBlob(blobId, expected);
      if (answer === "unopenable") this.skip(blobId, peerId, UNOPENABLE_SKIP_MS);
      else if (answer === "noReply") this.skip(blobId, peerId, NO_REPLY_SKIP_MS);
      else if (answer && (await blobs.write(blobId, answer.bytes, answer.seal))) {
        this.skipped.delete(blobId);
        return true;
      }
    }
    return false;
  }
}
