// The models settings view for the language-model test page, over the same fake core: the
// installer's, the status report's and the language model's commands answer from the address's
// parameters, and the semantic index and job list are a fixed snapshot.
import type { FakeShell } from "../fakeShell";
import * as llm from "../../llm/transformModel";
import { aiModelInfo, clearAiCapabilities } from "../../ai/capabilities";
import { modelInstaller } from "../../ai/modelInstaller";
import type { AiJob } from "../../store/aiJobs";
import type { SemanticIndexState } from "../../store/semanticIndex";
import { ModelsSettings, type IndexAndJobs } from "../../views/ai/ModelsSettings";

const ROOT = "/home/u/.local/share/com.tarno.desktop/models";
const GB = 1_000_000_000;

const PRESETS = [
  ["lite", "Lite", "Fast answers on any computer", "135M", 0.1 * GB, 0.4 * GB],
  ["balanced", "Balanced", "Better writing, still quick", "1.5B", 1.1 * GB, 2.5 * GB],
  ["quality", "Quality", "The most careful answers", "3B", 2.0 * GB, 4.5 * GB],
] as const;

export function renderModelsView(shell: FakeShell, params: URLSearchParams) {
  const rollback = (params.get("rollback") ?? "").split(",");
  const llmInstalled = params.get("status") !== "needs-download";
  Object.assign(shell.handlers, {
    ai_model_install_status: () => ({
      root: ROOT,
      installed: true,
      installedFiles: 8,
      requiredFiles: 8,
      installedRelease: params.get("release") ?? "2026.07-support-1",
    }),
    ai_model_disk_usage: () => ({
      root: ROOT,
      groups: { embeddings: 23_700_000, ocr: 12_200_000, llm: llmInstalled ? 0.1 * GB : 0 },
    }),
    ai_model_rollback_status: () => ({
      embeddings: rollback.includes("embeddings"),
      ocr: rollback.includes("ocr"),
      llm: rollback.includes("llm"),
    }),
    ai_model_info: () => ({
      embeddings: true,
      classification: true,
      ocr: true,
      ocrModel: "system-tesseract",
      ocrLanguages: ["eng"],
      embeddingLastUse: null,
      ocrLastUse: null,
      translation: false,
    }),
    verify_ai_models: (call: { args?: unknown }) => {
      const args = (call.args ?? {}) as Record<string, unknown>;
      const files = (Object.values(args).find(Array.isArray) ?? []) as { relativePath: string }[];
      return files.map((f) => ({
        relativePath: f.relativePath,
        present: true,
        ok: true,
        bytes: 1,
      }));
    },
    llm_verify_model: () => ({
      relativePath: "llm/SmolLM2-135M-Instruct.Q4_1.gguf",
      present: true,
      ok: params.get("llmOk") !== "0",
      bytes: 0.1 * GB,
    }),
    llm_models: () => ({
      selected: "lite",
      models: PRESETS.map(([id, label, detail, parameters, bytes, ram]) => ({
        id,
        label,
        detail,
        parameters,
        bytes,
        estimatedRamBytes: ram,
        license: "Apache-2.0",
        installed: id === "lite" && llmInstalled,
      })),
      downloadStatus: { active: false, received: 0, total: 0, verifying: false },
    }),
    llm_hardware_profile: () => ({
      memoryBytes: Number(params.get("mem") ?? 8) * GB,
      gpus: [],
      accelerationAvailable: false,
      backend: "CPU",
    }),
  });
  const index: IndexAndJobs = {
    getSemanticIndex: () => SNAPSHOT,
    subscribeSemanticIndex: () => () => undefined,
    refreshSemanticIndex: async () => undefined,
    backfillEmbeddings: async () => undefined,
    cancelBackfill: () => undefined,
    resumeBackfill: async () => undefined,
    reindexSemanticSearch: async () => undefined,
    invalidateSemanticIndex: async () => undefined,
    getAiJobs: () => JOBS,
    subscribeAiJobs: () => () => undefined,
    retryAiJob: () => undefined,
  };
  return (
    <ModelsSettings
      services={{
        installer: modelInstaller,
        outsideDiskUsage: { root: "", groups: { embeddings: 0, ocr: 0, llm: 0 } },
        aiModelInfo,
        resetAiModelInfo: clearAiCapabilities,
        llm,
        index,
      }}
      settings={{ aiTransformsEnabled: true }}
    />
  );
}

const SNAPSHOT: SemanticIndexState = {
  phase: "complete",
  indexed: 1240,
  indexable: 1240,
  bytes: 1240 * 1584,
  versionMismatch: false,
  mismatch: null,
  failure: null,
};
const JOBS: readonly AiJob[] = [
  { clipId: "0f3c9a12-7d", state: "failed", attempt: 1, failure: "model-missing" },
];
