// The support-model catalogue, install progress and the wording of model errors.
import { describe, expect, it } from "vitest";
import {
  describeModelError,
  installReportProgress,
  MODEL_ERROR_DEFAULT,
  modelAssets,
  modelCatalogueBytes,
  pinnedModelFiles,
  supportModelAssets,
} from "./index";

describe("modelAssets", () => {
  it("lists the eight support files in install order, the release manifest first", () => {
    expect(modelAssets.map((asset) => [asset.label, asset.relativePath])).toEqual([
      ["Release manifest", "embeddings/release.json"],
      ["Embedding model", "embeddings/all-MiniLM-L6-v2/model_quantized.onnx"],
      ["Tokenizer", "embeddings/all-MiniLM-L6-v2/tokenizer.json"],
      ["Tokenizer config", "embeddings/all-MiniLM-L6-v2/tokenizer_config.json"],
      ["Special tokens", "embeddings/all-MiniLM-L6-v2/special_tokens_map.json"],
      ["OCR text detection", "ocr/fallback/text-detection.model"],
      ["OCR text recognition", "ocr/fallback/text-recognition.model"],
      ["OCR manifest", "ocr/fallback/model.json"],
    ]);
    const support = pinnedModelFiles.filter((file) => !file.relativePath.startsWith("llm/"));
    expect(modelCatalogueBytes).toBe(support.reduce((sum, file) => sum + file.bytes, 0));
    for (const asset of modelAssets) {
      if ("sha256" in asset) expect(asset.sha256).toMatch(/^[0-9a-f]{64}$/);
    }
  });

  it("stamps the release manifest with the release and the given install time", () => {
    const [manifest] = supportModelAssets("2026-07-01T10:00:00.000Z");
    expect(manifest && "contents" in manifest && JSON.parse(manifest.contents)).toEqual({
      release: "2026.07-support-1",
      installedAt: "2026-07-01T10:00:00.000Z",
    });
  });
});

describe("installReportProgress", () => {
  it.each([
    ["half received", { received: 50, total: 100, verifying: false }, "downloading", 2.5 / 8],
    ["of unknown size", { received: 7, total: 0, verifying: false }, "downloading", 2.5 / 8],
    ["verifying", { received: 0, total: 0, verifying: true }, "installing", 2.95 / 8],
    ["last row, all received", { received: 9, total: 9, verifying: false }, "downloading", 0.95],
  ])("places a row %s", (_, report, phase, progress) => {
    const index = progress === 0.95 ? 7 : 2;
    const result = installReportProgress(index, 8, "Tokenizer", report);
    expect(result.phase).toBe(phase);
    expect(result.progress).toBeCloseTo(progress, 12);
  });

  it("never reports more than 0.98 while verifying", () => {
    const report = { received: 0, total: 0, verifying: true };
    expect(installReportProgress(7, 8, "OCR manifest", report).progress).toBe(0.98);
  });
});

describe("describeModelError", () => {
  const space =
    "There isn’t enough free disk space for this model. Free some space, then try again.";
  const reach = "Couldn’t reach the download server. Check your connection and try again.";
  const save =
    "Tarno couldn’t save the model on this computer. Check there is free disk space, then try again.";
  const digest =
    "The downloaded file wasn’t the one Tarno expected, so nothing was installed. Try again.";
  it.each<[unknown, string]>([
    ["", MODEL_ERROR_DEFAULT],
    [null, MODEL_ERROR_DEFAULT],
    ["Unable to write /home/u/m/x.part: No space left on device (os error 28)", space],
    ["write failed (os error 112)", space],
    ["Unable to reach the download host: Connection refused", reach],
    ["request Timed out after 30 s", reach],
    [
      "The download was interrupted: stalled",
      "The download was interrupted. Try again to pick up where it stopped.",
    ],
    [
      "The download host returned 503 Service Unavailable.",
      "The download server isn’t answering right now (error 503). Try again later.",
    ],
    ["x.onnx failed its checksum (expected abc, got def).", digest],
    ["SHA-256 did not match", digest],
    ["Unable to write /home/u/m/x.part: Permission denied", save],
    ["C:\\Users\\u\\models\\x.part: Access is denied.", save],
    ["write failed (os error 13)", save],
    [
      new Error("No model download source is set for this build."),
      "No model download source is set for this build.",
    ],
    [{ message: "Model file is damaged." }, "Model file is damaged."],
    ["model file is damaged.", MODEL_ERROR_DEFAULT],
    [`M${"a".repeat(199)}`, `M${"a".repeat(199)}`],
    [`M${"a".repeat(200)}`, MODEL_ERROR_DEFAULT],
    ["See https://example.org/help", MODEL_ERROR_DEFAULT],
    ["Missing file /home/u/models/x", MODEL_ERROR_DEFAULT],
    ["Missing file D:\\models\\x", MODEL_ERROR_DEFAULT],
  ])("%j → %s", (error, sentence) => {
    expect(describeModelError(error)).toBe(sentence);
  });

  it("gives the caller's own default", () => {
    expect(describeModelError(undefined, "Couldn’t finish that. Try again.")).toBe(
      "Couldn’t finish that. Try again.",
    );
  });
});
