// The models view's services in a window's page: the model installer, the AI status report, the
// language-model client and the clip store's semantic index and AI jobs.
import { aiModelInfo, clearAiCapabilities } from "../../ai/capabilities";
import { modelInstaller } from "../../ai/modelInstaller";
import * as llm from "../../llm/transformModel";
import { pageClipRepo } from "../../store/pageStore";
import type { ModelsSettingsServices } from "./ModelsSettings";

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
      return pageClipRepo();
    },
  };
  return shared;
}
