// A clip's thumbnails, in memory and in `clip_thumbnails`.
import { thumbnailsFromRow, type ClipThumbnails } from "@tarno/core/records";
import { idList, type SqlAccess } from "./sql";

export interface ThumbnailRows {
  get(id: string): Promise<ClipThumbnails | null>;
  many(ids: readonly string[]): Promise<ClipThumbnails[]>;
  list(): Promise<ClipThumbnails[]>;
  save(record: ClipThumbnails): Promise<void>;
  delete(id: string): Promise<void>;
}

export class MemoryThumbnails implements ThumbnailRows {
  readonly rows = new Map<string, ClipThumbnails>();

  async get(id: string): Promise<ClipThumbnails | null> {
    return structuredClone(this.rows.get(id)) ?? null;
  }

  async many(ids: readonly string[]): Promise<ClipThumbnails[]> {
    return [...new Set(ids)].flatMap((id) => structuredClone(this.rows.get(id)) ?? []);
  }

  async list(): Promise<ClipThumbnails[]> {
    return [...this.rows.values()].map((record) => structuredClone(record));
  }

  async save(record: ClipThumbnails): Promise<void> {
    const stored: ClipThumbnails = { clipId: record.clipId };
    if (record.list) stored.list = structuredClone(record.list);
    if (record.card) stored.card = structuredClone(record.card);
    this.rows.set(record.clipId, stored);
  }

  async delete(id: string): Promise<void> {
    this.rows.delete(id);
  }
}

export class SqlThumbnails implements ThumbnailRows {
  constructor(private readonly db: SqlAccess) {}

  async get(id: string): Promise<ClipThumbnails | null> {
    const row = (await this.db.select("SELECT * FROM clip_thumbnails WHERE clip_id = $1", [id]))[0];
    return row ? thumbnailsFromRow(row) : null;
  }

  async many(ids: readonly string[]): Promise<ClipThumbnails[]> {
    const rows = await this.db.select(
      "SELECT * FROM clip_thumbnails WHERE clip_id IN (SELECT value FROM json_each($1))",
      [idList(ids)],
    );
    return rows.map(thumbnailsFromRow);
  }

  async list(): Promise<ClipThumbnails[]> {
    return (await this.db.select("SELECT * FROM clip_thumbnails")).map(thumbnailsFromRow);
  }

  async save(record: ClipThumbnails): Promise<void> {
    await this.db.execute(
      "INSERT INTO clip_thumbnails (clip_id, thumb_list, thumb_card) VALUES ($1, $2, $3) " +
        "ON CONFLICT(clip_id) DO UPDATE SET thumb_list = excluded.thumb_list, " +
        "thumb_card = excluded.thumb_card",
      [
        record.clipId,
        record.list ? JSON.stringify(record.list) : null,
        record.card ? JSON.stringify(record.card) : null,
      ],
    );
  }

  async delete(id: string): Promise<void> {
    await this.db.execute("DELETE FROM clip_thumbnails WHERE clip_id = $1", [id]);
  }
}
