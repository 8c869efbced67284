// The models part of Settings › On-device AI: the semantic index's state, the AI job list, the
// support models, the local transform model and the disk they use, with the questions asked
// before deleting, re-downloading and rolling back.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  FALLBACK_OCR_LANGUAGES,
  SUPPORT_MODEL_RELEASE,
  describeModelError,
  modelCatalogueBytes,
  type InstallProgress,
} from "@tarno/core/models";
import {
  describeIndexFailure,
  estimateIndexBytes,
  formatBytes,
  indexMismatchMessage,
} from "@tarno/core/search";
import type {
  ModelDiskUsage,
  ModelFileStatus,
  ModelGroup,
  ModelInstallStatus,
  ModelRollbackStatus,
} from "../../ai/modelInstaller";
import { Button } from "../../components/controls";
import { ConfirmDialog } from "../../components/Dialog";
import {
  OUTSIDE_MODELS,
  type DownloadListener,
  type LlmHardwareProfile,
  type LlmModels,
} from "../../llm/transformModel";
import type { ClipRepo } from "../../store/clipRepo";
import { bestFitPreset, formatLastUse, formatModelSize, formatReceived } from "./modelsFormat";
import "./ai.css";

export type GroupSet = "support" | "llm";
const GROUPS: Readonly<Record<GroupSet, readonly ModelGroup[]>> = {
  support: ["embeddings", "ocr"],
  llm: ["llm"],
};

/** The model installer, as far as this view uses it. */
export interface ModelInstallerLike {
  status(): Promise<ModelInstallStatus>;
  ensure(onProgress: (progress: InstallProgress) => void): Promise<unknown>;
  diskUsage(): Promise<ModelDiskUsage>;
  verify(): Promise<readonly ModelFileStatus[]>;
  remove(group: ModelGroup): Promise<unknown>;
  rollbackStatus(): Promise<ModelRollbackStatus>;
  backup(group: ModelGroup): Promise<unknown>;
  rollback(group: ModelGroup): Promise<unknown>;
}

export interface AiModelInfoView {
  ocr?: boolean;
  ocrModel?: string;
  ocrLanguages?: readonly string[];
  embeddingLastUse?: number | null;
  ocrLastUse?: number | null;
  translation?: boolean;
}

/** The clip store's semantic index and AI job operations. */
export type IndexAndJobs = Pick<
  ClipRepo,
  | "getSemanticIndex"
  | "subscribeSemanticIndex"
  | "refreshSemanticIndex"
  | "backfillEmbeddings"
  | "cancelBackfill"
  | "resumeBackfill"
  | "reindexSemanticSearch"
  | "invalidateSemanticIndex"
  | "getAiJobs"
  | "subscribeAiJobs"
  | "retryAiJob"
>;

export interface ModelsSettingsServices {
  installer: ModelInstallerLike;
  /** The installer's answers outside the app, the fallbacks of a failed read. */
  outsideDiskUsage: ModelDiskUsage;
  aiModelInfo(): Promise<AiModelInfoView>;
  resetAiModelInfo(): void;
  llm: {
    localModelStatus(): Promise<string>;
    listModels(): Promise<LlmModels>;
    selectModel(id: string): Promise<void>;
    modelBytes(): Promise<number>;
    startModelDownload(): Promise<void>;
    cancelModelDownload(): Promise<void>;
    verifyModel(): Promise<ModelFileStatus | null>;
    hardwareProfile(): Promise<LlmHardwareProfile>;
    subscribeModelDownload(listener: DownloadListener): () => void;
  };
  /** Absent while the clip store offers no semantic index. */
  index: IndexAndJobs | null;
}

export interface ModelsSettingsProps {
  services: ModelsSettingsServices;
  settings: Readonly<Record<string, unknown>>;
}

const NO_ROLLBACK: ModelRollbackStatus = { embeddings: false, ocr: false, llm: false };
const POLL_MS = 500;

type Dialog = { kind: "delete" | "redownload" | "rollback"; set: GroupSet };
type Note = { tone: "good" | "bad"; text: string };

const DIALOGS = {
  deleteLlm: {
    title: "Delete the transform model?",
    text: "Transforms stop working until you download it again. Your clips are untouched.",
    button: "Delete",
  },
  deleteSupport: {
    title: "Delete the embedding + OCR models?",
    text: "Semantic search falls back to keyword-only and images stop being read. Your clips are untouched, and re-downloading rebuilds the index.",
    button: "Delete",
  },
  redownload: {
    title: "Re-download this model?",
    text: "Tarno will remove the installed copy, download the pinned version again, validate every checksum, and rebuild semantic data when required. Your clips are untouched.",
    button: "Re-download",
  },
  rollback: {
    title: "Restore the previous model?",
    text: "The current model will be replaced by the last known-working copy. Semantic vectors will be discarded and rebuilt so model and index versions cannot be mixed.",
    button: "Rollback",
  },
} as const;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown) => typeof value === "string";
const isCount = (value: unknown) => typeof value === "number" && Number.isFinite(value);
const isDiskUsage = (value: unknown) => isObject(value) && isObject(value.groups);
const isModelList = (value: unknown): value is LlmModels =>
  isObject(value) && Array.isArray(value.models) && isObject(value.downloadStatus);

/** On Linux the system engine is Tesseract; like the Windows engine it needs no download. */
function systemOcrName(info: AiModelInfoView | null): string | null {
  if (info?.ocrModel === "windows-media-ocr") return "Windows text recognition";
  if (info?.ocrModel === "system-tesseract") return "System text recognition (Tesseract)";
  return null;
}

// The store's snapshots, each read and followed through the store itself.
const semanticIndexOf = {
  read: (index: IndexAndJobs) => index.getSemanticIndex(),
  subscribe: (index: IndexAndJobs, listener: () => void) => index.subscribeSemanticIndex(listener),
};
const aiJobsOf = {
  read: (index: IndexAndJobs) => index.getAiJobs(),
  subscribe: (index: IndexAndJobs, listener: () => void) => index.subscribeAiJobs(listener),
};

function useSnapshot<T>(
  index: IndexAndJobs | null,
  {
    read,
    subscribe,
  }: {
    read: (index: IndexAndJobs) => T;
    subscribe: (index: IndexAndJobs, listener: () => void) => () => void;
  },
): T | null {
  const [value, setValue] = useState<T | null>(() => (index ? read(index) : null));
  useEffect(() => {
    if (!index) return;
    setValue(read(index));
    return subscribe(index, () => setValue(read(index)));
  }, [index, read, subscribe]);
  return value;
}

function Details({ rows }: { rows: readonly (readonly [string, ReactNode] | null)[] }) {
  return (
    <details className="ai-details">
      <summary>Details</summary>
      <dl>
        {rows
          .filter((row): row is readonly [string, ReactNode] => row !== null)
          .map(([term, value]) => (
            <div key={term} style={{ display: "contents" }}>
              <dt>{term}</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
    </details>
  );
}

function ProgressBar({ fraction, label }: { fraction: number; label: string }) {
  const percent = Math.max(0, Math.min(100, Math.round(fraction * 100)));
  return (
    <div className="ai-progress-block">
      <div
        className="ai-progress"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <span style={{ width: `${percent}%` }} />
      </div>
      <span className="ai-note">{label}</span>
    </div>
  );
}

function Card(props: {
  title: string;
  tag?: { text: string; tone: "green" | "amber" | "grey" } | null;
  detail: string;
  action?: ReactNode;
  children?: ReactNode;
  label: string;
}) {
  return (
    <section className="ai-card" aria-label={props.label}>
      <div className="ai-card-head">
        <div>
          <h4 className="ai-card-title">
            {props.title}
            {props.tag && (
              <span className="ai-tag" data-tone={props.tag.tone}>
                {props.tag.text}
              </span>
            )}
          </h4>
          <p className="ai-card-detail">{props.detail}</p>
        </div>
        {props.action}
      </div>
      {props.children}
    </section>
  );
}

export function ModelsSettings({ services, settings }: ModelsSettingsProps) {
  const { installer, llm, index } = services;
  const [disk, setDisk] = useState<ModelDiskUsage>(services.outsideDiskUsage);
  const [install, setInstall] = useState<ModelInstallStatus | null>(null);
  const [rollbackStatus, setRollbackStatus] = useState<ModelRollbackStatus>(NO_ROLLBACK);
  const [llmStatus, setLlmStatus] = useState<string | null>(null);
  const [info, setInfo] = useState<AiModelInfoView | null>(null);
  const [models, setModels] = useState<LlmModels>(OUTSIDE_MODELS);
  const [llmSize, setLlmSize] = useState(0);
  const [hardware, setHardware] = useState<LlmHardwareProfile | null>(null);
  const [download, setDownload] = useState<{
    received: number;
    total: number;
    verifying: boolean;
  } | null>(null);
  const [installProgress, setInstallProgress] = useState<{
    label: string;
    progress: number;
  } | null>(null);
  const [action, setAction] = useState<"install" | "verify" | null>(null);
  const [verification, setVerification] = useState<Note | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const live = useRef(true);
  // Bumped whenever a download is started here, the followed one ends or another preset is
  // chosen: a poll answer asked for in an older era describes a state that is over, so it can
  // neither bring "Downloading" back after a refusal nor end a download just started.
  const downloadEra = useRef(0);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const semantic = useSnapshot(index, semanticIndexOf);
  const jobs = useSnapshot(index, aiJobsOf) ?? [];

  const refresh = useCallback(async () => {
    // A reply of another shape counts as a failed read: the part keeps its fallback.
    const settle = <T,>(
      read: () => Promise<unknown>,
      fits: (value: unknown) => boolean,
      fallback: T,
      apply: (value: T) => void,
    ) =>
      read().then(
        (value) => live.current && apply(fits(value) ? (value as T) : fallback),
        () => live.current && apply(fallback),
      );
    await Promise.all([
      settle(() => installer.diskUsage(), isDiskUsage, services.outsideDiskUsage, setDisk),
      settle<ModelInstallStatus | null>(() => installer.status(), isObject, null, setInstall),
      settle(() => installer.rollbackStatus(), isObject, NO_ROLLBACK, setRollbackStatus),
      settle<string | null>(() => llm.localModelStatus(), isText, null, setLlmStatus),
      settle(() => llm.listModels(), isModelList, OUTSIDE_MODELS, setModels),
      settle(() => llm.modelBytes(), isCount, 0, setLlmSize),
    ]);
    services.resetAiModelInfo();
    await settle<AiModelInfoView | null>(() => services.aiModelInfo(), isObject, null, setInfo);
    await index?.refreshSemanticIndex().catch(() => undefined);
  }, [installer, llm, index, services]);

  useEffect(() => {
    void refresh();
    llm.hardwareProfile().then(
      (profile) =>
        live.current &&
        setHardware(isObject(profile) && Array.isArray(profile.gpus) ? profile : null),
      () => undefined,
    );
  }, [refresh, llm]);

  // The language-model download: polled as a backstop, and followed through the tracker.
  useEffect(() => {
    let stopped = false;
    // The era in which the poll last saw a download running; -1 for none.
    let seenIn = -1;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      const era = downloadEra.current;
      try {
        const list = await llm.listModels();
        if (stopped || !isModelList(list)) throw new Error("no model list");
        if (era !== downloadEra.current) throw new Error("the answer of an ended download");
        setModels(list);
        const status = list.downloadStatus;
        const selectedInstalled = list.models.some((m) => m.id === list.selected && m.installed);
        if (status.active) {
          seenIn = era;
          setDownload({
            received: status.received,
            total: status.total,
            verifying: status.verifying,
          });
        } else if (seenIn === era || selectedInstalled) {
          seenIn = -1;
          setDownload(null);
          if (selectedInstalled) setLlmStatus("ready");
        }
      } catch {
        // the next poll tries again
      }
      if (!stopped) timer = setTimeout(() => void poll(), POLL_MS);
    };
    void poll();
    const unsubscribe = llm.subscribeModelDownload((event) => {
      if (stopped) return;
      if (event.phase === "progress") {
        setDownload({ received: event.received, total: event.total, verifying: false });
      } else if (event.phase === "verifying") {
        setDownload((d) => (d ? { ...d, verifying: true } : d));
      } else {
        downloadEra.current += 1;
        setDownload(null);
        if (event.phase === "done") void refresh();
        if (event.phase === "error") setError(event.message);
      }
    });
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      unsubscribe();
    };
  }, [llm, refresh]);

  const fail = (failure: unknown) => live.current && setError(describeModelError(failure));

  const runInstall = async () => {
    setAction("install");
    setError(null);
    try {
      await installer.ensure(
        (p) => live.current && setInstallProgress({ label: p.label, progress: p.progress }),
      );
      await refresh();
      void index?.backfillEmbeddings(true).catch(() => undefined);
    } catch (failure) {
      fail(failure);
    } finally {
      if (live.current) {
        setAction(null);
        setInstallProgress(null);
      }
    }
  };

  const downloadLlm = async () => {
    setError(null);
    downloadEra.current += 1;
    setDownload({ received: 0, total: llmSize, verifying: false });
    try {
      await llm.startModelDownload();
    } catch (failure) {
      downloadEra.current += 1;
      setDownload(null);
      fail(failure);
    }
  };

  const choosePreset = async (id: string) => {
    setError(null);
    try {
      await llm.selectModel(id);
      downloadEra.current += 1;
      await refresh();
    } catch (failure) {
      fail(failure);
    }
  };

  const reverify = async () => {
    setAction("verify");
    setVerification(null);
    setError(null);
    try {
      const answer = await installer.verify();
      const files = Array.isArray(answer) ? [...answer] : [];
      const llmFile = await llm.verifyModel();
      if (isObject(llmFile) && llmFile.present) files.push(llmFile);
      const failed = files.filter((f) => !f.ok);
      setVerification(
        failed.length === 0
          ? { tone: "good", text: `All ${files.length} installed files match their checksums.` }
          : {
              tone: "bad",
              text: `${failed.length} of ${files.length} files failed: ${failed.map((f) => f.relativePath).join(", ")}. Delete and re-download.`,
            },
      );
    } catch (failure) {
      fail(failure);
    } finally {
      if (live.current) setAction(null);
    }
  };

  const remove = async (set: GroupSet) => {
    setDialog(null);
    setVerification(null);
    try {
      for (const group of GROUPS[set]) await installer.remove(group);
      await refresh();
    } catch (failure) {
      fail(failure);
    }
  };

  const redownload = async (set: GroupSet) => {
    setDialog(null);
    try {
      for (const group of GROUPS[set]) await installer.backup(group);
    } catch {
      // Nothing was moved aside, so nothing is fetched again either.
      return;
    }
    if (set === "support") await runInstall();
    else await downloadLlm();
  };

  const rollback = async (set: GroupSet) => {
    setDialog(null);
    setError(null);
    try {
      for (const group of GROUPS[set]) await installer.rollback(group);
      if (set === "support") {
        // Vectors of one model are never mixed with another's.
        await index?.invalidateSemanticIndex();
        void index?.backfillEmbeddings(true).catch(() => undefined);
      }
      await refresh();
    } catch (failure) {
      fail(failure);
    }
  };

  // Derived values.
  const systemOcr = systemOcrName(info);
  const supportPresent = install?.root === "system" || disk.groups.embeddings > 0;
  const updateAvailable =
    supportPresent &&
    install?.root !== "system" &&
    (install?.installedRelease ?? null) !== SUPPORT_MODEL_RELEASE;
  const canRollback: Record<GroupSet, boolean> = {
    support: rollbackStatus.embeddings && rollbackStatus.ocr,
    llm: rollbackStatus.llm,
  };
  const llmReady = llmStatus === "ready";
  const semanticWanted =
    settings.aiEnrichmentEnabled !== false && settings.aiEmbeddingsEnabled !== false;
  const selected = models.models.find((m) => m.id === models.selected);
  const bestFit = bestFitPreset(hardware);
  const supportBytes = disk.groups.embeddings + disk.groups.ocr;
  const totalBytes = supportBytes + disk.groups.llm;

  const statusSection = () => {
    const s = semantic ?? { phase: "unknown" };
    const indexed = s.indexed ?? 0;
    const indexable = s.indexable ?? 0;
    const t = `${indexed.toLocaleString()} of ${indexable.toLocaleString()} clips indexed`;
    const r = formatBytes(estimateIndexBytes(Math.max(0, indexable - indexed)));
    let card: { tone: string; title: string; detail: string };
    if (s.phase === "unsupported") {
      card = {
        tone: "neutral",
        title: "Search by meaning is unavailable",
        detail: "This build has no vector index. Every search is keyword-only.",
      };
    } else if (!semanticWanted) {
      card = {
        tone: "neutral",
        title: "Search by meaning is off",
        detail:
          "Turn on Smarter search above to find clips by what they mean. Until then every search matches exact words.",
      };
    } else if (!supportPresent) {
      card = {
        tone: "warning",
        title: "Search by meaning is off",
        detail: "Needs the embedding model below. Until then, every search is keyword-only.",
      };
    } else if (s.versionMismatch && s.mismatch) {
      card = {
        tone: "warning",
        title: "Index needs rebuilding",
        detail: indexMismatchMessage(s.mismatch),
      };
    } else if (s.failure && s.failure !== "cancelled") {
      const d = describeIndexFailure(s.failure);
      card = { tone: "danger", title: d.title, detail: d.remedy };
    } else if (indexable === 0) {
      card = {
        tone: "neutral",
        title: "Nothing to index yet",
        detail: "Clips are indexed as you copy them.",
      };
    } else if (s.phase === "indexing") {
      card = { tone: "neutral", title: "Indexing…", detail: `${t} · about ${r} to add` };
    } else if (s.phase === "paused") {
      card = {
        tone: "warning",
        title: "Indexing paused",
        detail: `Paused at ${t}. Resuming picks up where it stopped without re-indexing anything.`,
      };
    } else if (s.phase === "complete") {
      card = {
        tone: "success",
        title: "Search by meaning is on",
        detail: `${t} · ${formatBytes(s.bytes ?? 0)} on disk. Describe a clip and it will be found, even if you don't quote it.`,
      };
    } else {
      card = {
        tone: "warning",
        title: "Index is out of date",
        detail: `${t}. The rest stay keyword-only until indexing finishes. About ${r} remains.`,
      };
    }
    let act: { label: string; run(): void } | null = null;
    if (index && supportPresent && s.phase !== "unsupported") {
      if (s.phase === "indexing") act = { label: "Pause", run: () => index.cancelBackfill() };
      else if (s.versionMismatch)
        act = { label: "Rebuild index", run: () => void index.reindexSemanticSearch() };
      else if (s.phase === "paused")
        act = { label: "Resume", run: () => void index.resumeBackfill() };
      else if (s.phase === "error" && describeIndexFailure(s.failure ?? "unknown").retry)
        act = { label: "Retry", run: () => void index.resumeBackfill() };
      else if (s.phase === "stale")
        act = { label: "Index now", run: () => void index.backfillEmbeddings() };
    }
    const showBar = (s.phase === "indexing" || s.phase === "paused") && indexable > 0;
    const fraction = indexable > 0 ? indexed / indexable : 0;
    return (
      <section className="ai-models-section" aria-label="Status">
        <h3 className="ai-section-title">Status</h3>
        <section className="ai-card ai-status" data-tone={card.tone} aria-label={card.title}>
          <div className="ai-card-head">
            <div>
              <h4 className="ai-card-title">{card.title}</h4>
              <p className="ai-card-detail">{card.detail}</p>
            </div>
            {act && <Button onClick={act.run}>{act.label}</Button>}
          </div>
          {showBar && (
            <ProgressBar
              fraction={fraction}
              label={`${Math.round(fraction * 100)}% of your library`}
            />
          )}
        </section>
      </section>
    );
  };

  const jobsSection = (
    <section className="ai-models-section" aria-label="Background work">
      <h3 className="ai-section-title">Background work</h3>
      <section className="ai-card">
        <h4 className="ai-card-title">
          {jobs.length === 0
            ? "Queue is clear"
            : `${jobs.length} ${jobs.length === 1 ? "clip" : "clips"} waiting or failed`}
        </h4>
        <p className="ai-card-detail">
          {jobs.length === 0
            ? "New clips appear here while OCR and labels are prepared"
            : "Work stays local. Failures keep only a safe category, never error text."}
        </p>
        {jobs.length > 0 && (
          <ul className="ai-jobs">
            {jobs.map((job) => (
              <li key={job.clipId} className="ai-job">
                <span className="ai-dot" data-failed={job.state === "failed"} aria-hidden="true" />
                <span>
                  {job.clipId.slice(0, 8)} {job.state}
                  {job.failure ? ` · ${job.failure}` : ""}
                </span>
                {job.state === "failed" && index && (
                  <Button variant="ghost" onClick={() => index.retryAiJob(job.clipId)}>
                    Retry
                  </Button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    </section>
  );

  const supportCard = (
    <Card
      label="Support models"
      title={systemOcr ? "Search models" : "Search & image text models"}
      tag={
        supportPresent
          ? updateAvailable
            ? { text: "Update available", tone: "amber" }
            : { text: `Installed · ${formatModelSize(supportBytes)}`, tone: "green" }
          : { text: "Not installed", tone: "grey" }
      }
      detail={
        supportPresent
          ? systemOcr
            ? "Powers semantic search and labels"
            : "Powers semantic search, labels and text in images"
          : systemOcr
            ? "Until these are installed, search is keyword-only"
            : "Until these are installed, search is keyword-only and images are not read"
      }
      action={
        supportPresent ? (
          <Button variant="danger" onClick={() => setDialog({ kind: "delete", set: "support" })}>
            Delete
          </Button>
        ) : (
          <Button
            variant="primary"
            disabled={action === "install"}
            onClick={() => void runInstall()}
          >
            {action === "install"
              ? "Installing…"
              : `Download · ${formatModelSize(modelCatalogueBytes)}`}
          </Button>
        )
      }
    >
      {action === "install" && installProgress && (
        <ProgressBar fraction={installProgress.progress} label={installProgress.label} />
      )}
      {supportPresent && info?.ocr === false && (
        <p className="ai-note" data-tone="bad">
          OCR models are incomplete. Images are not being read. Delete and re-download.
        </p>
      )}
      {supportPresent && (
        <div className="ai-actions">
          {updateAvailable && (
            <Button onClick={() => setDialog({ kind: "redownload", set: "support" })}>
              Update model
            </Button>
          )}
          <Button onClick={() => setDialog({ kind: "redownload", set: "support" })}>
            Re-download
          </Button>
          <Button
            disabled={!canRollback.support}
            onClick={() => setDialog({ kind: "rollback", set: "support" })}
          >
            Rollback
          </Button>
        </div>
      )}
      <Details
        rows={[
          ["Embeddings", "MiniLM L6 v2 · 384 dimensions · revision 751bff37 · Apache-2.0"],
          systemOcr
            ? [
                "Text in images",
                `${systemOcr} · on-device, no download` +
                  (info?.ocrLanguages?.length ? ` · ${info.ocrLanguages.join(", ")}` : ""),
              ]
            : [
                "OCR",
                "Tesseract detection + recognition · MIT · " +
                  FALLBACK_OCR_LANGUAGES.map((l) => `${l.label} (${l.scripts.join(", ")})`).join(
                    " · ",
                  ),
              ],
          [
            "Release",
            `${install?.installedRelease ?? "legacy/unversioned"}` +
              (updateAvailable
                ? ` installed · ${SUPPORT_MODEL_RELEASE} available`
                : " · up to date"),
          ],
          [
            "Last used",
            `Embeddings ${formatLastUse(info?.embeddingLastUse)} · OCR ${formatLastUse(info?.ocrLastUse)}`,
          ],
          supportPresent ? ["Location", disk.root || "the app model directory"] : null,
        ]}
      />
    </Card>
  );

  const showLlm = settings.aiTransformsEnabled === true || llmReady || download !== null;
  const downloadPercent =
    download && download.total > 0 ? Math.round((download.received / download.total) * 100) : 0;
  const llmCard = showLlm && (
    <Card
      label="Local transform model"
      title="Tarno local transform model"
      tag={
        llmReady
          ? {
              text: `Installed · ${formatModelSize(selected?.bytes || disk.groups.llm)}`,
              tone: "green",
            }
          : download
            ? { text: "Downloading", tone: "amber" }
            : { text: "Optional", tone: "grey" }
      }
      detail={
        llmReady
          ? "Runs AI transforms locally and privately on this device"
          : "The transform menu stays disabled until this is installed"
      }
      action={
        llmReady ? (
          <Button variant="danger" onClick={() => setDialog({ kind: "delete", set: "llm" })}>
            Delete
          </Button>
        ) : download ? (
          <Button disabled={download.verifying} onClick={() => void llm.cancelModelDownload()}>
            Cancel
          </Button>
        ) : (
          <Button variant="primary" onClick={() => void downloadLlm()}>
            {selected && selected.bytes > 0
              ? `Download · ${formatModelSize(selected.bytes)}`
              : "Download"}
          </Button>
        )
      }
    >
      {models.models.length > 0 && (
        <>
          <p className="ai-note">
            {hardware && hardware.gpus.length > 0
              ? `${hardware.gpus.map((g) => g.name).join(", ")} detected · ` +
                (hardware.accelerationAvailable
                  ? `${hardware.backend} acceleration available`
                  : "this build runs transforms on CPU")
              : "CPU recommendation" +
                (hardware && hardware.memoryBytes > 0
                  ? ` · ${formatModelSize(hardware.memoryBytes)} system memory`
                  : "")}
          </p>
          <div className="ai-presets" role="radiogroup" aria-label="Local transform model">
            {models.models.map((preset) => (
              <button
                key={preset.id}
                type="button"
                role="radio"
                className="ai-preset"
                aria-checked={preset.id === models.selected}
                disabled={download !== null}
                onClick={() => void choosePreset(preset.id)}
              >
                <span>
                  {preset.label}
                  {preset.id === bestFit && <span className="ai-badge">Best fit</span>}
                </span>
                <span className="ai-preset-line">
                  {`${formatModelSize(preset.bytes)} · ${preset.installed ? "installed" : preset.parameters}`}
                </span>
              </button>
            ))}
          </div>
          {selected && (
            <p className="ai-note">
              {`${selected.detail} · about ${formatModelSize(selected.estimatedRamBytes)} RAM · ${selected.license}`}
            </p>
          )}
        </>
      )}
      {download && (
        <ProgressBar
          fraction={download.total > 0 ? download.received / download.total : 0}
          label={
            download.verifying
              ? "Verifying checksum…"
              : download.received > 0
                ? `Downloading ${formatReceived(download.received)} of ${formatModelSize(download.total)} · ${downloadPercent}%`
                : `Connecting · ${formatModelSize(download.total)}`
          }
        />
      )}
      {llmReady && (
        <div className="ai-actions">
          <Button onClick={() => setDialog({ kind: "redownload", set: "llm" })}>Re-download</Button>
          <Button
            disabled={!canRollback.llm}
            onClick={() => setDialog({ kind: "rollback", set: "llm" })}
          >
            Rollback
          </Button>
        </div>
      )}
      {selected && (
        <Details
          rows={[
            ["Model", `${selected.parameters} · pinned GGUF · ${selected.license} · multilingual`],
          ]}
        />
      )}
    </Card>
  );

  const storageCard = (
    <Card
      label="Storage"
      title="Storage"
      tag={totalBytes > 0 ? { text: formatModelSize(totalBytes), tone: "grey" } : null}
      detail="Every model runs on this device. Nothing you copy is ever sent anywhere."
      action={
        <Button disabled={action === "verify" || totalBytes <= 0} onClick={() => void reverify()}>
          {action === "verify" ? "Verifying…" : "Re-verify"}
        </Button>
      }
    >
      {verification && (
        <p className="ai-note" data-tone={verification.tone} role="status">
          {verification.text}
        </p>
      )}
      {error && (
        <p className="ai-note" data-tone="bad" role="alert">
          {error}
        </p>
      )}
      <Details
        rows={[
          totalBytes > 0
            ? [
                "On disk",
                `${formatModelSize(supportBytes)} embeddings + OCR · ${formatModelSize(disk.groups.llm)} transform model`,
              ]
            : null,
          disk.root ? ["Location", disk.root] : null,
        ]}
      />
    </Card>
  );

  let confirm: ReactNode = null;
  if (dialog) {
    const texts =
      dialog.kind === "delete"
        ? dialog.set === "llm"
          ? DIALOGS.deleteLlm
          : DIALOGS.deleteSupport
        : DIALOGS[dialog.kind];
    const run =
      dialog.kind === "delete" ? remove : dialog.kind === "redownload" ? redownload : rollback;
    confirm = (
      <ConfirmDialog
        title={texts.title}
        message={texts.text}
        confirmLabel={texts.button}
        onConfirm={() => void run(dialog.set)}
        onCancel={() => setDialog(null)}
      />
    );
  }

  return (
    <div className="ai-models">
      {statusSection()}
      {jobsSection}
      <section className="ai-models-section" aria-label="Models">
        <h3 className="ai-section-title">Models</h3>
        {supportCard}
        {llmCard}
        {storageCard}
      </section>
      {confirm}
    </div>
  );
}
