// Blob clients and references: placement, the native commands' replies, storing and opening,
// re-keying after a key change, the clean-up of unreferenced blobs and link-preview pictures.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { encodeBase64, generateGroupKey, type GroupKey, blobIv } from "@tarno/core/crypto";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { clipRow } from "@tarno/core/records";
import { makeClip, PAST } from "../storage/testing/fixtures";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import {
  collectUnreferencedBlobs,
  migrateLinkImages,
  parseImageDataUrl,
  rekeyBlobReferences,
  storeLinkPreviewImages,
} from "./blobMaintenance";
import {
  belongsInBlobStore,
  blobIdOf,
  openBlob,
  reuseOrStoreBlob,
  storeBlobRef,
  utf8Length,
  type BlobRef,
} from "./blobRefs";
import {
  FRESH_BLOB_MS,
  memoryBlobStore,
  nativeBlobStore,
  trackStoredBlobs,
  type BlobStoreClient,
} from "./blobStore";

const bytes = (text: string) => new TextEncoder().encode(text);
// Byte arrays may come from another realm in the test window; compare their text.
const text = (data: Uint8Array | null | undefined) =>
  data ? new TextDecoder().decode(data) : null;

describe("placement", () => {
  it.each([
    ["text", utf8Length("é".repeat(524_288)), false],
    ["text", utf8Length("é".repeat(524_288) + "a"), true],
    ["code", 1_048_577, true],
    ["image", 1, true],
    ["file", 0, true],
  ])("a %s of %i bytes goes to the blob store: %s", (type, size, expected) => {
    expect(belongsInBlobStore(type, size)).toBe(expected);
  });
});

describe("native client", () => {
  let shell: FakeShell;
  afterEach(() => shell.restore());

  it("sends headers and reads the raw replies of the blob commands", async () => {
    const key = generateGroupKey();
    shell = fakeShell({
      blob_get: () => new ArrayBuffer(0),
      blob_seal: () => ({ id: "i".repeat(64), iv: "AAAAAAAAAAAAAAAA" }),
      blob_put: () => null,
      blob_open: (call) =>
        (call.args as { id: string }).id === "missing"
          ? new Uint8Array([0]).buffer
          : new Uint8Array([1, 104, 105]).buffer,
    });
    const client = nativeBlobStore();
    expect(await client.get("a".repeat(64))).toBeNull();
    expect(await client.getOpen!({ id: "missing", iv: "x" }, key)).toBeNull();
    expect(text(await client.getOpen!({ id: "here", iv: "x" }, key))).toBe("hi");
    await client.sealPut!(bytes("x"), key, { deterministicIv: true, overwrite: false });
    await client.put("b".repeat(64), bytes("y"), { overwrite: true });
    await client.put("c".repeat(64), bytes("y"));
    expect(shell.calls.filter((c) => c.bytes).map((c) => c.headers)).toEqual([
      { "tarno-blob-key": key.key, "tarno-blob-iv": "deterministic", "tarno-blob-overwrite": "0" },
      { "tarno-blob-id": "b".repeat(64), "tarno-blob-overwrite": "1" },
      { "tarno-blob-id": "c".repeat(64) },
    ]);
  });

  it("opens nothing, and calls nothing, without the reference's key", async () => {
    shell = fakeShell();
    const ref = { id: "a".repeat(64), keyId: "other", iv: "x" };
    expect(await openBlob(nativeBlobStore(), [generateGroupKey()], ref)).toBeNull();
    expect(shell.calls).toEqual([]);
  });
});

describe("storing and opening", () => {
  it("stores sealed bytes that open under the key and not under another", async () => {
    const key = generateGroupKey();
    const client = memoryBlobStore();
    const ref = await storeBlobRef(client, key, bytes("payload"), "text/plain", {
      deterministicIv: true,
    });
    expect(ref).toEqual({
      id: blobIdOf(bytes("payload")),
      keyId: key.id,
      iv: encodeBase64(blobIv(key, bytes("payload"))),
      bytes: 7,
      mime: "text/plain",
    });
    expect(text(await client.get(ref.id))).not.toBe("payload");
    expect(text(await openBlob(client, key, ref))).toBe("payload");
    const stranger = { ...generateGroupKey(), id: key.id };
    expect(await openBlob(client, [stranger], ref)).toBeNull();
  });

  it("reuses a reference of the same bytes and stores again for other bytes under the same id", async () => {
    const key = generateGroupKey();
    const client = memoryBlobStore();
    const existing = await storeBlobRef(client, key, bytes("same"), "x/y");
    expect(await reuseOrStoreBlob(client, key, bytes("same"), "x/y", existing)).toBe(existing);
    const stored = await reuseOrStoreBlob(client, key, bytes("same"), "x/y", {
      ...existing,
      bytes: 9,
    });
    expect(stored).not.toBe(existing);
    expect(text(await openBlob(client, key, stored))).toBe("same");
  });
});

describe("re-keying blob references", () => {
  let active: GroupKey;
  let retired: GroupKey;
  let storage: MemoryStorage;
  let client: BlobStoreClient;
  const payload = bytes("picture bytes");

  beforeEach(() => {
    active = generateGroupKey();
    retired = generateGroupKey();
    storage = new MemoryStorage({
      groupKey: () => active,
      decryptClip: clipOpener([active, retired]),
    });
    client = memoryBlobStore();
  });

  async function library(clipRef: BlobRef, thumbRef?: BlobRef): Promise<Clip> {
    const clip = makeClip(active, "img", { type: "image", blob: clipRef });
    await storage.upsertClip(clip);
    if (thumbRef) await storage.saveClipThumbnails({ clipId: "img", list: thumbRef });
    return clip;
  }

  const rekey = () =>
    rekeyBlobReferences({ storage, blobStore: client, group: active, groups: [active, retired] });

  async function refsAfter() {
    const clip = (await storage.getClip("img"))!;
    const thumbs = await storage.getClipThumbnails("img");
    return { clip: clip.blob!, list: thumbs?.list };
  }

  it("changes nothing when every reference is under the active key with one IV", async () => {
    const ref = await storeBlobRef(client, active, payload, "image/png", { deterministicIv: true });
    await library(ref, ref);
    expect(await rekey()).toEqual({ scanned: 0, migrated: 0, unreadable: 0, migratedClipIds: [] });
  });

  it("points a clip under a retired key at its thumbnail's sealing, without sealing again", async () => {
    const thumb = await storeBlobRef(client, active, payload, "image/png", {
      deterministicIv: true,
    });
    const file = await client.get(thumb.id);
    await library({ ...thumb, keyId: retired.id, iv: "AAAAAAAAAAAAAAAA" }, thumb);
    expect(await rekey()).toMatchObject({ scanned: 2, migrated: 1, migratedClipIds: ["img"] });
    const after = await refsAfter();
    expect([after.clip.keyId, after.clip.iv]).toEqual([thumb.keyId, thumb.iv]);
    expect(await client.get(thumb.id)).toEqual(file);
  });

  it("seals a blob readable only under a retired key again, deterministically, for every reference", async () => {
    const old = await storeBlobRef(client, retired, payload, "image/png");
    await library(old, old);
    expect(await rekey()).toMatchObject({ migrated: 2, unreadable: 0, migratedClipIds: ["img"] });
    const after = await refsAfter();
    const iv = encodeBase64(blobIv(active, payload));
    expect([after.clip.keyId, after.clip.iv, after.list!.keyId, after.list!.iv]).toEqual([
      active.id,
      iv,
      active.id,
      iv,
    ]);
    expect(text(await openBlob(client, [active], after.clip))).toBe("picture bytes");
  });

  it("opens through the clip's active reference but still seals deterministically for the thumbnail", async () => {
    const current = await storeBlobRef(client, active, payload, "image/png");
    await library(current, { ...current, keyId: retired.id, iv: "AAAAAAAAAAAAAAAA" });
    expect(await rekey()).toMatchObject({ migrated: 2 });
    const after = await refsAfter();
    const iv = encodeBase64(blobIv(active, payload));
    expect([after.clip.iv, after.list!.iv, after.list!.keyId]).toEqual([iv, iv, active.id]);
    expect(text(await openBlob(client, [active], after.list!))).toBe("picture bytes");
  });

  it("re-keys every live clip of a library read in pages, and no trashed or text clip", async () => {
    const old = await storeBlobRef(client, retired, payload, "image/png");
    const images = Array.from({ length: 450 }, (_, i) => `img${String(i).padStart(3, "0")}`);
    for (const id of images) {
      await storage.upsertClip(makeClip(active, id, { type: "image", blob: old }));
    }
    await storage.upsertClip(makeClip(active, "words", { text: "no picture" }));
    await storage.upsertClip(makeClip(active, "trashed", { blob: old, deletedAt: PAST }));
    const report = await rekey();
    expect(report.migratedClipIds.sort()).toEqual(images);
    for (const id of [images[0]!, images[449]!]) {
      expect((await storage.getClip(id))!.blob!.keyId).toBe(active.id);
    }
    expect((await storage.getClip("trashed"))!.blob!.keyId).toBe(retired.id);
  });

  it("counts a blob no reference opens as unreadable and goes on", async () => {
    await library({
      id: blobIdOf(payload),
      keyId: retired.id,
      iv: "AAAAAAAAAAAAAAAA",
      bytes: 3,
      mime: "x",
    });
    expect(await rekey()).toMatchObject({ scanned: 1, unreadable: 1, migrated: 0 });
  });
});

describe("collecting unreferenced blobs", () => {
  it("keeps the blobs of trashed clips, of rows kept for repair and of fresh stores", async () => {
    const key = generateGroupKey();
    let now = 1_000_000;
    const client = trackStoredBlobs(memoryBlobStore(), () => now);
    const storage = new MemoryStorage({ groupKey: () => key, decryptClip: clipOpener([key]) });
    const store = (text: string) => storeBlobRef(client, key, bytes(text), "x/y");
    const trashed = await store("trashed");
    const broken = await store("broken");
    const purged = await store("purged");
    const orphan = await store("orphan");
    await storage.upsertClip(makeClip(key, "t", { deletedAt: PAST, blob: trashed }));
    storage.putRawClipRow({
      ...clipRow(makeClip(key, "b", { blob: broken }), "x", null),
      meta: "[]",
    });
    await storage.upsertClip(makeClip(key, "p", { blob: purged }));
    await storage.deleteClips(["p"]);
    now += FRESH_BLOB_MS + 1;
    // The first pass only notes what nothing names; the blobs go once they stayed so long enough.
    expect(await collectUnreferencedBlobs(storage, client, now)).toBe(0);
    now += FRESH_BLOB_MS;
    const fresh = await store("just stored");
    expect(await collectUnreferencedBlobs(storage, client, now)).toBe(2);
    expect((await client.list()).sort()).toEqual([trashed.id, broken.id, fresh.id].sort());
    expect([await client.has(purged.id), await client.has(orphan.id)]).toEqual([false, false]);
  });

  it("spares a blob another window or the core stored until its row had time to arrive", async () => {
    const key = generateGroupKey();
    let now = 5_000_000;
    const shared = memoryBlobStore();
    // Two windows over one blob store and one library: only the second runs the clean-up.
    const writer = trackStoredBlobs(shared, () => now);
    const collector = trackStoredBlobs(shared, () => now);
    const storage = new MemoryStorage({ groupKey: () => key, decryptClip: clipOpener([key]) });
    const captured = await storeBlobRef(writer, key, bytes("captured elsewhere"), "x/y");
    const restored = blobIdOf(bytes("restored by the core"));
    await shared.put(restored, bytes("sealed"));
    now += FRESH_BLOB_MS + 1;
    expect(await collectUnreferencedBlobs(storage, collector, now)).toBe(0);
    // The capture's row lands; the restore's never does.
    await storage.upsertClip(makeClip(key, "c", { blob: captured }));
    now += FRESH_BLOB_MS / 2;
    expect(await collectUnreferencedBlobs(storage, collector, now)).toBe(0);
    now += FRESH_BLOB_MS / 2;
    expect(await collectUnreferencedBlobs(storage, collector, now)).toBe(1);
    expect(await shared.list()).toEqual([captured.id]);
    // A page started later sees the same notes: they live in the library, not in the page.
    await storage.deleteClips(["c"]);
    expect(await collectUnreferencedBlobs(storage, collector, now)).toBe(0);
    const later = trackStoredBlobs(shared, () => now);
    now += FRESH_BLOB_MS;
    expect(await collectUnreferencedBlobs(storage, later, now)).toBe(1);
    expect(await shared.list()).toEqual([]);
  });
});

describe("link-preview pictures", () => {
  it.each([
    ["data:IMAGE/PNG;base64,aGk=", { mime: "image/png", bytes: bytes("hi") }],
    ["  data:image/svg+xml;base64,aGk=  ", { mime: "image/svg+xml", bytes: bytes("hi") }],
    ["data:text/plain;base64,aGk=", null],
    ["data:image/png;base64,a", null],
  ])("parses %j", (url, expected) => {
    const picture = parseImageDataUrl(url);
    expect(picture && { mime: picture.mime, bytes: text(picture.bytes) }).toEqual(
      expected && { mime: expected.mime, bytes: text(expected.bytes) },
    );
  });

  it("moves data-URL pictures into blobs and drops what could not be stored", async () => {
    const key = generateGroupKey();
    const client = memoryBlobStore();
    const storage = new MemoryStorage({ groupKey: () => key });
    await storage.saveClipAiEnrichment({
      clipId: "c",
      labels: [],
      model: "m",
      updatedAt: PAST,
      link: {
        url: "https://x",
        imageDataUrl: "data:image/png;base64,aGk=",
        faviconDataUrl: "data:text/html;base64,aGk=",
      },
    });
    const storeImage = (p: { mime: string; bytes: Uint8Array }) =>
      storeBlobRef(client, key, p.bytes, p.mime, { deterministicIv: true });
    expect(await migrateLinkImages(storage, storeImage)).toBe(1);
    const link = (await storage.getClipAiEnrichment("c"))!.link!;
    expect(Object.keys(link).sort()).toEqual(["image", "url"]);
    expect(text(await openBlob(client, key, link.image!))).toBe("hi");
    const preview = await storeLinkPreviewImages(
      {
        title: "t",
        image: { mime: "image/png", bytes: bytes("a") },
        favicon: { mime: "image/png", bytes: bytes("b") },
      },
      async (p) => {
        if (p.bytes[0] === 98) throw new Error("disk full");
        return storeImage(p);
      },
    );
    expect([preview.title, preview.image?.id, preview.favicon]).toEqual([
      "t",
      blobIdOf(bytes("a")),
      undefined,
    ]);
  });
});
