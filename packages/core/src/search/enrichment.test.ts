import { describe, expect, it, vi } from "vitest";
import type { Clip } from "../clip/types";
import { makeClip } from "../testing/fakes";
import { enrichClip, needsEnrichment, type EnrichmentProviders } from "./enrichment";

const NOW = "2026-05-10T00:00:00.000Z";
const DAY = 86_400_000;

const link = (url: string, fields: Partial<Clip> = {}) =>
  makeClip({ type: "link", text: url, title: "", ...fields });

function providers(): EnrichmentProviders & { fetched: string[] } {
  const fetched: string[] = [];
  return {
    fetched,
    fetchLinkPreview: async (url) => {
      fetched.push(url);
      return { url, title: "A page", description: null };
    },
    classifyText: async () => ({ labels: ["article"], confidence: 0.4 }),
  };
}

describe("enrichClip", () => {
  it("answers nothing for a sensitive clip and asks no provider", async () => {
    const given = providers();
    const ocrImage = vi.fn(async () => "secret");
    const clip = makeClip({ type: "image", text: "data:image/png;base64,AAAA", sensitive: true });
    expect(await enrichClip(clip, "data:image/png;base64,AAAA", { ...given, ocrImage })).toBe(null);
    expect(ocrImage).not.toHaveBeenCalled();
  });

  it.each([
    ["https://news.example.org/a", false],
    ["https://example.org/", false],
    ["https://badexample.org/", true],
    ["http://localhost/", false],
  ])("with example.org blocked, %s is fetched: %s", async (url, fetched) => {
    const given = providers();
    const record = await enrichClip(link(url), url, given, {
      linkPreviews: true,
      blockedPreviewDomains: ["example.org"],
      now: NOW,
    });
    expect(given.fetched).toEqual(fetched ? [url] : []);
    expect(record?.link?.title).toBe(fetched ? "A page" : undefined);
  });

  it.each([
    ["local-only", { meta: { localOnly: true } }],
    ["ephemeral", { ephemeral: true }],
  ])("never sends a %s link to the preview fetch", async (_name, fields) => {
    const given = providers();
    await enrichClip(link("https://example.com/", fields), "https://example.com/", given, {
      linkPreviews: true,
    });
    expect(given.fetched).toEqual([]);
  });

  it("builds the record: text and script of the picture, labels, link pictures as blobs", async () => {
    const stored: string[] = [];
    const picture = makeClip({ type: "image", text: "" });
    const record = await enrichClip(
      picture,
      "",
      {
        ocrImage: async () => "  INVOICE 4471  ",
        classifyText: async () => ({
          labels: ["finance", ""],
          confidence: 0.5,
          suggestedType: null,
          sourceLanguage: "en",
        }),
      },
      { image: { bytes: new Uint8Array([1]), mime: "image/png" }, now: NOW },
    );
    expect(record).toEqual({
      clipId: picture.id,
      ocrText: "INVOICE 4471",
      ocrScript: "Latin",
      sourceLanguage: "en",
      labels: ["finance"],
      classificationConfidence: 0.5,
      model: "all-MiniLM-L6-v2-onnx-int8",
      updatedAt: NOW,
    });
    const withPictures = await enrichClip(
      link("https://example.com/"),
      "https://example.com/",
      {
        fetchLinkPreview: async () => ({
          title: "T",
          image: { bytes: new Uint8Array([2]), mime: "image/png" },
          favicon: { bytes: new Uint8Array([3]), mime: "image/x-icon" },
        }),
      },
      {
        linkPreviews: true,
        storeLinkImage: async ({ mime }) => {
          if (mime === "image/x-icon") throw new Error("full");
          stored.push(mime);
          return { id: "b1", mime, bytes: 1 } as never;
        },
      },
    );
    expect(withPictures?.link).toEqual({
      title: "T",
      image: { id: "b1", mime: "image/png", bytes: 1 },
    });
    expect(stored).toEqual(["image/png"]);
  });

  it("ignores a classification under the threshold and its failures, but not recognition's", async () => {
    const text = makeClip({ text: "some words to classify here" });
    const weak = await enrichClip(text, "some words to classify here", {
      classifyText: async () => ({ labels: ["math"], confidence: 0.19, suggestedType: "code" }),
    });
    expect(weak).toBe(null);
    const failing = await enrichClip(
      text,
      "x",
      {
        classifyText: async () => Promise.reject(new Error("boom")),
        translateText: async () => ({ text: " Hallo ", sourceLanguage: "de" }),
      },
      { throwProviderErrors: true, targetLanguage: "en" },
    );
    expect(failing).toMatchObject({
      translatedText: "Hallo",
      sourceLanguage: "de",
      targetLanguage: "en",
    });
    await expect(
      enrichClip(
        makeClip({ type: "image" }),
        "",
        { ocrImage: () => Promise.reject(new Error("Unable to decode image: x")) },
        { throwProviderErrors: true, image: { bytes: new Uint8Array([1]), mime: "image/png" } },
      ),
    ).rejects.toThrow("Unable to decode image");
  });
});

describe("needsEnrichment", () => {
  const now = Date.parse(NOW);
  const marker = (daysAgo: number) => ({ updatedAt: new Date(now - daysAgo * DAY).toISOString() });
  it.each([
    ["link", null, false, true],
    ["link", marker(8), false, true],
    ["link", marker(7), false, true],
    ["link", marker(6), false, false],
    ["link", marker(6), true, true],
    ["link", { ...marker(30), link: { title: "x" } }, true, false],
    ["image", null, false, true],
    ["image", marker(400), false, false],
    ["text", marker(1), false, false],
  ] as const)("%s with %j (force %s): %s", (type, record, force, due) => {
    expect(needsEnrichment(type, record, now, force)).toBe(due);
  });
});
