// Blob-store clients: the native blob commands inside the desktop app, a map in a plain browser,
// and the note of what this page stored recently, which keeps the clean-up away from blobs whose
// clip or thumbnail row is not written yet.
import type { GroupKey } from "@tarno/core/crypto";
import { invokeRaw, isDesktopHost } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

export interface SealPutOptions {
  deterministicIv: boolean;
  overwrite: boolean;
}

export interface BlobStoreClient {
  put(id: string, bytes: Uint8Array, options?: { overwrite?: boolean }): Promise<void>;
  get(id: string): Promise<Uint8Array | null>;
  has(id: string): Promise<boolean>;
  delete(id: string): Promise<void>;
  list(): Promise<string[]>;
  /** Seals and stores in one native step; answers the blob id and the IV used. */
  sealPut?(
    bytes: Uint8Array,
    key: GroupKey,
    options: SealPutOptions,
  ): Promise<{ id: string; iv: string }>;
  /** Reads and opens a stored blob; null when it is missing or does not open. */
  getOpen?(ref: { id: string; iv: string }, key: GroupKey): Promise<Uint8Array | null>;
  /** Ids this page stored at or after the given time (ms), stores still under way included. */
  recentlyStored?(since: number): Promise<Set<string>>;
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

async function call<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (reason) {
    throw asError(reason);
  }
}

function bytesOf(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (reply instanceof Uint8Array) return reply;
  return new Uint8Array(0);
}

/** The native blob commands; each call goes through the shell's command bridge. */
export function nativeBlobStore(): BlobStoreClient {
  return {
    put: (id, bytes, options = {}) =>
      call(async () => {
        const headers: Record<string, string> = { "tarno-blob-id": id };
        if (options.overwrite) headers["tarno-blob-overwrite"] = "1";
        await invokeRaw("blob_put", bytes, headers);
      }),
    get: (id) =>
      call(async () => {
        const bytes = bytesOf(
          await invokeNative("blob_get", { id }, NO_PREVIEW, { announce: false }),
        );
        return bytes.length === 0 ? null : bytes;
      }),
    has: (id) =>
      call(
        async () =>
          (await invokeNative<boolean>("blob_has", { id }, NO_PREVIEW, { announce: false })) ===
          true,
      ),
    delete: (id) =>
      call(async () => {
        await invokeNative("blob_delete", { id }, NO_PREVIEW, { announce: false });
      }),
    list: (): Promise<string[]> =>
      call(() => invokeNative<string[]>("blob_list", {}, NO_PREVIEW, { announce: false })),
    sealPut: (bytes, key, options) =>
      call(() =>
        invokeRaw<{ id: string; iv: string }>("blob_seal", bytes, {
          "tarno-blob-key": key.key,
          "tarno-blob-iv": options.deterministicIv ? "deterministic" : "random",
          "tarno-blob-overwrite": options.overwrite ? "1" : "0",
        }),
      ),
    getOpen: (ref, key) =>
      call(async () => {
        const reply = bytesOf(
          await invokeNative("blob_open", { id: ref.id, key: key.key, iv: ref.iv }, NO_PREVIEW, {
            announce: false,
          }),
        );
        return reply[0] === 1 ? reply.slice(1) : null;
      }),
  };
}

/** Blobs in a map, for a page without the desktop app; nothing outlives the page. */
export function memoryBlobStore(): BlobStoreClient {
  const blobs = new Map<string, Uint8Array>();
  return {
    async put(id, bytes, options = {}) {
      if (options.overwrite || !blobs.has(id)) blobs.set(id, new Uint8Array(bytes));
    },
    async get(id) {
      const bytes = blobs.get(id);
      return bytes ? new Uint8Array(bytes) : null;
    },
    async has(id) {
      return blobs.has(id);
    },
    async delete(id) {
      blobs.delete(id);
    },
    async list() {
      return [...blobs.keys()];
    },
  };
}

/** How long a stored blob is safe from the clean-up while its row may still be on its way. */
export const FRESH_BLOB_MS = 10 * 60 * 1000;

export interface TrackedBlobStore extends BlobStoreClient {
  recentlyStored(since: number): Promise<Set<string>>;
  /** Marks blobs written by other means (a restore in the core) as just stored. */
  noteStored(ids: Iterable<string>): void;
}

/** Wraps a client so that it remembers when this page stored each blob. */
export function trackStoredBlobs(
  client: BlobStoreClient,
  now: () => number = Date.now,
): TrackedBlobStore {
  const stored = new Map<string, number>();
  const underWay = new Set<Promise<unknown>>();
  // A store's blob may be on disk before its answer arrives: wait for the answers first.
  const track = async <T>(work: Promise<T>): Promise<T> => {
    underWay.add(work);
    try {
      return await work;
    } finally {
      underWay.delete(work);
    }
  };
  const note = (id: string) => {
    const at = now();
    stored.set(id, at);
    for (const [known, time] of stored) if (time < at - FRESH_BLOB_MS) stored.delete(known);
  };
  const tracked: TrackedBlobStore = {
    put: async (id, bytes, options) => {
      note(id);
      await track(client.put(id, bytes, options));
    },
    get: (id) => client.get(id),
    has: (id) => client.has(id),
    delete: (id) => client.delete(id),
    list: () => client.list(),
    recentlyStored: async (since) => {
      await Promise.allSettled([...underWay]);
      return new Set([...stored].filter(([, time]) => time >= since).map(([id]) => id));
    },
    noteStored: (ids) => {
      for (const id of ids) note(id);
    },
  };
  if (client.sealPut) {
    const sealPut = client.sealPut.bind(client);
    tracked.sealPut = async (bytes, key, options) => {
      const answer = await track(sealPut(bytes, key, options));
      note(answer.id);
      return answer;
    };
  }
  if (client.getOpen) tracked.getOpen = client.getOpen.bind(client);
  return tracked;
}

/** The page's client: the native commands inside the desktop app, else a map. */
export function createBlobStore(): TrackedBlobStore {
  return trackStoredBlobs(isDesktopHost() ? nativeBlobStore() : memoryBlobStore());
}
