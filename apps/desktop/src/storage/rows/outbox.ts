// The changes queued for device sync, in memory and in `outbox`; the newest 5,000 are kept.
import { outboxParams, type OutboxBody, type OutboxEntry } from "@tarno/core/records";
import { OUTBOX_LIMIT, OUTBOX_ROWS_PER_INSERT, chunks } from "../limits";
import type { DatabaseStatement } from "../sqlBridge";
import { placeholders, type SqlAccess } from "./sql";

export interface OutboxRows {
  enqueue(body: OutboxBody): Promise<OutboxEntry>;
  enqueueMany(bodies: readonly OutboxBody[]): Promise<void>;
  discard(): Promise<void>;
  trim(): Promise<void>;
}

interface StoredOutbox {
  seq: number;
  body: string;
  kind: string;
  clipId: string | null;
}

export class MemoryOutbox implements OutboxRows {
  private rows: StoredOutbox[] = [];
  private nextSeq = 1;

  /** `added` sees every queued change, as the database's trigger does. */
  constructor(private readonly added: (body: OutboxBody) => void = () => {}) {}

  /** Queues at once, for the commits that write clips and their changes together. */
  add(body: OutboxBody): OutboxEntry {
    const seq = this.nextSeq++;
    const [text, kind, clipId] = outboxParams(body);
    this.rows.push({ seq, body: text!, kind: kind!, clipId: clipId ?? null });
    this.added(body);
    return { seq, body };
  }

  seqs(): number[] {
    return this.rows.map((entry) => entry.seq);
  }

  /** The kind and record id of each queued change, oldest first. */
  records(): { kind: string; id: string }[] {
    return this.rows.map((entry) => {
      const body = JSON.parse(entry.body) as {
        kind: string;
        clip?: { id: string };
        collection?: { id: string };
      };
      return { kind: entry.kind, id: (body.clip ?? body.collection)?.id ?? "" };
    });
  }

  async enqueue(body: OutboxBody): Promise<OutboxEntry> {
    return this.add(body);
  }

  async enqueueMany(bodies: readonly OutboxBody[]): Promise<void> {
    for (const body of bodies) this.add(body);
  }

  async discard(): Promise<void> {
    this.rows = [];
  }

  async trim(): Promise<void> {
    if (this.rows.length > OUTBOX_LIMIT) this.rows = this.rows.slice(-OUTBOX_LIMIT);
  }
}

const INSERT = "INSERT INTO outbox (body, kind, clip_id) VALUES ($1, $2, $3)";

/** The insert of one change, for batches that write it with the rows it is about. */
export function outboxInsert(body: OutboxBody): DatabaseStatement {
  return { sql: INSERT, params: outboxParams(body) };
}

type Retry = <T>(label: string, work: () => Promise<T>) => Promise<T>;

export class SqlOutbox implements OutboxRows {
  constructor(
    private readonly db: SqlAccess,
    private readonly retry: Retry,
  ) {}

  async enqueue(body: OutboxBody): Promise<OutboxEntry> {
    const result = await this.db.execute(INSERT, outboxParams(body));
    return { seq: result.lastInsertId || 0, body };
  }

  async enqueueMany(bodies: readonly OutboxBody[]): Promise<void> {
    for (const part of chunks(bodies, OUTBOX_ROWS_PER_INSERT)) {
      const rows = part.map((_, row) => `(${placeholders(row * 3 + 1, 3)})`);
      await this.db.execute(
        `INSERT INTO outbox (body, kind, clip_id) VALUES ${rows.join(", ")}`,
        part.flatMap(outboxParams),
      );
    }
  }

  async discard(): Promise<void> {
    await this.retry("discardOutbox", () => this.db.execute("DELETE FROM outbox"));
  }

  async trim(): Promise<void> {
    await this.db.execute(
      "DELETE FROM outbox WHERE seq <= COALESCE((SELECT seq FROM outbox ORDER BY seq DESC " +
        "LIMIT 1 OFFSET $1), 0)",
      [OUTBOX_LIMIT],
    );
  }
}
