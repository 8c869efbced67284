import { describe, expect, it } from "vitest";
import { makeClip, testGroup, testSealer } from "../testing/fakes";
import {
  cardKindOf,
  toClipCard,
  toTrashCard,
  withNearDuplicateCounts,
  type CardContext,
  type ClipEnrichment,
} from "./card";
import { relativeTime } from "./relative-time";

const NOW = new Date("2025-01-02T00:00:00.000Z");

const ctx = (fields: Partial<CardContext> = {}): CardContext => ({
  sealer: testSealer,
  group: testGroup,
  concealSecretsByDefault: true,
  devicePlatforms: new Map(),
  platform: "linux",
  now: NOW,
  ...fields,
});

const enrichment: ClipEnrichment = {
  clipId: "x",
  ocrText: "seen text",
  translatedText: "traduit",
  labels: [],
  link: { siteName: "www.Example News" },
};

describe("relativeTime", () => {
  const ago = (minutes: number) => new Date(NOW.getTime() - minutes * 60_000).toISOString();
  it.each([
    [-5, "now"],
    [0, "now"],
    [0.9, "now"],
    [5, "5m"],
    [59, "59m"],
    [60, "1h"],
    [61, "1h 1m"],
    [85, "1h 25m"],
    [119, "1h 59m"],
    [120, "2h"],
    [121, "2h"],
    [1439, "23h"],
    [1440, "1d"],
    [3 * 1440 + 100, "3d"],
  ])("%s minutes ago reads %s", (minutes, text) => {
    expect(relativeTime(ago(minutes), NOW)).toBe(text);
  });
});

describe("card kinds", () => {
  it.each([
    ["tracking", "text"],
    ["password", "secret"],
    ["link", "link"],
    ["nonsense", "text"],
  ])("%s → %s", (type, kind) => {
    expect(cardKindOf(type)).toBe(kind);
  });

  it("makes text and code templates, unless concealed", () => {
    expect(toClipCard(makeClip({ text: "Hi {{ name }}" }), ctx()).kind).toBe("template");
    expect(
      toClipCard(makeClip({ type: "code", text: "x", meta: { snippet: {} } }), ctx()).kind,
    ).toBe("template");
    expect(toClipCard(makeClip({ type: "code", text: "{{x}}" }), ctx()).kind).toBe("code");
    expect(toClipCard(makeClip({ text: "Hi {{name}}", sensitive: true }), ctx()).kind).toBe("text");
    expect(toClipCard(makeClip({ text: "{{ 1bad }}" }), ctx()).kind).toBe("text");
  });
});

describe("concealed and revealed secrets", () => {
  const secret = makeClip({
    type: "password",
    text: "hunter2-is-my-password-and-it-is-quite-long-really\nline two",
    sensitive: true,
    title: "Concealed",
    preview: "",
    meta: { sensitiveReason: "credential" },
  });

  it("shows bullets, no body and no enrichment while concealed", () => {
    const card = toClipCard(secret, ctx(), enrichment);
    expect(card).toMatchObject({
      kind: "secret",
      concealed: true,
      preview: "••••••••••••",
      title: "Concealed",
      meta: "Concealed · secret",
    });
    expect(card.body).toBeUndefined();
    expect(card.ocrText).toBeUndefined();
    expect(card.translatedText).toBeUndefined();
    expect(card.link).toBeUndefined();
  });

  it("shows the first line as title when concealing is off", () => {
    const card = toClipCard(secret, ctx({ concealSecretsByDefault: false }), enrichment);
    expect(card.concealed).toBe(false);
    expect(card.title).toBe("hunter2-is-my-password-and-it-is-quite-long-rea…");
    expect(card.title).toHaveLength(48);
    expect(card.preview).toBe(card.title);
    expect(card.body).toBe("hunter2-is-my-password-and-it-is-quite-long-really\nline two");
    expect(card.ocrText).toBe("seen text");
  });

  it("keeps a sensitive text clip's kind when concealed", () => {
    expect(toClipCard(makeClip({ type: "text", sensitive: true }), ctx()).kind).toBe("text");
  });
});

describe("card fields", () => {
  it("describes each type in one line", () => {
    const line = (fields: Parameters<typeof makeClip>[0]) =>
      toClipCard(makeClip(fields), ctx()).meta;
    expect(line({ type: "code", text: "x = 1", meta: { language: "Python" } })).toBe(
      "Python · 5 chars",
    );
    expect(line({ type: "code", text: "x" })).toBe("Code · 1 chars");
    expect(line({ type: "color", text: "#abc", meta: { colorHex: "#aabbcc" } })).toBe(
      "#AABBCC · color",
    );
    expect(line({ type: "color", text: "#abc", title: "Sky" })).toBe("Sky · color");
    expect(line({ type: "link", text: "https://a.io", meta: { domain: "a.io" } })).toBe("a.io");
    expect(line({ type: "link", text: "https://a.io" })).toBe("Link");
    expect(line({ type: "image", text: "", meta: { dimensions: "10 x 20" } })).toBe(
      "Image · 10×20",
    );
    expect(line({ type: "file", text: "/a", meta: { mime: "text/uri-list" } })).toBe(
      "text/uri-list",
    );
    expect(line({ type: "file", text: "/a" })).toBe("File");
    expect(line({ type: "text", text: "hello" })).toBe("5 characters");
    expect(line({ type: "text", text: "h" })).toBe("1 characters");
  });

  it("fills link details from the meta, else from the link preview", () => {
    const card = toClipCard(
      makeClip({ type: "link", text: "https://news.example", meta: {} }),
      ctx(),
      enrichment,
    );
    expect(card).toMatchObject({ domain: "www.Example News", faviconLabel: "E" });
    const own = toClipCard(
      makeClip({ type: "link", text: "https://x", meta: { domain: "www.zed.io" } }),
      ctx(),
    );
    expect(own).toMatchObject({ domain: "www.zed.io", faviconLabel: "Z" });
    expect(toClipCard(makeClip({ type: "text" }), ctx(), enrichment).faviconLabel).toBeUndefined();
  });

  it("shows a file card's first path and leaves empty optional fields out", () => {
    const card = toClipCard(
      makeClip({ type: "file", text: "/home/me/a.txt\n/home/me/b.txt", meta: { sourceApp: "" } }),
      ctx(),
      enrichment,
    );
    expect(card.filePath).toBe("/home/me/a.txt");
    expect("sourceApp" in card).toBe(false);
    expect("labels" in card).toBe(false);
    expect("expiresAt" in card).toBe(false);
  });

  it("falls back to the preview when the text cannot be unsealed", () => {
    const card = toClipCard(
      makeClip({ text: "body", preview: "the preview" }),
      ctx({ group: { id: "other", key: "" } }),
    );
    expect(card.body).toBe("the preview");
    expect(card.charCount).toBe(11);
  });

  it("uses the recency time and the pinned flag twice", () => {
    const card = toClipCard(
      makeClip({ pinned: true, meta: { lastCopiedAt: "2025-01-01T23:00:00.000Z" } }),
      ctx(),
    );
    expect(card).toMatchObject({
      copiedAt: "2025-01-01T23:00:00.000Z",
      relativeTime: "1h",
      pinned: true,
      favorite: true,
    });
  });
});

describe("source platform", () => {
  it.each([
    [{ sourceDevice: "Pixel", sourceApp: "notepad.exe" }, "android"],
    [{ sourceDevice: "Unknown PC", sourceApp: "notepad.exe" }, "windows"],
    [{ sourceApp: "NOTEPAD.EXE" }, "windows"],
    [{ sourceApp: "com.whatsapp.android" }, "android"],
    [{ sourceApp: "org.gnome.TextEditor" }, "linux"],
    [{ sourceApp: "gedit" }, "linux"],
    [{}, "linux"],
  ])("%j → %s", (meta, source) => {
    const devices = new Map([["Pixel", "android" as const]]);
    expect(toClipCard(makeClip({ meta }), ctx({ devicePlatforms: devices })).source).toBe(source);
  });
});

describe("Trash cards and near duplicates", () => {
  it("builds a reduced card without body or enrichment", () => {
    const { content: _c, ...summary } = makeClip({
      text: "{{x}}",
      preview: "{{x}}",
      deletedAt: "2025-01-01T00:00:00.000Z",
    });
    const card = toTrashCard(summary, ctx());
    expect(card).toMatchObject({
      kind: "text",
      preview: "{{x}}",
      meta: "5 characters",
      charCount: 5,
      deletedAt: "2025-01-01T00:00:00.000Z",
    });
    expect(card.body).toBeUndefined();
    const { content: _s, ...secret } = makeClip({ type: "password", sensitive: true, preview: "" });
    expect(toTrashCard(secret, ctx()).preview).toBe("••••••••••••");
  });

  it("sets counts and removes them at 0", () => {
    const a = toClipCard(makeClip({ id: "a" }), ctx());
    const b = { ...toClipCard(makeClip({ id: "b" }), ctx()), nearDuplicateCount: 3 };
    const [a2, b2] = withNearDuplicateCounts([a, b], new Map([["a", 2]]));
    expect(a2?.nearDuplicateCount).toBe(2);
    expect(b2 && "nearDuplicateCount" in b2).toBe(false);
    expect(withNearDuplicateCounts([a], new Map())[0]).toBe(a);
  });
});
