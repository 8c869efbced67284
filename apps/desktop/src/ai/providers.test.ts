// The AI feature flags and the providers over a scripted shell: one shared fetch, a failed fetch
// not kept, nothing called for a feature the core does not offer, raw picture bodies.
import { afterEach, describe, expect, it } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { aiCapabilities, aiModelInfo, clearAiCapabilities } from "./capabilities";
import { aiProviders } from "./providers";

const ALL_OFF = { embeddings: false, classification: false, ocr: false, translation: false };
const INFO = { ...ALL_OFF, embeddings: true, classification: true, ocr: true, provider: "x" };

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.restore();
  shell = null;
  clearAiCapabilities();
});

describe("outside the app", () => {
  // Runs first: once a page has seen the shell, it counts as inside for good.
  it("offers nothing and answers null without a core to ask", async () => {
    expect(await aiCapabilities()).toEqual(ALL_OFF);
    expect(await aiProviders.classifyText("some text to label")).toBeNull();
    expect(
      await aiProviders.ocrImage({ bytes: new Uint8Array([1]), mime: "image/png" }),
    ).toBeNull();
    expect(await aiProviders.translateText("hola", "en")).toBeNull();
    expect(await aiProviders.fetchLinkPreview("https://example.org/")).toBeNull();
  });
});

describe("inside the app", () => {
  it("fetches the report once for every caller until it is cleared", async () => {
    shell = fakeShell({ ai_model_info: () => INFO });
    const [a, b] = await Promise.all([aiCapabilities(), aiCapabilities()]);
    expect(a).toEqual({ ...ALL_OFF, embeddings: true, classification: true, ocr: true });
    expect(b).toEqual(a);
    expect((await aiModelInfo()).provider).toBe("x");
    expect(shell.commands()).toEqual(["ai_model_info"]);
    clearAiCapabilities();
    await aiCapabilities();
    expect(shell.commands()).toEqual(["ai_model_info", "ai_model_info"]);
  });

  it("answers all off to those waiting on a failed fetch, and asks again next time", async () => {
    let fail = true;
    shell = fakeShell({
      ai_model_info: () => {
        if (fail) throw "Native bridge unavailable.";
        return INFO;
      },
    });
    expect(await Promise.all([aiCapabilities(), aiCapabilities()])).toEqual([ALL_OFF, ALL_OFF]);
    fail = false;
    expect((await aiCapabilities()).ocr).toBe(true);
    expect(shell.commands()).toEqual(["ai_model_info", "ai_model_info"]);
  });

  it("calls the core only for offered features: labels without provider, pictures as raw bytes", async () => {
    shell = fakeShell({
      ai_model_info: () => INFO,
      classify_text: () => ({
        labels: ["finance"],
        confidence: 0.5,
        suggestedType: null,
        suggestedTypeConfidence: null,
        sourceLanguage: "en",
        provider: "onnxruntime",
      }),
      ocr_image: () => "INVOICE 4471",
    });
    expect(await aiProviders.classifyText("An invoice with an amount due")).toEqual({
      labels: ["finance"],
      confidence: 0.5,
      suggestedType: null,
      suggestedTypeConfidence: null,
      sourceLanguage: "en",
    });
    const bytes = new Uint8Array([137, 80, 78, 71]);
    expect(await aiProviders.ocrImage({ bytes, mime: "image/png" })).toBe("INVOICE 4471");
    expect(shell.calls.find((call) => call.command === "ocr_image")?.bytes).toEqual(bytes);
    expect(await aiProviders.translateText("hola", "en")).toBeNull();
    expect(shell.commands()).not.toContain("translate_text");

    shell.handlers.classify_text = () => ({ labels: null, provider: "onnxruntime" });
    expect((await aiProviders.classifyText("short"))?.labels).toEqual([]);
    shell.handlers.classify_text = () => {
      throw "Embedding runtime was not initialized.";
    };
    await expect(aiProviders.classifyText("a text")).rejects.toThrow(
      "Embedding runtime was not initialized.",
    );
  });

  it("leaves classification and recognition uncalled while the core lacks their models", async () => {
    shell = fakeShell({ ai_model_info: () => ALL_OFF });
    expect(await aiProviders.classifyText("a text long enough to label")).toBeNull();
    expect(
      await aiProviders.ocrImage({ bytes: new Uint8Array([1]), mime: "image/png" }),
    ).toBeNull();
    expect(shell.commands()).toEqual(["ai_model_info"]);
  });
});
