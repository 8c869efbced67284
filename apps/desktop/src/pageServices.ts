// The page's services behind its runtime context: the storage, the blob store and the key store,
// and the start-up step that settles a key rotation left by an earlier run. Every entry calls it
// first, so it is also where the views the lower layers ask through are handed down.
import { expectedEmbeddingVersion } from "./ai/modelInstaller";
import { createBlobStore } from "./blobs/blobStore";
import { logWarn } from "./errors/log";
import { pageKeyStore, settleRotationCheckpoint, type ServiceRecord } from "./keys/keyStore";
import { platform, setSnippetFillIn } from "./platform/adapter";
import { MemoryStorage } from "./storage/memoryStorage";
import { SqliteStorage } from "./storage/sqliteStorage";
import { SQL_SYNC_STATEMENTS } from "./storage/rows/syncStatements";
import { registerRuntimeServices } from "./runtime/runtimeContext";

/** Called once at page start: inside the desktop app the database, else memory. */
export function registerPageServices(): void {
  handDownViews();
  registerRuntimeServices({
    loadKeys: async () => {
      const keys = pageKeyStore();
      await keys.hydrateKeys();
      const [group, ...retired] = keys.getGroupKeys();
      return { identity: keys.getIdentity(), group: group!, retired };
    },
    createStorage: (options, desktop) =>
      desktop
        ? new SqliteStorage({ ...options, sync: SQL_SYNC_STATEMENTS })
        : new MemoryStorage(options),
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
