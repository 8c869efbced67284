// The support-model installer: each operation a thin layer over the core's model commands, and
// `ensure`, which installs the catalogue row by row. Outside the desktop app every operation
// answers its fallback and calls nothing. Errors reach the caller as the core's own sentences,
// which `describeModelError` turns into what the user reads.
import {
  installReportProgress,
  LEGACY_EMBEDDING_VERSION,
  modelAssets,
  SUPPORT_MODEL_RELEASE,
  type InstallProgress,
  type ModelAsset,
  type ModelDownloadReport,
} from "@tarno/core/models";
import { isDesktopHost } from "../bridge";
import { invokeNative, listenNative } from "../errors/invokeNative";
import { aiModelInfo, clearAiCapabilities } from "./capabilities";

export type ModelGroup = "embeddings" | "ocr" | "llm";

export interface ModelInstallStatus {
  /** The models folder as the core shows it; "system" for models the system provides. */
  root: string;
  installed: boolean;
  installedFiles: number;
  requiredFiles: number;
  installedRelease: string | null;
}

export interface ModelDiskUsage {
  root: string;
  groups: Record<ModelGroup, number>;
}

export interface ModelFileStatus {
  relativePath: string;
  present: boolean;
  ok: boolean;
  bytes: number;
}

export type ModelRollbackStatus = Record<ModelGroup, boolean>;

export interface ModelInstaller {
  status(): Promise<ModelInstallStatus>;
  /** Installs what is missing and answers the final status; the first failure ends it. */
  ensure(onProgress?: (progress: InstallProgress) => void): Promise<ModelInstallStatus>;
  diskUsage(): Promise<ModelDiskUsage>;
  /** Checks every downloaded file of the catalogue against its digest. */
  verify(): Promise<ModelFileStatus[]>;
  remove(group: ModelGroup): Promise<void>;
  rollbackStatus(): Promise<ModelRollbackStatus>;
  /** Moves the group aside; false when there was nothing to move. */
  backup(group: ModelGroup): Promise<boolean>;
  rollback(group: ModelGroup): Promise<void>;
}

const OUTSIDE_STATUS: ModelInstallStatus = {
  root: "",
  installed: true,
  installedFiles: 8,
  requiredFiles: 8,
  installedRelease: SUPPORT_MODEL_RELEASE,
};
const OUTSIDE_USAGE: ModelDiskUsage = { root: "", groups: { embeddings: 0, ocr: 0, llm: 0 } };
const OUTSIDE_ROLLBACK: ModelRollbackStatus = { embeddings: false, ocr: false, llm: false };

const CHECKING: InstallProgress = {
  phase: "checking",
  label: "Checking local models",
  progress: 0.03,
};
const READY: InstallProgress = { phase: "ready", label: "AI models ready", progress: 1 };

// The callers show failures through describeModelError; the window's notice would say it twice.
const quiet = { announce: false };

async function installRow(asset: ModelAsset): Promise<void> {
  if ("contents" in asset) {
    const { relativePath, contents } = asset;
    await invokeNative("write_ai_model_file", { relativePath, contents }, null, quiet);
  } else {
    const { relativePath, url, sha256 } = asset;
    await invokeNative("download_ai_model_file", { relativePath, url, sha256 }, null, quiet);
  }
}

// A group moved or deleted changes what the core offers, whether or not the command succeeded.
async function changeGroup(
  command: "delete_ai_model_group" | "backup_ai_model_group" | "rollback_ai_model_group",
  group: ModelGroup,
  preview: unknown = null,
): Promise<unknown> {
  try {
    return await invokeNative<unknown>(command, { group }, preview, quiet);
  } finally {
    clearAiCapabilities();
  }
}

/** An installer over a catalogue; the page's own is `modelInstaller`. */
export function createModelInstaller(assets: readonly ModelAsset[]): ModelInstaller {
  const status = () =>
    invokeNative<ModelInstallStatus>("ai_model_install_status", {}, OUTSIDE_STATUS, quiet);

  return {
    status,
    async ensure(onProgress = () => undefined) {
      if (!isDesktopHost()) {
        onProgress(READY);
        return status();
      }
      onProgress(CHECKING);
      const before = await status();
      if (before.installed && before.installedRelease === SUPPORT_MODEL_RELEASE) {
        onProgress(READY);
        return before;
      }
      // Rows run one at a time, so every report belongs to the row that is running.
      let row = 0;
      const stop = listenNative<ModelDownloadReport>("ai-model://progress", (report) => {
        onProgress(installReportProgress(row, assets.length, assets[row]!.label, report));
      });
      try {
        for (const [index, asset] of assets.entries()) {
          row = index;
          onProgress({ phase: "downloading", label: asset.label, progress: index / assets.length });
          await installRow(asset);
        }
      } finally {
        stop();
        // What the core offers may have changed with the files; the page asks it afresh.
        clearAiCapabilities();
      }
      const after = await status();
      onProgress(READY);
      return after;
    },
    diskUsage: () => invokeNative("ai_model_disk_usage", {}, OUTSIDE_USAGE, quiet),
    verify: () =>
      invokeNative<ModelFileStatus[]>(
        "verify_ai_models",
        {
          files: assets.flatMap((asset) =>
            "sha256" in asset ? [{ relativePath: asset.relativePath, sha256: asset.sha256 }] : [],
          ),
        },
        [],
        quiet,
      ),
    remove: (group) => changeGroup("delete_ai_model_group", group).then(() => undefined),
    rollbackStatus: () => invokeNative("ai_model_rollback_status", {}, OUTSIDE_ROLLBACK, quiet),
    backup: async (group) => (await changeGroup("backup_ai_model_group", group, false)) === true,
    rollback: (group) => changeGroup("rollback_ai_model_group", group).then(() => undefined),
  };
}

export const modelInstaller: ModelInstaller = createModelInstaller(modelAssets);

/**
 * The embedding model version the semantic index expects: the system's model revision when the
 * system provides the models, else the installed release, else the legacy label.
 */
export async function expectedEmbeddingVersion(
  installer: Pick<ModelInstaller, "status"> = modelInstaller,
): Promise<string> {
  const status = await installer.status();
  if (status.root === "system") {
    const version = (await aiModelInfo()).embeddingVersion;
    if (typeof version === "string") return version;
  }
  return status.installedRelease ?? LEGACY_EMBEDDING_VERSION;
}
