// A page for the Chromium tests of the language model's views over a fake core: the clip
// transform section (?view=transform), the Local AI panel (?view=localai) and the models settings
// (?view=models). `window.fakeWorker` speaks for the worker; `window.llmLog` records what the
// views stored. Parameters: status, enabled, kind, concealed, draft, words, size (model bytes),
// blocks (Local AI block sizes), mem (GB), release, rollback, llmOk.
import "../../styles/app.css";
import { useState } from "react";
import type { ClipCard } from "@tarno/core/card";
import { fakeShell } from "../fakeShell";
import { renderSurface } from "../../shell/renderSurface";
import { transformModel } from "../../llm/transformModel";
import { ClipTransformPanel } from "../../views/ai/ClipTransformPanel";
import type { SavedPrompt } from "../../views/ai/savedPrompts";
import { LocalAiPanel } from "../../views/library/panels";
import { renderModelsView } from "./llmModels";

const params = new URLSearchParams(location.search);
const view = params.get("view") ?? "transform";
const log: string[] = [];
(window as unknown as { llmLog: string[] }).llmLog = log;

const state = {
  status: params.get("status") ?? "ready",
  selected: "lite",
  downloading: false,
};
let lastRequest = "";
const shell = fakeShell({
  llm_status: () => state.status,
  llm_model_id: () => "SmolLM2-135M-Instruct.Q4_1",
  llm_model_bytes: () => Number(params.get("size") ?? 100_000_000),
  llm_warm: () => null,
  llm_cancel: (call) => {
    log.push(`cancel ${(call.args as { id: string }).id === lastRequest}`);
    return null;
  },
  llm_transform: (call) => {
    const args = call.args as { id: string; user: string; maxOutputTokens: number };
    lastRequest = args.id;
    log.push(`transform ${args.maxOutputTokens}`);
    return null;
  },
  llm_download_model: () => {
    state.downloading = true;
    log.push("download");
    return null;
  },
  llm_cancel_download: () => null,
  llm_models: () => ({
    selected: state.selected,
    models: [],
    downloadStatus: { active: state.downloading, received: 0, total: 0, verifying: false },
  }),
});

(window as unknown as { fakeWorker: unknown }).fakeWorker = {
  commands: () => shell.commands(),
  token: (text: string) => shell.deliver("llm://event", { kind: "token", id: lastRequest, text }),
  done: () => shell.deliver("llm://event", { kind: "done", id: lastRequest, cancelled: false }),
  requests: () => shell.calls.filter((c) => c.command === "llm_transform").length,
  progress: (received: number, total: number) =>
    shell.deliver("llm-model://progress", { phase: "progress", received, total }),
};

const words = (n: number) =>
  Array.from({ length: n }, (_, i) => ["alpha", "beta", "gamma", "delta"][i % 4]).join(" ");

function TransformHost() {
  const [prompts, setPrompts] = useState<SavedPrompt[]>([]);
  const text = params.has("blank") ? "   \n " : words(Number(params.get("words") ?? 40));
  return (
    <ClipTransformPanel
      clip={{
        id: "clip-1",
        kind: (params.get("kind") ?? "text") as ClipCard["kind"],
        concealed: params.get("concealed") === "1",
      }}
      text={text}
      snippetDraft={params.get("draft") === "1"}
      aiTransformsEnabled={params.get("enabled") !== "0"}
      savedPrompts={prompts}
      onSavedPromptsChange={setPrompts}
      onSave={async (output, preset, model) => {
        log.push(`save ${preset.id} ${model} ${JSON.stringify(output)}`);
      }}
      onCopy={(output) => log.push(`copy ${output}`)}
    />
  );
}

/** Cards whose source blocks take exactly the given numbers of characters. */
function blockCards(sizes: readonly number[]): ClipCard[] {
  return sizes.map((size, i) => {
    const id = `clip-${i + 1}`;
    const title = `Note ${i + 1}`;
    const head = `[SOURCE ${id}]\nTitle: ${title}\n`.length;
    const body = "x".repeat(size - head);
    return { id, title, kind: "text", preview: body, body, concealed: false } as ClipCard;
  });
}

function LocalAiHost() {
  const sizes = (params.get("blocks") ?? "3000,3000,1000").split(",").map(Number);
  const [cards] = useState(() => blockCards(sizes));
  return (
    <LocalAiPanel
      cards={cards}
      service={transformModel}
      enabled={params.get("enabled") !== "0"}
      onClose={() => log.push("close")}
      onCopy={(output) => log.push(`copy ${output}`)}
      onSave={async (output, ids, operation, model) => {
        log.push(`save ${operation} ${model} ${ids.join(",")} ${JSON.stringify(output)}`);
      }}
    />
  );
}

function Page() {
  return (
    <main className="llm-host" style={{ padding: 24, maxWidth: 720 }}>
      {view === "transform" && <TransformHost />}
      {view === "localai" && <LocalAiHost />}
      {view === "models" && renderModelsView(shell, params)}
      <span id="ready" />
    </main>
  );
}

renderSurface(Page, "main");
