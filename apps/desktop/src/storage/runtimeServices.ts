// Puts the storage, the blob store and the key store behind the page's runtime context.
import { createBlobStore } from "../blobs/blobStore";
import { pageKeyStore, type ServiceRecord } from "../keys/keyStore";
import { registerRuntimeServices } from "../runtime/runtimeContext";
import { MemoryStorage } from "./memoryStorage";
import { SqliteStorage } from "./sqliteStorage";

/** Called once at page start: inside the desktop app the database, else memory. */
export function registerStorageServices(): void {
  registerRuntimeServices({
    loadKeys: async () => {
      const keys = pageKeyStore();
      await keys.hydrateKeys();
      const [group, ...retired] = keys.getGroupKeys();
      return { identity: keys.getIdentity(), group: group!, retired };
    },
    createStorage: (options, desktop) =>
      desktop ? new SqliteStorage(options) : new MemoryStorage(options),
    createBlobStore: () => createBlobStore(),
    onContext: (context) => pageKeyStore().attachServiceRecord(context as ServiceRecord),
  });
}
