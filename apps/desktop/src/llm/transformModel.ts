// The pages' side of the language model: the transform client every window's page uses, and the
// one download tracker per page that the transform panel and the models settings share. Inside
// the desktop app it talks to the core through the llm commands and the events "llm://event" and
// "llm-model://progress"; in a plain browser every operation answers its fixed fallback.
import { buildTransformMessages, maxOutputTokensOf, type TransformPreset } from "@tarno/core/llm";
import { isDesktopHost } from "../bridge";
import { errorTextOf } from "../errors/categories";
import { invokeNative, listenNative, NO_PREVIEW } from "../errors/invokeNative";
import { traceTransform } from "../errors/log";
import { readLocal, writeLocal, pagePlatform } from "../foundations/detect";
import type { ModelFileStatus } from "../ai/modelInstaller";

export type LlmBackend = "local-model" | "apple-intelligence";
export type ModelStatus = "ready" | "needs-download" | "unsupported" | (string & {});

export const LLM_BACKEND_KEY = "tarno.llm-backend";
export const LLM_BACKEND_EVENT = "tarno:llm-backend";

export const TRANSFORMS_NEED_APP = "Transforms need the desktop app.";
export const DOWNLOAD_NEEDS_APP = "The transform model needs the desktop app.";
export const STOPPED_RESPONDING = "The transform model stopped responding. Try again.";
/** A generation the worker ended as cancelled although this stream never asked it to stop. */
export const INTERRUPTED = "The transform was interrupted. Try again.";
export const SILENCE_LIMIT_MS = 120_000;
export const POLL_EVERY_MS = 500;

export interface ModelDownloadStatus {
  active: boolean;
  received: number;
  total: number;
  verifying: boolean;
}

export interface LlmPresetEntry {
  id: string;
  label: string;
  detail: string;
  parameters: string;
  bytes: number;
  estimatedRamBytes: number;
  license: string;
  installed: boolean;
}

export interface LlmModels {
  selected: string;
  models: LlmPresetEntry[];
  downloadStatus: ModelDownloadStatus;
}

export interface LlmHardwareProfile {
  memoryBytes: number;
  gpus: { name: string; memoryBytes: number }[];
  accelerationAvailable: boolean;
  backend: string;
}

export type LlmDownloadEvent =
  | { phase: "progress"; received: number; total: number }
  | { phase: "verifying" }
  | { phase: "done" }
  | { phase: "cancelled" }
  | { phase: "error"; message: string };

interface WorkerEvent {
  kind: "ready" | "token" | "done" | "error";
  id?: string;
  text?: string;
  message?: string;
  cancelled?: boolean;
}

const inApp = (): boolean => isDesktopHost();

// Failures are the callers' to show: the panels word them, so the window's notice stays quiet.
function call<T>(command: Parameters<typeof invokeNative>[0], args?: Record<string, unknown>) {
  return invokeNative<T>(command, args, NO_PREVIEW, { announce: false });
}

export function getLlmBackend(): LlmBackend {
  const stored = readLocal(LLM_BACKEND_KEY);
  if (stored === "local-model" || stored === "apple-intelligence") return stored;
  return pagePlatform() === "macos" ? "apple-intelligence" : "local-model";
}

export function setLlmBackend(value: LlmBackend): void {
  writeLocal(LLM_BACKEND_KEY, value);
  window.dispatchEvent(new CustomEvent(LLM_BACKEND_EVENT, { detail: value }));
}

export async function localModelStatus(): Promise<ModelStatus> {
  if (!inApp()) return "unsupported";
  return call<ModelStatus>("llm_status");
}

export async function systemModelStatus(): Promise<ModelStatus> {
  if (!inApp() || pagePlatform() !== "macos") return "unsupported";
  return call<ModelStatus>("apple_intelligence_status");
}

/** The model list outside the desktop app. */
export const OUTSIDE_MODELS: Readonly<LlmModels> = {
  selected: "balanced",
  models: [],
  downloadStatus: { active: false, received: 0, total: 0, verifying: false },
};

export async function listModels(): Promise<LlmModels> {
  if (!inApp()) return structuredClone(OUTSIDE_MODELS);
  return call<LlmModels>("llm_models");
}

export async function selectModel(id: string): Promise<void> {
  if (!inApp()) return;
  await call("llm_select_model", { id });
  // What was followed belonged to the previous preset.
  currentDownload = null;
  lastOutcome = null;
  downloadsEnded += 1;
}

export async function modelBytes(): Promise<number> {
  if (!inApp()) return 0;
  return call<number>("llm_model_bytes");
}

export async function cancelModelDownload(): Promise<void> {
  if (!inApp()) return;
  await call("llm_cancel_download").catch(() => undefined);
}

export async function verifyModel(): Promise<ModelFileStatus | null> {
  if (!inApp()) return null;
  return call<ModelFileStatus>("llm_verify_model");
}

export async function hardwareProfile(): Promise<LlmHardwareProfile> {
  if (!inApp()) return { memoryBytes: 0, gpus: [], accelerationAvailable: false, backend: "CPU" };
  return call<LlmHardwareProfile>("llm_hardware_profile");
}

function newRequestId(): string {
  return crypto.randomUUID();
}

/**
 * One transform as a stream of text pieces. Events of other requests are ignored, except an
 * error with an empty id, which belongs to every request. An abort ends the stream quietly once
 * what arrived has been handed out; 120 s without progress ends it with an error.
 */
export async function* streamLocalTransform(
  text: string,
  preset: TransformPreset,
  signal?: AbortSignal,
): AsyncGenerator<string, void, undefined> {
  const id = newRequestId();
  const { system, user } = buildTransformMessages(text, preset);
  const queue: string[] = [];
  let done = false;
  let failure: Error | null = null;
  let woken = false;
  let wake: (() => void) | null = null;
  const poke = () => {
    woken = true;
    const resume = wake;
    wake = null;
    resume?.();
  };
  const unlisten = listenNative<WorkerEvent>("llm://event", (event) => {
    if (!event || event.kind === "ready") return;
    const mine = event.id === id;
    if (!mine && !(event.kind === "error" && !event.id)) return;
    if (event.kind === "token") queue.push(event.text ?? "");
    else if (event.kind === "done") {
      // The worker's cancel is not tied to a request: a cut answer this stream did not ask for
      // must not read as a finished one.
      if (event.cancelled === true && !signal?.aborted) failure = new Error(INTERRUPTED);
      else done = true;
    } else if (event.kind === "error") failure = new Error(event.message ?? "");
    poke();
  });
  const onAbort = () => {
    void invokeNative("llm_cancel", { id }, NO_PREVIEW, { announce: false }).catch(() => undefined);
    poke();
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    if (signal?.aborted) onAbort();
    await call("llm_transform", {
      id,
      system,
      user,
      maxOutputTokens: maxOutputTokensOf(preset),
    });
    for (;;) {
      while (queue.length > 0) yield queue.shift()!;
      if (failure) throw failure;
      if (done || signal?.aborted) return;
      if (!woken) {
        const progressed = await new Promise<boolean>((resolve) => {
          const timer = setTimeout(() => {
            wake = null;
            resolve(false);
          }, SILENCE_LIMIT_MS);
          wake = () => {
            clearTimeout(timer);
            resolve(true);
          };
        });
        if (!progressed) throw new Error(STOPPED_RESPONDING);
      }
      woken = false;
    }
  } finally {
    signal?.removeEventListener("abort", onAbort);
    unlisten();
  }
}

// The operating system's own model belongs to another platform; here its command answers with
// its refusal, which reaches the caller as any transform failure does.
async function* streamSystemTransform(
  text: string,
  preset: TransformPreset,
): AsyncGenerator<string, void, undefined> {
  const { system, user } = buildTransformMessages(text, preset);
  const answer = await call<unknown>("apple_intelligence_transform", {
    id: newRequestId(),
    system,
    user,
    maxOutputTokens: maxOutputTokensOf(preset),
  });
  if (typeof answer === "string" && answer !== "") yield answer;
}

export interface TransformModel {
  status(): Promise<ModelStatus>;
  model(): Promise<string | null>;
  warm(): Promise<void>;
  transform(text: string, preset: TransformPreset, signal?: AbortSignal): AsyncIterable<string>;
}

export const transformModel: TransformModel = {
  async status() {
    if (!inApp()) return "unsupported";
    return getLlmBackend() === "local-model" ? localModelStatus() : systemModelStatus();
  },
  async model() {
    if (!inApp()) return null;
    if (getLlmBackend() === "apple-intelligence") {
      const status = await systemModelStatus().catch(() => null);
      return status === "ready" ? "apple-intelligence-system" : null;
    }
    return call<string>("llm_model_id").catch(() => null);
  },
  async warm() {
    if (!inApp() || getLlmBackend() !== "local-model") return;
    await call("llm_warm").catch(() => undefined);
  },
  transform(text, preset, signal) {
    if (!inApp()) throw new Error(TRANSFORMS_NEED_APP);
    return getLlmBackend() === "local-model"
      ? streamLocalTransform(text, preset, signal)
      : streamSystemTransform(text, preset);
  },
};

// The download tracker: one per page.

export type DownloadListener = (event: LlmDownloadEvent) => void;

let currentDownload: { received: number; total: number; verifying: boolean } | null = null;
let lastOutcome: LlmDownloadEvent | null = null;
const listeners = new Set<DownloadListener>();
let unlistenProgress: (() => void) | null = null;
let pollTimer: ReturnType<typeof setInterval> | null = null;
let pollInFlight = false;
let startInProgress = false;
let eventsSeen = 0;
// Counts the downloads that ended. A poll answer asked for before the latest end describes the
// download that ended and must not bring it back.
let downloadsEnded = 0;

function startPolling(): void {
  pollTimer ??= setInterval(() => void pollModelDownload(), POLL_EVERY_MS);
}

function stopPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
}

export function dispatchDownloadEvent(event: LlmDownloadEvent): void {
  eventsSeen += 1;
  if (event.phase === "progress") {
    currentDownload = { received: event.received, total: event.total, verifying: false };
    lastOutcome = null;
    startPolling();
  } else if (event.phase === "verifying") {
    if (currentDownload) currentDownload = { ...currentDownload, verifying: true };
  } else {
    currentDownload = null;
    lastOutcome = event;
    downloadsEnded += 1;
    stopPolling();
  }
  for (const listener of [...listeners]) listener(event);
}

export async function pollModelDownload(): Promise<void> {
  if (!inApp() || pollInFlight) return;
  pollInFlight = true;
  const ended = downloadsEnded;
  try {
    const { downloadStatus: status } = await call<LlmModels>("llm_models");
    if (downloadsEnded !== ended) return;
    if (!status.active) {
      if (startInProgress) return;
      stopPolling();
      if (!currentDownload) return;
      // The final event was missed: the model's state tells how the download ended.
      const outcome = await call<ModelStatus>("llm_status").catch(() => null);
      if (!currentDownload || downloadsEnded !== ended) return;
      dispatchDownloadEvent({ phase: outcome === "ready" ? "done" : "cancelled" });
      return;
    }
    dispatchDownloadEvent({ phase: "progress", received: status.received, total: status.total });
    if (status.verifying) dispatchDownloadEvent({ phase: "verifying" });
  } catch {
    if (!currentDownload && !startInProgress) stopPolling();
  } finally {
    pollInFlight = false;
  }
}

function ensureProgressSubscription(): void {
  if (unlistenProgress || !inApp()) return;
  unlistenProgress = listenNative<LlmDownloadEvent>("llm-model://progress", (event) => {
    if (!event || typeof event !== "object") return;
    dispatchDownloadEvent(event);
    if (event.phase === "progress" || event.phase === "verifying") void pollModelDownload();
  });
}

/** Follows the model download; a late subscriber is told the present state at once. */
export function subscribeModelDownload(listener: DownloadListener): () => void {
  listeners.add(listener);
  if (inApp()) {
    ensureProgressSubscription();
    void pollModelDownload();
    if (currentDownload) {
      listener({
        phase: "progress",
        received: currentDownload.received,
        total: currentDownload.total,
      });
      if (currentDownload.verifying) listener({ phase: "verifying" });
    } else if (lastOutcome) listener(lastOutcome);
  }
  return () => {
    listeners.delete(listener);
  };
}

/** Starts the selected model's download once, however often it is asked for. */
export async function startModelDownload(): Promise<void> {
  if (!inApp()) throw new Error(DOWNLOAD_NEEDS_APP);
  ensureProgressSubscription();
  if (currentDownload || startInProgress) return;
  startInProgress = true;
  const seen = eventsSeen;
  try {
    const total = await call<number>("llm_model_bytes");
    await call("llm_download_model");
    if (eventsSeen === seen) dispatchDownloadEvent({ phase: "progress", received: 0, total });
  } catch (error) {
    dispatchDownloadEvent({ phase: "error", message: errorTextOf(error) });
    throw error;
  } finally {
    startInProgress = false;
    startPolling();
    void pollModelDownload();
  }
}

/**
 * Trace marks of one transform run as a panel shows it: its start, its first piece on screen and
 * its end with the number of pieces. The latency benchmark reads them from the log.
 */
export function traceTransformRun(panel: string): { piece(): void; end(outcome: string): void } {
  let pieces = 0;
  traceTransform("llm.run.start", { panel });
  return {
    piece() {
      pieces += 1;
      if (pieces === 1) {
        requestAnimationFrame(() => traceTransform("llm.run.first-piece-drawn", { panel }));
      }
    },
    end(outcome) {
      traceTransform("llm.run.end", { panel, pieces, outcome });
    },
  };
}
