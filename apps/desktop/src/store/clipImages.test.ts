// Pictures of clips: thumbnails rendered once and stored so they open, repairs asked for at most
// every 30 s, the sentences for pictures that cannot be shown, and the pre-warm that renders
// missing thumbnails one clip per idle moment.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { encodePng, nodeSurface } from "@tarno/core/node-surface";
import type { ClipThumbnails } from "@tarno/core/records";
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
  let idles: (() => void)[];

  beforeEach(() => {
    group = generateGroupKey();
    storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
    blobs = memoryBlobStore();
    thumbnails = new Map();
    now = 0;
    requested.length = 0;
    notified.length = 0;
    idles = [];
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
      idle: () => new Promise((done) => idles.push(done)),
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

  describe("pre-warm", () => {
    const pictureClip = async (id: string) => {
      await imageClip(id, picture(600, 600), "600x600");
      return (await storage.getClip(id))!;
    };

    /** Gives the pre-warm its idle moments one at a time until `until` holds. */
    async function runIdles(until: () => boolean) {
      await vi.waitFor(
        () => {
          if (until()) return;
          idles.shift()?.();
          throw new Error("the pre-warm is not there yet");
        },
        { timeout: 60_000, interval: 5 },
      );
    }

    it("renders both sizes of each picture lacking them, and skips the rest", async () => {
      const one = await pictureClip("one");
      const two = await pictureClip("two");
      const text = makeClip(group, "text");
      const listOnly = await pictureClip("listOnly");
      const ref = (await storage.getClip("listOnly"))!.blob!;
      thumbnails.set("listOnly", { clipId: "listOnly", list: ref });
      let finished = false;
      void images.prewarm(() => [one, text, two, listOnly]).then(() => (finished = true));
      await runIdles(() => finished);
      for (const id of ["one", "two"]) {
        const stored = await storage.getClipThumbnails(id);
        expect([stored?.list?.mime, stored?.card?.mime]).toEqual(["image/png", "image/png"]);
      }
      // The list thumbnail it had is kept, not rendered again.
      expect((await storage.getClipThumbnails("listOnly"))?.list).toEqual(ref);
      expect(thumbnails.get("listOnly")?.card?.mime).toBe("image/png");
      expect(await storage.getClipThumbnails("text")).toBeNull();
    });

    it("takes another pass when asked again during one, and only one runs", async () => {
      const pool = [await pictureClip("one")];
      let finished = false;
      const first = images.prewarm(() => pool);
      void first.then(() => (finished = true));
      // Parked at the idle moment after its last clip, with the pass over the pool done.
      await runIdles(() => thumbnails.get("one")?.card !== undefined && idles.length === 1);
      pool.push(await pictureClip("late"));
      expect(images.prewarm(() => pool)).toBe(first);
      await runIdles(() => finished);
      expect(thumbnails.get("late")?.card).toBeDefined();
    });

    it("leaves a picture whose bytes cannot be read and goes on with the next", async () => {
      const broken = makeClip(group, "broken", {
        type: "image",
        text: "",
        blob: {
          id: "f".repeat(64),
          keyId: group.id,
          iv: "AAAAAAAAAAAAAAAA",
          bytes: 9,
          mime: "image/png",
        },
      });
      await storage.upsertClip(broken);
      const fine = await pictureClip("fine");
      let finished = false;
      void images.prewarm(() => [broken, fine]).then(() => (finished = true));
      await runIdles(() => finished);
      expect(thumbnails.has("broken")).toBe(false);
      // Only a view that shows the picture asks peers for it.
      expect(requested).toEqual([]);
      expect(thumbnails.get("fine")?.list).toBeDefined();
    });

    it("stops at the next clip once stopped", async () => {
      const clips = [await pictureClip("one"), await pictureClip("two")];
      let finished = false;
      void images.prewarm(() => clips).then(() => (finished = true));
      images.stopPrewarm();
      await runIdles(() => finished);
      expect(thumbnails.size).toBe(0);
    });
  });
});
