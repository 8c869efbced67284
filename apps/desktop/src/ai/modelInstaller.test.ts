// The model installer over a scripted shell: what `ensure` asks of the core and reports, the
// fallbacks outside the app, and the embedding version the semantic index expects.
import { afterEach, describe, expect, it } from "vitest";
import {
  describeModelError,
  modelAssets,
  SUPPORT_MODEL_RELEASE,
  type InstallProgress,
} from "@tarno/core/models";
import { fakeShell, type FakeShell, type RecordedCall } from "../test/fakeShell";
import { clearAiCapabilities } from "./capabilities";
import { expectedEmbeddingVersion, modelInstaller } from "./modelInstaller";

const INSTALLED = {
  root: "/home/u/.local/share/com.tarno.desktop/models",
  installed: true,
  installedFiles: 8,
  requiredFiles: 8,
  installedRelease: SUPPORT_MODEL_RELEASE,
};

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.restore();
  shell = null;
  clearAiCapabilities();
});

function recording(): { seen: InstallProgress[]; report: (p: InstallProgress) => void } {
  const seen: InstallProgress[] = [];
  return { seen, report: (progress) => seen.push(progress) };
}

const pathOf = (call: RecordedCall) => (call.args as { relativePath?: string }).relativePath;

describe("outside the app", () => {
  // Runs first: once a page has seen the shell, it counts as inside for good.
  it("answers its fallbacks and reports ready at once", async () => {
    const { seen, report } = recording();
    expect(await modelInstaller.ensure(report)).toEqual({ ...INSTALLED, root: "" });
    expect(seen).toEqual([{ phase: "ready", label: "AI models ready", progress: 1 }]);
    expect(await modelInstaller.verify()).toEqual([]);
    expect(await modelInstaller.backup("llm")).toBe(false);
    expect(await modelInstaller.rollbackStatus()).toEqual({
      embeddings: false,
      ocr: false,
      llm: false,
    });
    expect((await modelInstaller.diskUsage()).groups).toEqual({ embeddings: 0, ocr: 0, llm: 0 });
  });
});

describe("ensure", () => {
  it("downloads nothing when all eight files of the current release are there", async () => {
    shell = fakeShell({ ai_model_install_status: () => INSTALLED });
    const { seen, report } = recording();
    expect(await modelInstaller.ensure(report)).toEqual(INSTALLED);
    expect(seen.map((p) => p.phase)).toEqual(["checking", "ready"]);
    expect(seen[0]).toEqual({ phase: "checking", label: "Checking local models", progress: 0.03 });
    expect(shell.commands()).toEqual(["ai_model_install_status"]);
  });

  it("rewrites the manifest of an older release; every present file succeeds at once", async () => {
    let release = "2026.05-support-1";
    shell = fakeShell({
      ai_model_install_status: () => ({ ...INSTALLED, installedRelease: release }),
      write_ai_model_file: (call) => {
        const { relativePath, contents } = call.args as { relativePath: string; contents: string };
        if (relativePath === "embeddings/release.json") {
          release = (JSON.parse(contents) as { release: string }).release;
        }
        return null;
      },
      download_ai_model_file: () => null,
    });
    const { seen, report } = recording();
    expect((await modelInstaller.ensure(report)).installedRelease).toBe(SUPPORT_MODEL_RELEASE);
    const rows = shell.calls.slice(1, -1);
    expect(rows.map((call) => [call.command, pathOf(call)])).toEqual(
      modelAssets.map((asset) => [
        "contents" in asset ? "write_ai_model_file" : "download_ai_model_file",
        asset.relativePath,
      ]),
    );
    const ocr = rows.at(-1)!.args as { contents: string };
    expect(JSON.parse(ocr.contents)).toMatchObject({ kind: "ocr", languages: ["eng"] });
    expect(seen.at(-1)).toEqual({ phase: "ready", label: "AI models ready", progress: 1 });
    expect(seen.filter((p) => p.phase === "downloading").map((p) => p.progress)).toEqual(
      modelAssets.map((_, index) => index / 8),
    );
  });

  it("reports a row half received, one of unknown size and one verifying as fractions of the whole", async () => {
    shell = fakeShell({
      ai_model_install_status: () => ({ ...INSTALLED, installed: false, installedFiles: 1 }),
      write_ai_model_file: () => null,
      download_ai_model_file: (call) => {
        if (pathOf(call)?.endsWith("model_quantized.onnx")) {
          const path = pathOf(call);
          shell!.deliver("ai-model://progress", {
            relativePath: path,
            received: 500,
            total: 1000,
            verifying: false,
          });
          shell!.deliver("ai-model://progress", {
            relativePath: path,
            received: 9,
            total: 0,
            verifying: false,
          });
          shell!.deliver("ai-model://progress", {
            relativePath: path,
            received: 0,
            total: 0,
            verifying: true,
          });
        }
        return null;
      },
    });
    const { seen, report } = recording();
    await modelInstaller.ensure(report);
    const embedding = seen.filter((p) => p.label === "Embedding model");
    expect(embedding).toEqual([
      { phase: "downloading", label: "Embedding model", progress: 1 / 8 },
      { phase: "downloading", label: "Embedding model", progress: 1 / 8 + 0.5 / 8 },
      { phase: "downloading", label: "Embedding model", progress: 1 / 8 + 0.5 / 8 },
      { phase: "installing", label: "Embedding model", progress: 1 / 8 + 0.95 / 8 },
    ]);
  });

  it("ends at the first failure with the core's own sentence and stops listening", async () => {
    shell = fakeShell({
      ai_model_install_status: () => ({ ...INSTALLED, installed: false, installedRelease: null }),
      write_ai_model_file: () => null,
      download_ai_model_file: () => {
        throw "The download host returned 503 Service Unavailable.";
      },
    });
    const { seen, report } = recording();
    const failure = await modelInstaller.ensure(report).catch((error: unknown) => error);
    expect((failure as Error).message).toBe("The download host returned 503 Service Unavailable.");
    expect(describeModelError(failure)).toBe(
      "The download server isn’t answering right now (error 503). Try again later.",
    );
    expect(shell.commands().filter((c) => c === "download_ai_model_file")).toHaveLength(1);
    const count = seen.length;
    shell.deliver("ai-model://progress", { received: 1, total: 2, verifying: false });
    expect(seen).toHaveLength(count);
  });
});

describe("the other operations", () => {
  it("verifies the six downloaded files by their digests and passes groups on", async () => {
    shell = fakeShell({
      verify_ai_models: () => [],
      backup_ai_model_group: () => true,
      delete_ai_model_group: () => null,
    });
    await modelInstaller.verify();
    const { files } = shell.calls[0]!.args as { files: { relativePath: string }[] };
    expect(files.map((file) => file.relativePath)).toEqual(
      modelAssets.filter((asset) => "sha256" in asset).map((asset) => asset.relativePath),
    );
    expect(await modelInstaller.backup("embeddings")).toBe(true);
    await modelInstaller.remove("ocr");
    expect(shell.calls.slice(1).map((call) => call.args)).toEqual([
      { group: "embeddings" },
      { group: "ocr" },
    ]);
  });

  it.each([
    ["the system model's revision", { root: "system", installedRelease: "2026.05" }, "system-3"],
    ["the installed release", { installedRelease: "2026.05" }, "2026.05"],
    ["the legacy label without a release", { installedRelease: null }, "legacy:2026.07-support-1"],
  ])("expects %s as the embedding version", async (_, status, version) => {
    shell = fakeShell({
      ai_model_install_status: () => ({ ...INSTALLED, ...status }),
      ai_model_info: () => ({ embeddingVersion: "system-3" }),
    });
    expect(await expectedEmbeddingVersion()).toBe(version);
  });
});
