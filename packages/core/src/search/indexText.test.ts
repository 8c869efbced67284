import { describe, expect, it } from "vitest";
import type { ClipMeta } from "../clip/types";
import { aiTextOf, embeddingPassageOf, searchWordsOf, snippetWordsOf } from "./indexText";

const clip = (type: string, meta: ClipMeta = {}) => ({ type, meta }) as never;

describe("the texts a clip is indexed under", () => {
  it.each([
    ["text", {}, ""],
    ["color", { colorHex: "#FF0000" }, "color colour hex rgb rgba swatch #FF0000"],
    ["code", { language: "Rust" }, "code snippet script command developer programming Rust"],
    [
      "password",
      { sensitiveReason: "temporary-password" },
      "password secret credential credentials login concealed sensitive temporary password " +
        "temp password reset password one time password otp",
    ],
    ["mystery", {}, ""],
  ])("gives a %s clip its words", (type, meta, words) => {
    expect(searchWordsOf(clip(type, meta as ClipMeta))).toBe(words);
  });

  it("adds snippet words once, ignoring case, after the fixed phrase", () => {
    const meta = {
      snippet: { folder: " Mail  replies ", abbreviation: "MAIL REPLIES", aliases: ["ty", ""] },
    };
    expect(searchWordsOf(clip("text", meta))).toBe(
      "snippet template text expansion placeholder placeholders fill in variable reusable " +
        "canned response Mail replies ty",
    );
    expect(snippetWordsOf(clip("text", meta))).toBe("Mail  replies MAIL REPLIES ty");
  });

  it("joins what enrichment learned and leaves it out of a sensitive clip's passage", () => {
    const ai = aiTextOf({
      clipId: "a",
      ocrText: "Invoice 42",
      translatedText: " ",
      sourceLanguage: "de",
      labels: ["finance", { label: "bill" }, 3],
      intent: "pay",
      link: { title: "Shop", siteName: "shop.example" },
      model: "m",
      updatedAt: "",
    });
    expect(ai).toBe("Invoice 42 de finance bill pay Shop shop.example");
    const base = { type: "image", title: "Scan", preview: "scan.png", meta: {} } as const;
    expect(embeddingPassageOf({ ...base, sensitive: false }, ai)).toBe(
      `image Scan scan.png image photo picture screenshot ${ai}`,
    );
    expect(embeddingPassageOf({ ...base, sensitive: true }, ai)).toBe(
      "image Scan  image photo picture screenshot",
    );
  });
});
