// The support models the system installs: eight rows in install order (the release manifest
// first, so a half-finished install reads as not installed), their sources and digests from the
// pinned table, and how a running install reports its progress.
import { pinnedModelFiles, type PinnedModelFile } from "./pinnedModels";

/** The release text of the support models; an installation is current when its manifest names it. */
export const SUPPORT_MODEL_RELEASE = "2026.07-support-1";
/** The pinned revision of the embedding model on the model host. */
export const EMBEDDING_MODEL_REVISION = "751bff37182d3f1213fa05d7196b954e230abad9";
/** The embedding model version of an installation that recorded no release. */
export const LEGACY_EMBEDDING_VERSION = `legacy:${SUPPORT_MODEL_RELEASE}`;

/** A file the pages write themselves. */
export interface WrittenModelAsset {
  label: string;
  relativePath: string;
  contents: string;
}

/** A file the core downloads and checks against its digest. */
export interface DownloadedModelAsset {
  label: string;
  relativePath: string;
  /** Below the build's model source; the core resolves it. */
  url: string;
  sha256: string;
  bytes: number;
}

export type ModelAsset = WrittenModelAsset | DownloadedModelAsset;

export interface OcrLanguage {
  code: string;
  label: string;
  installed: boolean;
  scripts: readonly string[];
}

/** The languages the fallback text-recognition engine reads. */
export const FALLBACK_OCR_LANGUAGES: readonly OcrLanguage[] = [
  { code: "eng", label: "English", installed: true, scripts: ["Latin"] },
];

/** The OCR manifest; the core only counts that it is there. */
export const OCR_MODEL_MANIFEST = {
  id: "tesseract-ocr/tessdata_fast",
  assetId: "fallback-text-detection-recognition",
  kind: "ocr",
  provider: "fallback-engine",
  packaging: "downloaded",
  runtime: "fallback-engine",
  languages: ["eng"],
  files: { detection: "text-detection.model", recognition: "text-recognition.model" },
} as const;

function pinned(label: string, relativePath: string): DownloadedModelAsset {
  const file: PinnedModelFile | undefined = pinnedModelFiles.find(
    (row) => row.relativePath === relativePath,
  );
  if (!file) throw new Error(`${relativePath} is missing from the pinned model table`);
  return { label, relativePath, url: file.url, sha256: file.sha256, bytes: file.bytes };
}

/** The eight rows in install order, the release manifest stamped with `installedAt`. */
export function supportModelAssets(installedAt: string): readonly ModelAsset[] {
  const embedding = "embeddings/all-MiniLM-L6-v2";
  return [
    {
      label: "Release manifest",
      relativePath: "embeddings/release.json",
      contents: JSON.stringify({ release: SUPPORT_MODEL_RELEASE, installedAt }),
    },
    pinned("Embedding model", `${embedding}/model_quantized.onnx`),
    pinned("Tokenizer", `${embedding}/tokenizer.json`),
    pinned("Tokenizer config", `${embedding}/tokenizer_config.json`),
    pinned("Special tokens", `${embedding}/special_tokens_map.json`),
    pinned("OCR text detection", "ocr/fallback/text-detection.model"),
    pinned("OCR text recognition", "ocr/fallback/text-recognition.model"),
    {
      label: "OCR manifest",
      relativePath: "ocr/fallback/model.json",
      contents: JSON.stringify(OCR_MODEL_MANIFEST),
    },
  ];
}

/** The catalogue of this page script: its install time is taken once, when the script loads. */
export const modelAssets: readonly ModelAsset[] = supportModelAssets(new Date().toISOString());

/** What the catalogue downloads, in bytes. */
export const modelCatalogueBytes = modelAssets.reduce(
  (sum, asset) => sum + ("bytes" in asset ? asset.bytes : 0),
  0,
);

/** What an install reports while it works; `progress` runs from 0 to 1. */
export interface InstallProgress {
  phase: "checking" | "downloading" | "installing" | "ready";
  label: string;
  progress: number;
}

/** A download report of the core for the file being installed. */
export interface ModelDownloadReport {
  received: number;
  total: number;
  verifying: boolean;
}

/** Where row `index` of `count` stands after a report of its download. */
export function installReportProgress(
  index: number,
  count: number,
  label: string,
  report: ModelDownloadReport,
): InstallProgress {
  if (report.verifying) {
    return {
      phase: "installing",
      label,
      progress: Math.min(0.98, index / count + 0.95 / count),
    };
  }
  const fraction = report.total === 0 ? 0.5 : report.received / report.total;
  return {
    phase: "downloading",
    label,
    progress: Math.min(0.95, index / count + fraction / count),
  };
}
