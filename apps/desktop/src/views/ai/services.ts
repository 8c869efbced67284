// The models view's services in a window's page: the model installer, the AI status report, the
// language-model client and the clip store's semantic index and AI jobs.
import { aiModelInfo, clearAiCapabilities } from "../../ai/capabilities";
import { modelInstaller } from "../../ai/modelInstaller";
import * as llm from "../../llm/transformModel";
import { pageClipRepo } from "../../store/pageStore";
import type { IndexAndJobs, ModelsSettingsServices } from "./ModelsSettings";

const INDEX_OPERATIONS = [
  "getSemanticIndex",
  "subscribeSemanticIndex",
  "refreshSemanticIndex",
  "backfillEmbeddings",
  "cancelBackfill",
  "resumeBackfill",
  "reindexSemanticSearch",
  "invalidateSemanticIndex",
  "getAiJobs",
  "subscribeAiJobs",
  "retryAiJob",
] as const;

const bound = new WeakMap<object, IndexAndJobs>();

/** The page's clip store when it keeps a semantic index and AI jobs, bound to it once. */
function pageIndex(): IndexAndJobs | null {
  const repo = pageClipRepo() as unknown as Record<string, unknown> | null;
  if (!repo || INDEX_OPERATIONS.some((name) => typeof repo[name] !== "function")) return null;
  let ops = bound.get(repo);
  if (!ops) {
    ops = Object.fromEntries(
      INDEX_OPERATIONS.map((name) => [
        name,
        (repo[name] as (...args: unknown[]) => unknown).bind(repo),
      ]),
    ) as unknown as IndexAndJobs;
    bound.set(repo, ops);
  }
  return ops;
}

let shared: ModelsSettingsServices | null = null;

export function modelsSettingsServices(): ModelsSettingsServices {
  shared ??= {
    installer: modelInstaller,
    outsideDiskUsage: { root: "", groups: { embeddings: 0, ocr: 0, llm: 0 } },
    aiModelInfo,
    resetAiModelInfo: clearAiCapabilities,
    llm,
    // The clip store may open after the first call.
    get index() {
      return pageIndex();
    },
  };
  return shared;
}
