// One clip's enrichment for search, over the in-memory storage: what runs, what is saved, and
// that the saved text reaches the clip's full-text row.
import { describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey } from "@tarno/core/crypto";
import type { ClipAiEnrichment } from "@tarno/core/records";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { makeClip } from "../storage/testing/fixtures";
import { enrichForSearch, type EnrichForSearchDeps } from "./enrichForSearch";

const group = generateGroupKey();
const NOW = new Date("2026-05-10T00:00:00.000Z");

async function setUp(
  settings: Record<string, unknown> = {},
  result: ClipAiEnrichment | null = null,
) {
  const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  const build = vi.fn(
    async (clip: Clip, _text: string, providers: EnrichForSearchDeps["providers"], options) => {
      if (options.image && providers.ocrImage)
        await providers.ocrImage(options.image.bytes, "image/png");
      return result ? { ...result, clipId: clip.id } : null;
    },
  ) satisfies EnrichForSearchDeps["build"];
  const deps: EnrichForSearchDeps = {
    build,
    providers: {
      ocrImage: async () => "",
      classifyText: async () => null,
      translateText: async () => null,
      fetchLinkPreview: async () => null,
    },
    settings: () => settings,
    storage,
    imageBytes: async () => ({ bytes: new Uint8Array([1, 2]), mime: "image/png" }),
    plaintext: async (clip) => storage.clipPlaintext(clip),
    now: () => NOW,
    language: () => "de-AT",
  };
  return { storage, build, deps };
}

describe("enrichForSearch", () => {
  it("saves the result, whose text reaches the full-text row", async () => {
    const { storage, build, deps } = await setUp(
      {},
      {
        clipId: "",
        ocrText: "Invoice 4711",
        labels: ["receipt"],
        model: "ocr",
        updatedAt: NOW.toISOString(),
      },
    );
    const picture = makeClip(group, "p1", { type: "image", title: "Scan", text: "" });
    await storage.upsertClip(picture);
    await enrichForSearch(picture, deps);
    expect(build.mock.calls[0]![3]).toMatchObject({ targetLanguage: "de", linkPreviews: true });
    expect(storage.fullTextRow("p1")!.preview).toContain("Invoice 4711 receipt");
    // A picture with an enrichment row is not run again.
    await enrichForSearch(picture, deps);
    expect(build).toHaveBeenCalledTimes(1);
  });

  it("marks a picture whose recognition found nothing, unless recognition is off", async () => {
    const picture = makeClip(group, "p2", { type: "image", text: "" });
    const on = await setUp();
    await on.storage.upsertClip(picture);
    await enrichForSearch(picture, on.deps);
    expect(await on.storage.getClipAiEnrichment("p2")).toMatchObject({ model: "ocr:empty" });
    const off = await setUp({ aiOcrEnabled: false });
    await enrichForSearch(picture, off.deps);
    expect(off.build.mock.calls[0]![2].ocrImage).toBeUndefined();
    expect(await off.storage.getClipAiEnrichment("p2")).toBeNull();
  });

  it("marks a link without a preview and tries it again only after 7 days", async () => {
    const link = makeClip(group, "l1", { type: "link", text: "https://example.com" });
    const { storage, build, deps } = await setUp();
    await storage.upsertClip(link);
    await enrichForSearch(link, deps);
    expect(await storage.getClipAiEnrichment("l1")).toMatchObject({ model: "link:none" });
    await enrichForSearch(link, deps);
    expect(build).toHaveBeenCalledTimes(1);
    await storage.saveClipAiEnrichment({
      clipId: "l1",
      labels: [],
      model: "link:none",
      updatedAt: "2026-05-03T00:00:00.000Z",
    });
    await enrichForSearch(link, deps);
    expect(build).toHaveBeenCalledTimes(2);
  });

  it("leaves sensitive clips alone and passes only the allowed providers", async () => {
    const { build, deps } = await setUp({
      aiClassificationEnabled: false,
      aiTranslationEnabled: false,
      richLinkPreviews: false,
    });
    await enrichForSearch(makeClip(group, "s1", { sensitive: true }), deps);
    expect(build).not.toHaveBeenCalled();
    await enrichForSearch(makeClip(group, "t1", { text: "Guten Tag" }), deps);
    const [, text, providers, options] = build.mock.calls[0]!;
    expect(text).toBe("Guten Tag");
    expect(Object.keys(providers)).toEqual(["fetchLinkPreview"]);
    expect(options.linkPreviews).toBe(false);
  });
});
