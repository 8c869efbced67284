// Small fixtures for storage tests: clips sealed under real group keys and harnesses that let
// one suite look into either storage.
import type { Clip } from "@tarno/core/clip";
import { type GroupKey, sealText } from "@tarno/core/crypto";
import { MemoryStorage } from "../memoryStorage";
import type { SqlBridge, SqlRow } from "../sqlBridge";
import { SqliteStorage, type SqliteStorageConfig } from "../sqliteStorage";
import type { PageStorage, StorageConfig } from "../types";

export const PAST = "2020-01-01T00:00:00.000Z";
export const FUTURE = "2999-01-01T00:00:00.000Z";

export function makeClip(
  group: GroupKey,
  id: string,
  fields: Partial<Clip> & { text?: string } = {},
): Clip {
  const { text = `text of ${id}`, ...rest } = fields;
  return {
    id,
    type: "text",
    content: sealText(group, text),
    preview: text.slice(0, 40),
    title: text.slice(0, 20),
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: "2025-01-01T00:00:00.000Z",
    updatedAt: "2025-01-01T00:00:00.000Z",
    hash: `sha256:${id}`,
    fieldsClock: { counter: 1, deviceId: "devA" },
    members: {},
    ...rest,
  };
}

/** What a suite needs besides the storage itself: a look at rows it cannot see otherwise. */
export interface StorageHarness {
  storage: PageStorage;
  fullTextRow(id: string): Promise<{ title: string; preview: string; body: string } | null>;
  putRawClipRow(row: SqlRow): Promise<void>;
  outboxSeqs(): Promise<number[]>;
}

export type HarnessFactory = (config: StorageConfig) => Promise<StorageHarness>;

export const memoryHarness: HarnessFactory = async (config) => {
  const storage = new MemoryStorage(config);
  return {
    storage,
    fullTextRow: async (id) => storage.fullTextRow(id),
    putRawClipRow: async (row) => storage.putRawClipRow(row),
    outboxSeqs: async () => storage.outboxSeqs(),
  };
};

/** A harness over SqliteStorage on whatever SQL transport `makeBridge` gives. */
export function sqliteHarness(
  makeBridge: () => Promise<SqlBridge>,
  extra: Partial<SqliteStorageConfig> = {},
): HarnessFactory {
  return async (config) => {
    const bridge = await makeBridge();
    const storage = new SqliteStorage({ ...config, ...extra, bridge });
    return {
      storage,
      fullTextRow: async (id) =>
        ((
          await bridge.select("SELECT title, preview, body FROM clips_fts WHERE id = $1", [id])
        )[0] as { title: string; preview: string; body: string } | undefined) ?? null,
      putRawClipRow: async (row) => {
        const columns = Object.keys(row);
        await bridge.execute(
          `INSERT INTO clips (${columns.join(", ")}) VALUES (${columns.map((_, i) => `$${i + 1}`).join(", ")})`,
          columns.map((column) => row[column]),
        );
      },
      outboxSeqs: async () =>
        (await bridge.select("SELECT seq FROM outbox ORDER BY seq", [])).map((row) =>
          Number(row.seq),
        ),
    };
  };
}
