// What the AI jobs learned about clips, in memory and in `clip_ai_enrichment`. The storages
// re-index the clip's search entry after a save or delete.
import {
  ENRICHMENT_COLUMNS,
  enrichmentFromRow,
  enrichmentParams,
  type ClipAiEnrichment,
} from "@tarno/core/records";
import { IDS_PER_IN_LIST, chunks, distinct } from "../limits";
import { placeholders, upsertSql, type SqlAccess } from "./sql";

export interface EnrichmentRows {
  get(id: string): Promise<ClipAiEnrichment | null>;
  many(ids: readonly string[]): Promise<ClipAiEnrichment[]>;
  list(): Promise<ClipAiEnrichment[]>;
  save(record: ClipAiEnrichment): Promise<void>;
  delete(id: string): Promise<void>;
}

export class MemoryEnrichments implements EnrichmentRows {
  readonly rows = new Map<string, ClipAiEnrichment>();

  async get(id: string): Promise<ClipAiEnrichment | null> {
    return structuredClone(this.rows.get(id)) ?? null;
  }

  async many(ids: readonly string[]): Promise<ClipAiEnrichment[]> {
    return distinct(ids).flatMap((id) => structuredClone(this.rows.get(id)) ?? []);
  }

  async list(): Promise<ClipAiEnrichment[]> {
    return [...this.rows.values()].map((record) => structuredClone(record));
  }

  async save(record: ClipAiEnrichment): Promise<void> {
    this.rows.set(record.clipId, structuredClone({ ...record, labels: record.labels ?? [] }));
  }

  async delete(id: string): Promise<void> {
    this.rows.delete(id);
  }
}

const UPSERT = upsertSql("clip_ai_enrichment", ENRICHMENT_COLUMNS, "clip_id");

export class SqlEnrichments implements EnrichmentRows {
  constructor(private readonly db: SqlAccess) {}

  async get(id: string): Promise<ClipAiEnrichment | null> {
    const sql = "SELECT * FROM clip_ai_enrichment WHERE clip_id = $1";
    const row = (await this.db.select(sql, [id]))[0];
    return row ? enrichmentFromRow(row) : null;
  }

  async many(ids: readonly string[]): Promise<ClipAiEnrichment[]> {
    const out: ClipAiEnrichment[] = [];
    for (const part of chunks(distinct(ids), IDS_PER_IN_LIST)) {
      const rows = await this.db.select(
        `SELECT * FROM clip_ai_enrichment WHERE clip_id IN (${placeholders(1, part.length)})`,
        part,
      );
      out.push(...rows.map(enrichmentFromRow));
    }
    return out;
  }

  async list(): Promise<ClipAiEnrichment[]> {
    return (await this.db.select("SELECT * FROM clip_ai_enrichment")).map(enrichmentFromRow);
  }

  async save(record: ClipAiEnrichment): Promise<void> {
    await this.db.execute(UPSERT, enrichmentParams(record));
  }

  async delete(id: string): Promise<void> {
    await this.db.execute("DELETE FROM clip_ai_enrichment WHERE clip_id = $1", [id]);
  }
}
