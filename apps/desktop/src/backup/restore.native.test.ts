// Restores on the real encrypted database and blob store through the bridge harness: merging
// adds only what is missing, purged clips never return, and a replace that fails or is cancelled
// leaves the library as it was.
import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  encodeArchiveHead,
  sealLibrarySnapshot,
  type LibrarySnapshot,
  type OpenedArchive,
} from "@tarno/core/backup";
import type { Clip } from "@tarno/core/clip";
import { openText, sealText } from "@tarno/core/crypto";
import type { Collection } from "@tarno/core/records";
import type { SettingsRecord } from "@tarno/core/shared";
import { settingsDefaults } from "@tarno/core/shared";
import { SyncClock, stampFields, stampTrash } from "@tarno/core/sync";
import { makeClip, RETIRED_KEY, TEST_KEY, testHeader } from "@tarno/core/testing";
import { setTransport } from "../bridge";
import { clipOpener } from "../runtime/runtimeContext";
import { nativeSqlBridge } from "../storage/sqlBridge";
import { SqliteStorage } from "../storage/sqliteStorage";
import { harnessTransport, type HarnessTransport } from "../test/harnessTransport";
import { concatBytes } from "@tarno/core/crypto";
import {
  discardStagedArchive,
  importArchiveFile,
  RESTORE_CANCELLED,
  stagedArchiveSource,
  type StagedArchive,
} from "./archiveCommands";
import {
  openDesktopArchive,
  restoreArchive,
  runImport,
  type ImportMode,
  type ImportResult,
} from "./restore";
import { nativeBlobStore } from "../blobs/blobStore";
import { importPending, openImport } from "./importFlow";
import type { LegacyHost } from "./legacyImport";
import { createCloudBackups, type CloudBackupEntry, type CloudBackupHost } from "./cloudBackups";
import { setDriveConfig } from "./driveConfig";
import { DRIVE_TOKENS_ENTRY } from "./driveSignIn";

let transport: HarnessTransport;
let storage: SqliteStorage;
let host: LegacyHost;
let purged: Set<string>;
let collectionWrites: number;
let afterCommit: (count: number) => void;

const hex = (text: string) => createHash("sha256").update(text).digest("hex");

function backupClip(id: string, text: string, fields: Partial<Clip> = {}): Clip {
  return makeClip({
    id,
    text,
    content: sealText(TEST_KEY, text),
    hash: `sha256:${hex(text)}`,
    createdAt: new Date().toISOString(),
    ...fields,
  });
}

const collection: Collection = {
  id: "c1",
  name: "Work",
  icon: "🗂",
  color: "#0d9488",
  order: 0,
  updatedAt: "2025-01-01T00:00:00.000Z",
  clock: { counter: 1, deviceId: "devB" },
};

async function commit(clips: readonly Clip[]): Promise<void> {
  await storage.commitClipMutations(clips, []);
}

beforeEach(async () => {
  transport = harnessTransport();
  window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
  setTransport(transport);
  storage = new SqliteStorage({
    bridge: nativeSqlBridge(),
    groupKey: () => TEST_KEY,
    decryptClip: clipOpener([TEST_KEY, RETIRED_KEY]),
  });
  await storage.init();
  purged = new Set();
  collectionWrites = 0;
  afterCommit = () => undefined;
  let commits = 0;
  let settings: SettingsRecord = settingsDefaults();
  const clock = new SyncClock("dev-local", 100);
  const now = () => new Date().toISOString();
  host = {
    storage: {
      listClips: (query) => storage.listClips(query),
      getClips: (ids) => storage.getClips(ids),
      listCollections: () => storage.listCollections(),
      commitClipMutations: async (clips, outbox) => {
        await storage.commitClipMutations(clips, outbox);
        afterCommit(++commits);
      },
      purgedAmong: (ids) => Promise.resolve(ids.filter((id) => purged.has(id))),
    },
    groups: () => [TEST_KEY, RETIRED_KEY],
    clock,
    settings: () => settings,
    commitSettings: (record) => {
      settings = record;
      return Promise.resolve();
    },
    emitSettings: () => undefined,
    clearAll: async () => {
      const live = await storage.listClips({ includeDeleted: false, includeExpired: true });
      await commit(live.map((clip) => stampTrash(clip, clock.tick(), now())));
      return live.map((clip) => clip.id);
    },
    restoreClips: async (ids) => {
      const clips = await storage.getClips(ids);
      await commit(
        clips.map((clip) => stampFields(clip, { deletedAt: undefined }, clock.tick(), now())),
      );
    },
    writeCollection: async (value) => {
      collectionWrites++;
      await storage.upsertCollection(value);
    },
    refresh: () => Promise.resolve(),
    flushSync: () => undefined,
    now,
    blobs: nativeBlobStore(),
    deviceId: () => "dev-local",
  };
});

afterEach(() => {
  delete window.__TARNO_SHELL__;
  setTransport(null);
  transport.close();
});

const pictureBytes = new Uint8Array(48).fill(6);
const pictureId = hex("picture plaintext");
const pictureRef = {
  id: pictureId,
  keyId: TEST_KEY.id,
  iv: "AAAAAAAAAAAAAAAA",
  bytes: 32,
  mime: "image/png",
};

/** Stages an archive of these clips as a picked file arrives; `damaged` misstates the picture. */
async function stage(
  clips: Clip[],
  { damaged = false } = {},
): Promise<{ staged: StagedArchive; opened: OpenedArchive }> {
  const withBlob = clips.some((clip) => clip.blob);
  const digest = createHash("sha256").update(pictureBytes).digest("hex");
  const snapshot: LibrarySnapshot = {
    kind: "tarno.library-snapshot",
    version: 3,
    groupKeyId: TEST_KEY.id,
    createdAt: new Date().toISOString(),
    clips: clips as unknown as Record<string, unknown>[],
    collections: [collection as unknown as Record<string, unknown>],
    blobs: withBlob ? [{ id: pictureId, size: 48, sha256: damaged ? "0".repeat(64) : digest }] : [],
  };
  const head = encodeArchiveHead(testHeader(), sealLibrarySnapshot(snapshot, TEST_KEY));
  const bytes = concatBytes(head, withBlob ? pictureBytes : new Uint8Array(0));
  const staged = await importArchiveFile({
    size: bytes.length,
    slice: (start, end) => ({ arrayBuffer: () => Promise.resolve(bytes.slice(start, end).buffer) }),
  });
  return { staged, opened: await openDesktopArchive(stagedArchiveSource(staged), [TEST_KEY]) };
}

function run(
  clips: Clip[],
  mode: ImportMode,
  options: { damaged?: boolean; signal?: AbortSignal } = {},
) {
  return async (): Promise<ImportResult> => {
    const { staged, opened } = await stage(clips, options);
    try {
      return await runImport(
        host,
        (record) => restoreArchive(host, staged, opened, mode, options.signal, record),
        mode,
      );
    } finally {
      await discardStagedArchive(staged.name);
    }
  };
}

/** Every row of the library: id, text and whether it is in Trash, in id order. */
async function libraryState(): Promise<[string, string, boolean][]> {
  const clips = await storage.listClips({ includeDeleted: true, includeExpired: true });
  return clips
    .map((clip): [string, string, boolean] => [
      clip.id,
      openText(TEST_KEY, clip.content),
      !!clip.deletedAt,
    ])
    .sort((a, b) => a[0].localeCompare(b[0]));
}

describe("restoring a backup", () => {
  it("merges a backup once: the second time adds nothing and writes no collection", async () => {
    const clips = [backupClip("a", "alpha"), backupClip("b", "beta")];
    expect(await run(clips, "merge")()).toMatchObject({ imported: 2, skipped: 0, collections: 1 });
    const writes = collectionWrites;
    expect(await run(clips, "merge")()).toMatchObject({ imported: 0, skipped: 2, collections: 0 });
    expect(collectionWrites).toBe(writes);
  });

  it("takes the first of two clips with one hash, and never a purged id", async () => {
    purged.add("gone");
    const clips = [backupClip("a", "same"), backupClip("b", "same"), backupClip("gone", "purged")];
    for (const mode of ["merge", "replace"] as const) {
      const result = await run(clips, mode)();
      expect(result, mode).toMatchObject({ imported: 1, skipped: 2 });
      expect(await libraryState()).toEqual([["a", "same", false]]);
    }
  });

  it("puts the library back when a replace meets a damaged picture", async () => {
    await commit([backupClip("mine", "my own"), backupClip("a", "my version of a")]);
    await storage.upsertCollection({ ...collection, id: "mine-c" });
    const before = await libraryState();
    const clips = [
      backupClip("a", "backup a"),
      backupClip("p", "picture", { type: "image", blob: pictureRef }),
    ];
    await expect(run(clips, "replace", { damaged: true })()).rejects.toThrow(
      "A picture in this backup is damaged.",
    );
    expect(await libraryState()).toEqual(before);
    const live = (await storage.listCollections()).filter((c) => !c.deletedAt).map((c) => c.id);
    expect(live).toEqual(["mine-c"]);
  });

  it("puts the library back when a replace is cancelled after its second batch", async () => {
    await commit(Array.from({ length: 50 }, (_, i) => backupClip(`x${i}`, `own ${i}`)));
    const before = await libraryState();
    const abort = new AbortController();
    afterCommit = (count) => {
      // Counts the restore's batches of 200 (the test's own move to Trash commits apart).
      if (count === 2) abort.abort();
    };
    const clips = Array.from({ length: 450 }, (_, i) => backupClip(`x${i}`, `backup ${i}`));
    await expect(run(clips, "replace", { signal: abort.signal })()).rejects.toThrow(
      RESTORE_CANCELLED,
    );
    // The clips the backup had added wait in Trash; everything else is as it was.
    const after = await libraryState();
    const own = new Set(before.map(([id]) => id));
    expect(after.filter(([id, , trashed]) => !trashed || own.has(id))).toEqual(before);
    expect(after.filter(([, , trashed]) => !trashed)).toHaveLength(50);
  });

  it("imports an older JSON backup, skipping an image that is not a data URL", async () => {
    const png = Buffer.from([137, 80, 78, 71, 1, 2, 3]).toString("base64");
    const text = JSON.stringify({
      version: 2,
      exportedAt: "2024-11-02T10:00:00Z",
      collections: [{ id: "c1", name: "Work", icon: "", color: "", order: 1 }],
      clips: [
        {
          id: "t",
          type: "text",
          content: "old text",
          createdAt: new Date().toISOString(),
          collectionIds: ["c1"],
        },
        {
          id: "p",
          type: "image",
          content: "C:\\pictures\\a.png",
          createdAt: new Date().toISOString(),
          collectionIds: [],
        },
        {
          id: "d",
          type: "image",
          content: `data:image/png;base64,${png}`,
          createdAt: new Date().toISOString(),
          collectionIds: [],
        },
      ],
    });
    const bytes = new TextEncoder().encode(text);
    const file = {
      size: bytes.length,
      slice: (start: number, end: number) => ({
        arrayBuffer: () => Promise.resolve(bytes.slice(start, end).buffer),
      }),
    };
    const first = await importPending(host, await openImport(host, file), "merge");
    expect(first).toMatchObject({ imported: 2, skipped: 1, collections: 1 });
    const rows = await storage.getClips(["t", "d"]);
    const textClip = rows.find((c) => c.id === "t");
    const imageClip = rows.find((c) => c.id === "d");
    expect(openText(TEST_KEY, textClip!.content)).toBe("old text");
    expect(textClip!.collectionIds).toEqual(["c1"]);
    expect(imageClip!.blob?.mime).toBe("image/png");
    const again = await importPending(host, await openImport(host, file), "merge");
    expect(again).toMatchObject({ imported: 0, skipped: 3, collections: 0 });
  });

  it("replaces the library with an older JSON backup: the user's clips go to Trash", async () => {
    await commit([backupClip("mine", "my own"), backupClip("shared", "my version")]);
    const created = new Date().toISOString();
    const bytes = new TextEncoder().encode(
      JSON.stringify({
        version: 2,
        exportedAt: "2024-11-02T10:00:00Z",
        collections: [],
        clips: [
          {
            id: "shared",
            type: "text",
            content: "their version",
            createdAt: created,
            collectionIds: [],
          },
          { id: "old", type: "text", content: "naïve 東京", createdAt: created, collectionIds: [] },
        ],
      }),
    );
    const file = {
      size: bytes.length,
      slice: (start: number, end: number) => ({
        arrayBuffer: () => Promise.resolve(bytes.slice(start, end).buffer),
      }),
    };
    const result = await importPending(host, await openImport(host, file), "replace");
    expect(result).toMatchObject({ imported: 2, skipped: 0 });
    expect(await libraryState()).toEqual([
      ["mine", "my own", true],
      ["old", "naïve 東京", false],
      ["shared", "their version", false],
    ]);
  });
});

describe("restoring a cloud backup", () => {
  const entry: CloudBackupEntry = {
    id: "file-1",
    provider: "googleDrive",
    createdAt: "2025-01-01T00:00:00.000Z",
    deviceName: "Laptop",
    clips: 2,
    collections: 1,
    legacy: false,
    thisDevice: false,
  };

  /** The Drive's part: each download answers a newly staged file made by `stageNext`. */
  function cloudOver(stageNext: () => Promise<StagedArchive>) {
    setDriveConfig({ clientId: "client" });
    const staged: string[] = [];
    const core = transport;
    setTransport({
      call: async (command, body, headers) => {
        const args = body.kind === "json" ? (JSON.parse(body.text) as { key?: string }) : {};
        if (command === "secure_store_get" && args.key === DRIVE_TOKENS_ENTRY) {
          const tokens = { accessToken: "token", expiresAt: Date.now() + 3_600_000 };
          return { kind: "json", value: JSON.stringify(tokens) };
        }
        if (command === "drive_download_archive") {
          const archive = await stageNext();
          staged.push(archive.name);
          return { kind: "json", value: { archive, status: 200, body: null } };
        }
        return core.call(command, body, headers);
      },
    });
    const cloud = createCloudBackups({ restoreHost: () => host } as unknown as CloudBackupHost);
    return { cloud, staged };
  }

  it("merges an archive, adds nothing the second time and leaves no staged file", async () => {
    const clips = [backupClip("a", "alpha"), backupClip("b", "beta")];
    const { cloud, staged } = cloudOver(async () => (await stage(clips)).staged);
    const phases: string[] = [];
    const first = await cloud.restoreFromCloudBackup(entry, (phase) => phases.push(phase));
    expect(first).toMatchObject({ imported: 2, skipped: 0, collections: 1 });
    expect(phases).toEqual(["downloading", "restoring"]);
    const second = await cloud.restoreFromCloudBackup(entry);
    expect(second).toMatchObject({ imported: 0, skipped: 2, collections: 0 });
    for (const name of staged) {
      await expect(stagedArchiveSource({ name, size: 8 }).read(0, 8)).rejects.toThrow();
    }
  });

  it("imports an older JSON backup by merge", async () => {
    await commit([backupClip("mine", "kept")]);
    const text = JSON.stringify({
      version: 2,
      exportedAt: "2024-11-02T10:00:00Z",
      collections: [],
      clips: [
        {
          id: "t",
          type: "text",
          content: "old text",
          createdAt: new Date().toISOString(),
          collectionIds: [],
        },
      ],
    });
    const bytes = new TextEncoder().encode(text);
    const { cloud } = cloudOver(() =>
      importArchiveFile({
        size: bytes.length,
        slice: (start, end) => ({
          arrayBuffer: () => Promise.resolve(bytes.slice(start, end).buffer),
        }),
      }),
    );
    const result = await cloud.restoreFromCloudBackup({ ...entry, legacy: true });
    expect(result).toMatchObject({ imported: 1 });
    expect((await libraryState()).map(([id, , trashed]) => [id, trashed])).toEqual([
      ["mine", false],
      ["t", false],
    ]);
  });
});
