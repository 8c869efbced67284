// Pictures of clips: thumbnails rendered once and stored so they open, repairs asked for at most
// every 30 s, and the sentences for pictures that cannot be shown.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto/keys";
import { encodePng } from "@tarno/core/images/png";
import { nodeSurface } from "@tarno/core/images/node-surface";
import type { ClipThumbnails } from "@tarno/core/records/thumbnails";
import { memoryBlobStore, type BlobStoreClient } from "../blobs/blobStore";
import { openBlob, storeBlobRef } from "../blobs/blobRefs";
import { MemoryStorage } from "../storage/memoryStorage";
import { makeClip } from "../storage/testing/fixtures";
import { clipOpener } from "../runtime/runtimeContext";
import { ClipImages, DAMAGED, FOREIGN_KEY, NOT_HERE_YET } from "./clipImages";

function picture(width: number, height: number): Uint8Array {
  return encodePng({ width, height, data: new Uint8ClampedArray(width * height * 4).fill(200) });
}

describe("clip images", () => {
  let group: GroupKey;
  let storage: MemoryStorage;
  let blobs: BlobStoreClient;
  let images: ClipImages;
  let thumbnails: Map<string, ClipThumbnails>;
  let now: number;
  const requested: string[] = [];
  const notified: string[] = [];

  beforeEach(() => {
    group = generateGroupKey();
    storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
    blobs = memoryBlobStore();
    thumbnails = new Map();
    now = 0;
    requested.length = 0;
    notified.length = 0;
    images = new ClipImages({
      storage: () => storage,
      blobStore: () => blobs,
      group: () => group,
      groups: () => [group],
      clip: (id) => storage.getClip(id),
      thumbnails,
      notifyThumbnail: (id) => void notified.push(id),
      surface: () => nodeSurface(),
      requestBlob: (id) => void requested.push(id),
      makeUrl: (bytes, mime) => `url:${mime}:${bytes.length}`,
      now: () => now,
    });
  });

  async function imageClip(id: string, bytes: Uint8Array, dimensions: string) {
    const ref = await storeBlobRef(blobs, group, bytes, "image/png", { deterministicIv: true });
    await storage.upsertClip(
      makeClip(group, id, { type: "image", text: "", blob: ref, meta: { dimensions } }),
    );
    return ref;
  }

  it("renders a thumbnail once for two callers and stores one that opens", async () => {
    await imageClip("big", picture(600, 300), "600x300");
    const [a, b] = await Promise.all([
      images.thumbnail("big", "list"),
      images.thumbnail("big", "list"),
    ]);
    expect(a).toBe(b);
    expect(notified).toEqual(["big"]);
    const record = (await storage.getClipThumbnails("big"))!;
    const opened = await openBlob(blobs, group, record.list!);
    expect(opened).not.toBeNull();
    expect(images.cachedThumbnail("big", "list")).toBe(a);
  });

  it("keeps a picture smaller than the thumbnail as its own blob", async () => {
    const small = picture(20, 10);
    const ref = await imageClip("small", small, "20x10");
    const rendered = picture(20, 10);
    await images.saveThumbnail("small", "list", rendered);
    expect((await storage.getClipThumbnails("small"))!.list).toEqual(ref);
  });

  it("asks peers for a damaged blob at most once every 30 s", async () => {
    const ref = await imageClip("gone", picture(4, 4), "4x4");
    await blobs.delete(ref.id);
    await blobs.put(ref.id, new Uint8Array(40));
    for (const at of [0, 10_000, 29_999, 30_000]) {
      now = at;
      expect(await images.imageBytes("gone")).toBeNull();
    }
    expect(requested).toEqual([ref.id, ref.id]);
    expect(await images.imageFailureReason("gone")).toBe(DAMAGED);
  });

  it("names why a picture cannot be shown", async () => {
    const missing = await imageClip("missing", picture(4, 4), "4x4");
    await blobs.delete(missing.id);
    expect(await images.imageFailureReason("missing")).toBe(NOT_HERE_YET);
    const other = generateGroupKey();
    const foreign = await storeBlobRef(blobs, other, picture(5, 5), "image/png");
    await storage.upsertClip(
      makeClip(group, "foreign", { type: "image", text: "", blob: foreign }),
    );
    expect(await images.imageFailureReason("foreign")).toBe(FOREIGN_KEY);
    await imageClip("fine", picture(3, 3), "3x3");
    expect(await images.imageFailureReason("fine")).toBeNull();
  });

  it("reads a picture stored as a data URL and refuses a type the clipboard cannot take", async () => {
    const png = picture(2, 2);
    const text = `data:image/png;base64,${Buffer.from(png).toString("base64")}`;
    await storage.upsertClip(makeClip(group, "inline", { type: "image", text }));
    expect(await images.imageBytes("inline")).toEqual({ bytes: png, mime: "image/png" });
    const heic = Uint8Array.from([0, 0, 0, 24, ...Buffer.from("ftypheic"), 0, 0, 0, 0]);
    await storage.upsertClip(
      makeClip(group, "heic", {
        type: "image",
        text: `data:image/heic;base64,${Buffer.from(heic).toString("base64")}`,
      }),
    );
    await expect(images.clipboardImageDataUrl("heic")).rejects.toThrow(
      "This picture is HEIC, which this computer can't open.",
    );
  });

  it("stores a link picture that opens even over a file sealed under another key", async () => {
    const bytes = picture(6, 6);
    await storeBlobRef(blobs, generateGroupKey(), bytes, "image/png");
    const ref = await images.storeLinkImage({ bytes, mime: "image/png" });
    expect(await openBlob(blobs, group, ref)).toEqual(bytes);
    vi.restoreAllMocks();
  });
});
