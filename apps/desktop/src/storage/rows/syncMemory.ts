// Device sync's bookkeeping over maps, for pages running without the core: the same effects as
// the statements in the database, including the outbox trigger's numbering.
import type { Collection, OutboxBody } from "@tarno/core/records";
import { distinct } from "../limits";
import type { SqlRow } from "../sqlBridge";
import type { SyncBatch, SyncHole, SyncVersion } from "../types";
import type { SyncRows } from "./sync";

/** What the bookkeeping reads of the library it numbers. */
export interface MemorySyncHost {
  clipRows(): Iterable<SqlRow>;
  clipRow(id: string): SqlRow | undefined;
  collections(): Iterable<Collection>;
}

interface Counter {
  origin: string;
  seq: number;
  delivered: number;
  seeded: number;
}

interface Hole {
  origin: string;
  seq: number;
  tried: Set<string>;
  createdAt: number;
}

const versionKey = (kind: string, id: string, origin: string) =>
  `${kind}\u0000${id}\u0000${origin}`;
const holeKey = (origin: string, seq: number) => `${origin}\u0000${seq}`;
const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function syncableRow(row: SqlRow): boolean {
  if (Number(row.ephemeral ?? 0) !== 0) return false;
  try {
    const meta = JSON.parse(String(row.meta ?? "{}")) as { localOnly?: unknown } | null;
    return meta?.localOnly !== true;
  } catch {
    return true;
  }
}

const liveText = (value: unknown) => value === undefined || value === null || value === "";

export class MemorySyncRows implements SyncRows {
  private counter: Counter | null = null;
  private readonly versions = new Map<string, SyncVersion>();
  private readonly vector = new Map<string, number>();
  private readonly peerVectors = new Map<string, Map<string, number>>();
  private readonly delivered = new Map<string, { origin: string; seq: number }>();
  private readonly holes = new Map<string, Hole>();

  constructor(private readonly host: MemorySyncHost) {}

  private setVersion(kind: string, id: string, origin: string, seq: number): void {
    this.versions.set(versionKey(kind, id, origin), { kind, id, origin, seq });
  }

  private raiseVector(origin: string, seq: number): void {
    if (seq > (this.vector.get(origin) ?? 0)) this.vector.set(origin, seq);
  }

  /** The outbox trigger: a clip or collection change takes the own origin's next number. */
  stamp(body: OutboxBody): void {
    const counter = this.counter;
    if (!counter || (body.kind !== "clip" && body.kind !== "collection")) return;
    const id = body.kind === "clip" ? body.clip.id : body.collection.id;
    counter.seq += 1;
    this.setVersion(body.kind, id, counter.origin, counter.seq);
    this.vector.set(counter.origin, counter.seq);
  }

  /** Purge versions of the own origin, one number per distinct id; nothing before sync starts. */
  numberPurges(ids: readonly string[]): void {
    const counter = this.counter;
    if (!counter) return;
    const list = distinct(ids);
    list.forEach((id, i) => this.setVersion("purge", id, counter.origin, counter.seq + i + 1));
    counter.seq += list.length;
    this.raiseVector(counter.origin, counter.seq);
  }

  /** A received batch's versions, vector and counter; numbers are only ever raised. */
  applyBatch(batch: SyncBatch): void {
    const greatest = new Map<string, number>();
    const note = (origin: string, seq: number) =>
      greatest.set(origin, Math.max(greatest.get(origin) ?? 0, seq));
    for (const version of batch.versions ?? []) {
      const key = versionKey(version.kind, version.id, version.origin);
      const stored = this.versions.get(key);
      if (!stored || stored.seq < version.seq) {
        this.setVersion(version.kind, version.id, version.origin, version.seq);
      }
      note(version.origin, version.seq);
    }
    for (const [origin, seq] of Object.entries(batch.vector ?? {})) {
      this.raiseVector(origin, seq);
      note(origin, seq);
    }
    const counter = this.counter;
    const own = counter ? greatest.get(counter.origin) : undefined;
    if (counter && own !== undefined) counter.seq = Math.max(counter.seq, own);
  }

  async ensureSyncOrigin(origin: string): Promise<void> {
    const counter = this.counter;
    if (counter?.origin === origin) return;
    if (counter) {
      this.counter = { origin, seq: this.vector.get(origin) ?? 0, delivered: 0, seeded: 0 };
      return;
    }
    const collections = [...this.host.collections()]
      .filter((collection) => collection.localOnly !== true)
      .map((collection) => ({ kind: "collection", id: collection.id, at: collection.updatedAt }))
      .sort((a, b) => byText(a.at, b.at) || byText(a.id, b.id));
    const clips = [...this.host.clipRows()]
      .filter(syncableRow)
      .map((row) => ({ kind: "clip", id: String(row.id), at: String(row.created_at ?? "") }))
      .sort((a, b) => byText(a.at, b.at) || byText(a.id, b.id));
    [...collections, ...clips].forEach((record, i) => {
      if (!this.versions.has(versionKey(record.kind, record.id, origin))) {
        this.setVersion(record.kind, record.id, origin, i + 1);
      }
    });
    const seq = [...this.versions.values()].filter((v) => v.origin === origin).length;
    if (seq > 0) this.raiseVector(origin, seq);
    this.counter = { origin, seq, delivered: seq, seeded: seq };
  }

  async syncSeededThrough(): Promise<number> {
    return this.counter?.seeded ?? 0;
  }

  async syncVector(): Promise<Record<string, number>> {
    return Object.fromEntries(this.vector);
  }

  async rewindSyncVector(): Promise<void> {
    const own = this.counter?.origin ?? "";
    for (const origin of [...this.vector.keys()]) if (origin !== own) this.vector.delete(origin);
  }

  async listSyncVersions(
    origin: string,
    after: number,
    upTo: number,
    limit: number,
  ): Promise<SyncVersion[]> {
    return [...this.versions.values()]
      .filter((v) => v.origin === origin && v.seq > after && v.seq <= upTo)
      .sort((a, b) => a.seq - b.seq)
      .slice(0, limit)
      .map((v) => ({ ...v }));
  }

  async getSyncVersions(records: readonly { kind: string; id: string }[]): Promise<SyncVersion[]> {
    const wanted = new Set(records.map((record) => `${record.kind}\u0000${record.id}`));
    return [...this.versions.values()]
      .filter((v) => wanted.has(`${v.kind}\u0000${v.id}`))
      .map((v) => ({ ...v }));
  }

  async addSyncHoles(
    origin: string,
    seqs: readonly number[],
    createdAt: number,
    tried = "",
  ): Promise<void> {
    for (const seq of distinct(seqs)) {
      const key = holeKey(origin, seq);
      if (this.holes.has(key)) continue;
      this.holes.set(key, {
        origin,
        seq,
        tried: new Set(tried.split(" ").filter(Boolean)),
        createdAt,
      });
    }
  }

  async listSyncHoles(peer: string, limit: number, olderThan: number): Promise<SyncHole[]> {
    for (const [key, hole] of this.holes) if (hole.createdAt < olderThan) this.holes.delete(key);
    return [...this.holes.values()]
      .filter((hole) => !hole.tried.has(peer))
      .sort((a, b) => byText(a.origin, b.origin) || a.seq - b.seq)
      .slice(0, limit)
      .map((hole) => ({
        origin: hole.origin,
        seq: hole.seq,
        tried: [...hole.tried].join(" "),
        createdAt: hole.createdAt,
      }));
  }

  async answerSyncHoles(
    origin: string,
    after: number,
    upTo: number,
    seqs: readonly number[],
    peer: string,
  ): Promise<void> {
    const unserved = new Set(seqs);
    for (const [key, hole] of this.holes) {
      if (hole.origin !== origin || hole.seq <= after || hole.seq > upTo) continue;
      if (unserved.has(hole.seq)) hole.tried.add(peer);
      else this.holes.delete(key);
    }
  }

  async markSyncDelivered(origin: string, seq: number, peer: string): Promise<void> {
    const counter = this.counter;
    if (counter?.origin !== origin) return;
    counter.delivered = Math.max(counter.delivered, seq);
    const row = this.delivered.get(peer);
    const kept = row?.origin === origin ? Math.max(row.seq, seq) : seq;
    this.delivered.set(peer, { origin, seq: kept });
  }

  async recordPeerVector(peer: string, vector: Readonly<Record<string, number>>): Promise<void> {
    this.peerVectors.set(peer, new Map([["", 0], ...Object.entries(vector)]));
  }

  async compactSyncVersions(
    paired: readonly string[],
    revoked: readonly string[],
  ): Promise<number> {
    for (const peer of revoked) this.peerVectors.delete(peer);
    const gone = new Set(revoked);
    const known = new Set([
      ...paired.filter((peer) => !gone.has(peer)),
      ...this.peerVectors.keys(),
    ]);
    if (known.size === 0) return 0;
    const least = new Map<string, number>();
    for (const { origin } of this.versions.values()) {
      if (least.has(origin)) continue;
      const held = [...known].map((peer) => this.peerVectors.get(peer)?.get(origin) ?? 0);
      least.set(origin, Math.min(...held));
    }
    const uncovered = new Set<string>();
    for (const v of this.versions.values()) {
      if (v.seq > (least.get(v.origin) ?? 0)) uncovered.add(`${v.kind}\u0000${v.id}`);
    }
    const liveCollections = new Set(
      [...this.host.collections()].filter((c) => liveText(c.deletedAt)).map((c) => c.id),
    );
    const live = (v: SyncVersion) =>
      v.kind === "clip"
        ? liveText(this.host.clipRow(v.id)?.deleted_at) && this.host.clipRow(v.id) !== undefined
        : v.kind === "collection" && liveCollections.has(v.id);
    let removed = 0;
    for (const [key, v] of this.versions) {
      if (uncovered.has(`${v.kind}\u0000${v.id}`) || live(v)) continue;
      this.versions.delete(key);
      removed += 1;
    }
    return removed;
  }

  async syncPeerBacklog(): Promise<Record<string, number>> {
    const counter = this.counter;
    if (!counter) return {};
    const out: Record<string, number> = {};
    for (const [peer, row] of this.delivered) {
      if (row.origin !== counter.origin) continue;
      out[peer] = [...this.versions.values()].filter(
        (v) => v.kind === "clip" && v.origin === counter.origin && v.seq > row.seq,
      ).length;
    }
    return out;
  }

  async pendingClipIds(): Promise<string[]> {
    const counter = this.counter;
    if (!counter) return [];
    return [...this.versions.values()]
      .filter((v) => v.kind === "clip" && v.origin === counter.origin && v.seq > counter.delivered)
      .map((v) => v.id);
  }
}
