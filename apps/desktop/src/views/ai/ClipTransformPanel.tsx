// The clip detail's "AI transform" section: one preset of the local language model over the open
// clip, streamed as it is written, with the model's download offered while it is missing.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ClipCard } from "@tarno/core/card";
import {
  toneChoices,
  transformAvailability,
  transformLabel,
  validateTransform,
  type TransformPreset,
} from "@tarno/core/llm";
import { describeModelError } from "@tarno/core/models";
import { Button } from "../../components/controls";
import * as llm from "../../llm/transformModel";
import { addSavedPrompt, forgetSavedPrompt, type SavedPrompt } from "./savedPrompts";
import "./ai.css";

/** What the panel asks of the pages' model client; the real one unless a test hands another. */
export interface ClipTransformClient {
  transformModel: Pick<llm.TransformModel, "status" | "model" | "warm" | "transform">;
  modelBytes(): Promise<number>;
  getLlmBackend(): llm.LlmBackend;
  subscribeModelDownload(listener: llm.DownloadListener): () => void;
  startModelDownload(): Promise<void>;
  cancelModelDownload(): Promise<void>;
}

export interface ClipTransformPanelProps {
  clip: Pick<ClipCard, "id" | "kind" | "concealed">;
  /** The recognised text of a picture, else the detail's current text. */
  text: string;
  /** The detail shows a snippet being drafted. */
  snippetDraft?: boolean;
  aiTransformsEnabled: boolean;
  savedPrompts: readonly SavedPrompt[];
  onSavedPromptsChange(next: SavedPrompt[]): void;
  /** Stores the output as a new clip made from this one. */
  onSave(output: string, preset: TransformPreset, modelId: string): Promise<void>;
  onCopy(text: string): void;
  client?: ClipTransformClient;
}

const RUN_FAILED = "Couldn’t finish that. Try again.";
const DOWNLOAD_FAILED = "That didn’t finish. Try again.";
const SAVE_FAILED = "Couldn’t save the result as a clip. Try again.";

const CHIPS: readonly { label: string; preset: TransformPreset }[] = [
  { label: "Summarize", preset: { id: "summarize" } },
  { label: "Bulletize", preset: { id: "bulletize" } },
  { label: "Explain", preset: { id: "explain" } },
  { label: "Action items", preset: { id: "action-items" } },
  { label: "Change tone", preset: { id: "tone" } },
  { label: "Custom", preset: { id: "custom" } },
];

const capitalised = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

/** Whether the detail panel has an "AI transform" section for this clip at all. */
export function offersClipTransform(
  clip: Pick<ClipCard, "kind" | "concealed">,
  text: string,
  snippetDraft = false,
): boolean {
  return !clip.concealed && clip.kind !== "file" && !snippetDraft && text.trim() !== "";
}

export function ClipTransformPanel(props: ClipTransformPanelProps) {
  if (!offersClipTransform(props.clip, props.text, props.snippetDraft)) return null;
  // Another clip starts from nothing: its own status, no output, no rows open.
  return <TransformSection key={props.clip.id} {...props} client={props.client ?? llm} />;
}

interface Progress {
  received: number;
  total: number;
  verifying: boolean;
}

function TransformSection(props: ClipTransformPanelProps & { client: ClipTransformClient }) {
  const { client, clip, text } = props;
  const [status, setStatus] = useState<string | null>(null);
  const [modelId, setModelId] = useState<string | null>(null);
  const [size, setSize] = useState(0);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [output, setOutput] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [lastPreset, setLastPreset] = useState<TransformPreset | null>(null);
  const [saved, setSaved] = useState(false);
  const [toneOpen, setToneOpen] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const [customPrompt, setCustomPrompt] = useState("");
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    let live = true;
    client.transformModel.status().then(
      (s) => live && setStatus(s),
      () => live && setStatus("unsupported"),
    );
    client.transformModel.model().then(
      (m) => live && setModelId(m),
      () => undefined,
    );
    client.modelBytes().then(
      (bytes) => live && setSize(bytes),
      () => undefined,
    );
    const unsubscribe = client.subscribeModelDownload((event) => {
      if (!live) return;
      if (event.phase === "progress") {
        setProgress({ received: event.received, total: event.total, verifying: false });
      } else if (event.phase === "verifying") {
        setProgress((p) => (p ? { ...p, verifying: true } : p));
      } else {
        setProgress(null);
        if (event.phase === "done") {
          setStatus("ready");
          client.transformModel.model().then(
            (m) => live && setModelId(m),
            () => undefined,
          );
        }
        if (event.phase === "error") setError(event.message);
      }
    });
    return () => {
      live = false;
      unsubscribe();
      abort.current?.abort();
    };
  }, [client]);

  const invalid = (preset: TransformPreset) =>
    validateTransform({ sensitive: clip.concealed }, text, preset);

  const run = async (preset: TransformPreset) => {
    const problem = invalid(preset);
    if (problem) {
      setError(problem);
      return;
    }
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    setRunning(true);
    setOutput("");
    setError(null);
    setLastPreset(preset);
    setSaved(false);
    setToneOpen(false);
    const trace = llm.traceTransformRun("clip-transform");
    let outcome = "done";
    try {
      let answer = "";
      for await (const piece of client.transformModel.transform(text, preset, controller.signal)) {
        answer += piece;
        setOutput(answer);
        trace.piece();
      }
    } catch (failure) {
      outcome = "failed";
      if (!controller.signal.aborted) setError(describeModelError(failure, RUN_FAILED));
    } finally {
      trace.end(controller.signal.aborted ? "stopped" : outcome);
      if (abort.current === controller) {
        abort.current = null;
        setRunning(false);
      }
    }
  };

  const download = async () => {
    setError(null);
    setProgress({ received: 0, total: size, verifying: false });
    try {
      await client.startModelDownload();
    } catch (failure) {
      setProgress(null);
      setError(describeModelError(failure, DOWNLOAD_FAILED));
    }
  };

  const save = async () => {
    if (!lastPreset || !modelId) return;
    try {
      await props.onSave(output, lastPreset, modelId);
      setSaved(true);
    } catch {
      setError(SAVE_FAILED);
    }
  };

  if (status === null) return null;
  const availability = transformAvailability(
    { aiTransformsEnabled: props.aiTransformsEnabled },
    status,
  );
  if (availability === "unsupported" || availability === "off") return null;

  let body: ReactNode;
  if (availability === "needs-download") {
    body = downloadView();
  } else {
    const customInvalid = invalid({ id: "custom" }) !== null;
    const trimmed = customPrompt.trim();
    const promptSaved = props.savedPrompts.some((p) => p.prompt === trimmed);
    const hint = CHIPS.map((c) => invalid(c.preset)).find((m) => m !== null);
    body = (
      <>
        <div
          className="ai-transform-chips"
          role="group"
          aria-label="Transforms"
          onPointerEnter={() => void client.transformModel.warm()}
        >
          {CHIPS.map(({ label, preset }) => (
            <button
              key={label}
              type="button"
              className="ai-chip"
              disabled={running || invalid(preset) !== null}
              aria-expanded={
                preset.id === "tone" ? toneOpen : preset.id === "custom" ? customOpen : undefined
              }
              onClick={() => {
                if (preset.id === "tone") {
                  setToneOpen((open) => !open);
                  setCustomOpen(false);
                } else if (preset.id === "custom") {
                  setCustomOpen((open) => !open);
                  setToneOpen(false);
                } else void run(preset);
              }}
            >
              {label}
            </button>
          ))}
        </div>
        {toneOpen && (
          <div className="ai-transform-chips" role="group" aria-label="Tones">
            {toneChoices.map((tone) => (
              <button
                key={tone}
                type="button"
                className="ai-chip"
                disabled={running || invalid({ id: "tone", tone }) !== null}
                onClick={() => void run({ id: "tone", tone })}
              >
                {capitalised(tone)}
              </button>
            ))}
          </div>
        )}
        {customOpen && (
          <div className="ai-transform-custom">
            <div className="ai-transform-custom-row">
              <input
                className="tarno-field"
                aria-label="Custom prompt"
                placeholder="Tell the model what to do with this clip…"
                value={customPrompt}
                disabled={running || customInvalid}
                onChange={(event) => setCustomPrompt(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" && trimmed !== "") {
                    event.preventDefault();
                    void run({ id: "custom", prompt: customPrompt });
                  }
                }}
              />
              <Button
                disabled={running || customInvalid || trimmed === ""}
                onClick={() => void run({ id: "custom", prompt: customPrompt })}
              >
                Run
              </Button>
              <Button
                variant="ghost"
                disabled={trimmed === "" || promptSaved}
                onClick={() =>
                  props.onSavedPromptsChange(addSavedPrompt(props.savedPrompts, trimmed))
                }
              >
                {promptSaved ? "Saved" : "Save prompt"}
              </Button>
            </div>
            {props.savedPrompts.length > 0 && (
              <div className="ai-transform-chips" role="group" aria-label="Saved prompts">
                {props.savedPrompts.map((saved) => (
                  <span key={saved.id} className="ai-saved-prompt">
                    <button
                      type="button"
                      className="ai-chip"
                      title={saved.prompt}
                      disabled={running || customInvalid}
                      onClick={() => {
                        setCustomPrompt(saved.prompt);
                        void run({ id: "custom", prompt: saved.prompt });
                      }}
                    >
                      {saved.name}
                    </button>
                    <button
                      type="button"
                      className="ai-saved-prompt-forget"
                      aria-label={`Forget prompt ${saved.name}`}
                      title="Forget this prompt"
                      onClick={() =>
                        props.onSavedPromptsChange(forgetSavedPrompt(props.savedPrompts, saved.id))
                      }
                    >
                      ×
                    </button>
                  </span>
                ))}
              </div>
            )}
          </div>
        )}
        {hint && <p className="ai-note ai-transform-hint">{hint}</p>}
        {(running || output) && (
          <pre className="ai-transform-output" aria-live="polite">
            {output}
            {running && (
              <span className="ai-caret" aria-hidden="true">
                ▍
              </span>
            )}
          </pre>
        )}
        {running && (
          <div className="ai-actions">
            <Button variant="ghost" onClick={() => abort.current?.abort()}>
              Stop
            </Button>
          </div>
        )}
        {!running && output && (
          <div className="ai-actions">
            <Button onClick={() => props.onCopy(output)}>Copy without saving</Button>
            <Button disabled={!lastPreset || !modelId || saved} onClick={() => void save()}>
              {saved ? "Saved as new clip" : "Save as new clip"}
            </Button>
            {lastPreset && (
              <Button variant="ghost" onClick={() => void run(lastPreset)}>
                {`Regenerate ${transformLabel(lastPreset).toLowerCase()}`}
              </Button>
            )}
          </div>
        )}
        {errorLine()}
      </>
    );
  }

  function errorLine() {
    if (!error) return null;
    return (
      <div className="ai-error" role="alert">
        <span>{error}</span>
        {availability === "ready" && lastPreset && (
          <Button variant="ghost" onClick={() => void run(lastPreset)}>
            Retry
          </Button>
        )}
      </div>
    );
  }

  function downloadView() {
    if (client.getLlmBackend() === "apple-intelligence") {
      return (
        <p className="ai-note">
          Apple Intelligence is still preparing its model. You can wait, or choose Tarno's local
          model in Settings › On-device AI.
        </p>
      );
    }
    if (progress) {
      const percent =
        progress.total > 0 ? Math.round((progress.received / progress.total) * 100) : 0;
      return (
        <>
          <div
            className="ai-progress"
            role="progressbar"
            aria-label="Transform model download"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
          >
            <span style={{ width: `${percent}%` }} />
          </div>
          <div className="ai-actions">
            <span className="ai-note">
              {progress.verifying ? "Verifying checksum…" : `Downloading model · ${percent}%`}
            </span>
            {!progress.verifying && (
              <Button variant="ghost" onClick={() => void client.cancelModelDownload()}>
                Cancel
              </Button>
            )}
          </div>
          {errorLine()}
        </>
      );
    }
    return (
      <>
        <Button variant="primary" onClick={() => void download()}>
          {size > 0
            ? `Download transform model · ${(size / 1_000_000_000).toFixed(2)} GB`
            : "Download transform model"}
        </Button>
        <p className="ai-note">Runs entirely on this device. Nothing is sent anywhere.</p>
        {errorLine()}
      </>
    );
  }

  return (
    <section className="ai-transform" aria-label="AI transform" data-availability={availability}>
      <h3 className="ai-section-title">AI transform</h3>
      {body}
    </section>
  );
}
