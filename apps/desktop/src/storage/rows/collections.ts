// Collections, in memory and in `collections`. Memory keeps each collection in the form it reads
// back from its row, so both storages answer alike.
import {
  COLLECTION_COLUMNS,
  collectionFromRow,
  collectionParams,
  storedCollection,
  type Collection,
} from "@tarno/core/records";
import type { DatabaseStatement } from "../sqlBridge";
import { upsertSql, type SqlAccess } from "./sql";

export interface CollectionRows {
  upsert(collection: Collection): Promise<void>;
  get(id: string): Promise<Collection | null>;
  /** The collections not deleted, by their order. */
  list(): Promise<Collection[]>;
}

export class MemoryCollections implements CollectionRows {
  readonly rows = new Map<string, Collection>();

  async upsert(collection: Collection): Promise<void> {
    this.rows.set(collection.id, storedCollection(collection));
  }

  async get(id: string): Promise<Collection | null> {
    return structuredClone(this.rows.get(id)) ?? null;
  }

  async list(): Promise<Collection[]> {
    return [...this.rows.values()]
      .filter((collection) => collection.deletedAt === undefined)
      .sort((a, b) => a.order - b.order)
      .map((collection) => structuredClone(collection));
  }
}

const UPSERT = upsertSql("collections", COLLECTION_COLUMNS, "id");

/** The upsert of one collection, for batches that write it with other rows. */
export function collectionWrite(collection: Collection): DatabaseStatement {
  return { sql: UPSERT, params: collectionParams(collection) };
}

export class SqlCollections implements CollectionRows {
  constructor(private readonly db: SqlAccess) {}

  async upsert(collection: Collection): Promise<void> {
    const write = collectionWrite(collection);
    await this.db.execute(write.sql, write.params);
  }

  async get(id: string): Promise<Collection | null> {
    const row = (await this.db.select("SELECT * FROM collections WHERE id = $1", [id]))[0];
    return row ? collectionFromRow(row) : null;
  }

  async list(): Promise<Collection[]> {
    const rows = await this.db.select(
      'SELECT * FROM collections WHERE deleted_at IS NULL ORDER BY "order" ASC',
    );
    return rows.map(collectionFromRow);
  }
}
