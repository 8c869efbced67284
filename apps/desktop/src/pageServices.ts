// The page's services behind its runtime context: the storage, the blob store and the key store,
// and the start-up step that settles a key rotation left by an earlier run. Every entry calls it
// first, so it is also where the views the lower layers ask through are handed down.
import { expectedEmbeddingVersion } from "./ai/modelInstaller";
import { createBlobStore } from "./blobs/blobStore";
import { logWarn } from "./errors/log";
import { isDesktopShell } from "./foundations/detect";
import { pageKeyStore, settleRotationCheckpoint, type ServiceRecord } from "./keys/keyStore";
import { platform, setSnippetFillIn } from "./platform/adapter";
import { registerRuntimeServices, type StorageOptions } from "./runtime/runtimeContext";

// The storage's script (statements, search index, sync rows) loads when the store first opens,
// after a window's first frame; the keys load meanwhile.
let storageCode: Promise<(options: StorageOptions) => object> | null = null;
function loadStorageCode(desktop: boolean) {
  storageCode ??= (
    desktop
      ? Promise.all([
          import("./storage/sqliteStorage"),
          import("./storage/rows/syncStatements"),
        ]).then(
          ([{ SqliteStorage }, { SQL_SYNC_STATEMENTS }]) =>
            (options: StorageOptions) =>
              new SqliteStorage({ ...options, sync: SQL_SYNC_STATEMENTS }),
        )
      : import("./storage/memoryStorage").then(
          ({ MemoryStorage }) =>
            (options: StorageOptions) =>
              new MemoryStorage(options),
        )
  ).catch((error: unknown) => {
    // The next start loads it again.
    storageCode = null;
    throw error;
  });
  return storageCode;
}

/** Called once at page start: inside the desktop app the database, else memory. */
export function registerPageServices(): void {
  handDownViews();
  registerRuntimeServices({
    loadKeys: async () => {
      void loadStorageCode(isDesktopShell()).catch(() => undefined);
      const keys = pageKeyStore();
      await keys.hydrateKeys();
      const [group, ...retired] = keys.getGroupKeys();
      return { identity: keys.getIdentity(), group: group!, retired };
    },
    createStorage: async (options, desktop) => (await loadStorageCode(desktop))(options),
    createBlobStore: () => createBlobStore(),
    embedText: (text, kind) => platform.ai.embedSearchText(text, kind),
    embeddingVersion: () => expectedEmbeddingVersion(),
    onContext: (context) => pageKeyStore().attachServiceRecord(context as ServiceRecord),
    whenReady: async () => {
      // A damaged checkpoint must not keep the page from starting; the rotation reports it.
      try {
        await settleRotationCheckpoint(pageKeyStore());
      } catch (error) {
        logWarn("keys.checkpoint.unreadable", {}, error);
      }
    },
  });
}

/** Gives the lower layers the views they ask through, which they may not import themselves. */
export function handDownViews(): void {
  // The fill-in dialog loads only when a template is pasted.
  setSnippetFillIn(async (text, card, deps) => {
    const { fillSnippetForPaste } = await import("./views/snippets/FillInDialog");
    return fillSnippetForPaste(text, card, deps);
  });
}
