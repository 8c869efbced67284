// The paste stack page of the main window: the queued clips top to bottom, how each pastes, the
// run's progress and controls, importing lines or a CSV column, and the recent runs.
import { useCallback, useEffect, useRef, useState, type DragEvent } from "react";
import type { ClipCard } from "@tarno/core/card";
import type { PasteStackRun, PasteStackSession } from "@tarno/core/records";
import { Dialog } from "../../components/Dialog";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import { ClipPicture } from "../kit/ClipPicture";
import type { Platform } from "../../foundations/platform";
import { platform as adapter } from "../../platform/adapter";
import type { PasteStackOutcome, PasteStackProgress } from "../../paste/pasteStackRun";
import { columnValues, parseImport, type ImportTable } from "./importFile";
import { transformCatalogue } from "../../paste/transforms";
import * as T from "./texts";
import "./stack.css";

export const STACK_DRAG_TYPE = "application/x-tarno-stack-id";

/** What the page reads and changes besides its inputs: the clip store's stack operations. */
export interface PasteStackServices {
  getSession(): Promise<PasteStackSession | null>;
  getHistory(): Promise<readonly PasteStackRun[]>;
  setTransform(id: string, transformId: string | null): Promise<void>;
  reorder(id: string, beforeId: string | null): Promise<void>;
  runAgain(run: PasteStackRun): Promise<void>;
  /** Stores one clip per line and makes them the stack; answers the count. */
  importLines(lines: readonly string[]): Promise<number>;
  /** The text a clip pastes (before its transform). */
  textOf(card: ClipCard): Promise<string>;
}

export interface PasteStackProps {
  clips: readonly ClipCard[];
  ids: readonly string[];
  onRemove(id: string): void;
  onClear(): void;
  onBrowseLibrary(): void;
  onBack(): void;
  onMove(id: string, delta: number): void;
  services: PasteStackServices;
  platform?: Platform;
  /** The setting `startStackHotkey`. */
  startStackHotkey?: string;
  /** Starts a run; the platform adapter's by default. */
  start?: (cards: readonly ClipCard[]) => Promise<PasteStackOutcome>;
  readFile?: (file: File) => Promise<string>;
}

const IDLE: PasteStackProgress = {
  remaining: 0,
  total: 0,
  active: false,
  paused: false,
  currentIndex: 0,
  targetChanged: false,
};

/** An accelerator in the platform's notation: "CmdOrCtrl+Alt+S" reads "Ctrl+Alt+S" on Linux. */
export function acceleratorText(accelerator: string, platform: Platform): string {
  const mac = platform === "macos";
  const names: Record<string, [string, string]> = {
    cmdorctrl: ["Ctrl", "⌘"],
    commandorcontrol: ["Ctrl", "⌘"],
    ctrl: ["Ctrl", "⌃"],
    control: ["Ctrl", "⌃"],
    cmd: [platform === "windows" ? "Win" : "Super", "⌘"],
    command: [platform === "windows" ? "Win" : "Super", "⌘"],
    meta: [platform === "windows" ? "Win" : "Super", "⌘"],
    super: [platform === "windows" ? "Win" : "Super", "⌘"],
    alt: ["Alt", "⌥"],
    option: ["Alt", "⌥"],
    shift: ["Shift", "⇧"],
    enter: ["Enter", "⏎"],
    return: ["Enter", "⏎"],
    space: ["Space", "Space"],
  };
  const parts = accelerator.split("+").map((part) => {
    const known = names[part.trim().toLowerCase()];
    if (known) return mac ? known[1] : known[0];
    return part.length === 1 ? part.toUpperCase() : part;
  });
  return parts.join(mac ? "" : "+");
}

/**
 * Starts a run over the stack's clips and answers the sentence to show: null when it started or
 * the user cancelled. The page and the start-stack hotkey both go through here.
 */
export async function startStackRun(
  cards: readonly ClipCard[],
  key: string,
  start: (cards: readonly ClipCard[]) => Promise<PasteStackOutcome> = (c) =>
    adapter.clipboard.pasteStack(c),
): Promise<string | null> {
  try {
    return T.outcomeText(await start(cards), key);
  } catch {
    return T.START_FAILED;
  }
}

/** The table's values for a column pick: the values, or the sentence explaining there are none. */
function importMessage(error: unknown): string {
  const message = error instanceof Error ? error.message : "";
  return /quote/i.test(message) ? message + T.FIX_AND_IMPORT : T.READ_FAILED;
}

function titleOf(card: ClipCard): string {
  return card.title || card.preview || "Untitled clip";
}

export function PasteStack(props: PasteStackProps) {
  const { clips, ids, services } = props;
  const platform = props.platform ?? "linux";
  const key = platform === "macos" ? "⌘V" : "Ctrl+V";
  const hotkey = acceleratorText(props.startStackHotkey ?? "CmdOrCtrl+Alt+S", platform);
  const [progress, setProgress] = useState<PasteStackProgress>(IDLE);
  const [session, setSession] = useState<PasteStackSession | null>(null);
  const [history, setHistory] = useState<readonly PasteStackRun[]>([]);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [picking, setPicking] = useState<ImportTable | null>(null);
  const [shown, setShown] = useState<Record<string, string>>({});
  const fileInput = useRef<HTMLInputElement>(null);

  const reload = useCallback(() => {
    void services.getSession().then(setSession, () => undefined);
    void services.getHistory().then(setHistory, () => undefined);
  }, [services]);

  useEffect(() => {
    reload();
    let live = true;
    void adapter.clipboard.getPasteStackProgress().then(
      (p) => live && setProgress(p),
      () => undefined,
    );
    const stop = adapter.clipboard.onPasteStackProgress((p) => {
      if (!live) return;
      setProgress(p);
      if (!p.active && p.total > 0) reload();
    });
    return () => {
      live = false;
      stop();
    };
  }, [reload]);

  const running = progress.active;
  const cardById = new Map(clips.map((card) => [card.id, card]));
  const missing = ids.filter((id) => !cardById.has(id));
  const transforms = session?.transforms ?? {};
  const catalogue = transformCatalogue();

  const start = async () => {
    setStarting(true);
    setStartError(null);
    setStartError(await startStackRun(clips, key, props.start));
    setStarting(false);
    reload();
  };

  const importFile = async (file: File) => {
    setImportError(null);
    let table: ImportTable;
    try {
      table = parseImport(await (props.readFile ?? ((f: File) => f.text()))(file), file.name);
    } catch (error) {
      setImportError(importMessage(error));
      return;
    }
    if (table.rows.length === 0) {
      setImportError(T.NO_LINES);
      return;
    }
    if (table.columns.length > 1) {
      setPicking(table);
      return;
    }
    await importColumn(table, 0);
  };

  const importColumn = async (table: ImportTable, column: number) => {
    setPicking(null);
    const values = columnValues(table, column);
    if (values.length === 0) {
      setImportError(T.EMPTY_COLUMN);
      return;
    }
    try {
      await services.importLines(values);
      reload();
    } catch {
      setImportError(T.IMPORT_FAILED);
    }
  };

  const toggleShown = async (card: ClipCard) => {
    if (card.id in shown) {
      const { [card.id]: _, ...rest } = shown;
      setShown(rest);
      return;
    }
    let text = "";
    if (!card.concealed) {
      text = await services.textOf(card).catch(() => "");
      const transformId = transforms[card.id];
      const transformed = transformId ? catalogue.apply(text, transformId) : null;
      if (transformed) text = transformed;
    }
    setShown({ ...shown, [card.id]: text });
  };

  const drop = (event: DragEvent, beforeId: string | null) => {
    const dragged = event.dataTransfer.getData(STACK_DRAG_TYPE);
    if (!dragged || running) return;
    event.preventDefault();
    event.stopPropagation();
    void services.reorder(dragged, beforeId);
  };

  const intro = running
    ? T.progressLine(progress)
    : clips.length === 0 && ids.length === 0
      ? T.INTRO_EMPTY
      : ids.length > 1
        ? T.INTRO_MANY
        : T.INTRO_ONE;
  const alert = missing.length > 0 ? T.missingAlert(missing.length, clips.length) : null;

  return (
    <section className="paste-stack" aria-label={T.TITLE}>
      <header className="paste-stack-header">
        <button type="button" className="paste-stack-back" onClick={props.onBack}>
          <Icon name="chevron-left" />
          {T.BACK}
        </button>
        <h1>
          {T.TITLE}
          {ids.length > 0 ? <span className="paste-stack-count"> {ids.length}</span> : null}
        </h1>
        <p className="paste-stack-intro">{intro}</p>
        {!running ? (
          <div className="paste-stack-actions">
            <Button onClick={() => fileInput.current?.click()}>
              <Icon name="upload" />
              {T.IMPORT}
            </Button>
            {ids.length > 0 ? <Button onClick={props.onClear}>{T.CLEAR}</Button> : null}
          </div>
        ) : null}
        <input
          ref={fileInput}
          type="file"
          hidden
          accept={T.IMPORT_ACCEPT}
          data-testid="stack-import"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            if (file) void importFile(file);
          }}
        />
      </header>

      {alert ? (
        <div role="alert" className="paste-stack-alert">
          <strong>{alert.title}</strong>
          <p>{alert.body}</p>
          <Button onClick={() => missing.forEach((id) => props.onRemove(id))}>
            {alert.action}
          </Button>
        </div>
      ) : null}
      {importError ? (
        <div role="alert" className="paste-stack-alert">
          {importError}
        </div>
      ) : null}
      {startError ? (
        <div role="alert" className="paste-stack-alert">
          {startError}
        </div>
      ) : null}

      {ids.length === 0 ? (
        <div className="paste-stack-empty" data-empty-kind="empty-stack">
          <Button onClick={props.onBrowseLibrary}>{T.BROWSE}</Button>
          <Button onClick={() => fileInput.current?.click()}>{T.IMPORT_EMPTY}</Button>
        </div>
      ) : (
        <ol
          className="paste-stack-rows"
          onDragOver={(event) => event.preventDefault()}
          onDrop={(event) => drop(event, null)}
        >
          {clips.map((card, index) => {
            const title = titleOf(card);
            const done = running && index < progress.currentIndex;
            const current = running && index === progress.currentIndex;
            const transformId = transforms[card.id];
            const label = (transformId && catalogue.label(transformId)) || T.ORIGINAL;
            const options = running ? [] : catalogue.applicable(card.body ?? card.preview, card);
            return (
              <li
                key={card.id}
                className="paste-stack-row"
                data-current={current || undefined}
                style={done ? { opacity: 0.5 } : undefined}
                draggable={!running}
                onDragStart={(event) => event.dataTransfer.setData(STACK_DRAG_TYPE, card.id)}
                onDragOver={(event) => event.preventDefault()}
                onDrop={(event) => drop(event, card.id)}
              >
                {!running ? (
                  <button
                    type="button"
                    className="paste-stack-grip"
                    aria-label={T.reorderLabel(title)}
                    onKeyDown={(event) => {
                      if (event.key === "ArrowUp" || event.key === "ArrowDown") {
                        event.preventDefault();
                        props.onMove(card.id, event.key === "ArrowUp" ? -1 : 1);
                      }
                    }}
                  >
                    <Icon name="menu" />
                  </button>
                ) : null}
                <span className="paste-stack-number">
                  {done ? <Icon name="check" /> : index + 1}
                </span>
                <span className="paste-stack-title">
                  <ClipPicture card={card} compact />
                  {title}
                  {current ? <span className="paste-stack-next">{T.NEXT}</span> : null}
                </span>
                <span className="paste-stack-meta">
                  {[card.kind, card.deviceName, card.relativeTime].filter(Boolean).join(" · ")}
                </span>
                <button type="button" onClick={() => void toggleShown(card)}>
                  {card.id in shown ? T.HIDE : T.SHOW}
                </button>
                {card.id in shown ? (
                  <div className="paste-stack-preview">
                    <strong>
                      {T.PASTES}
                      {transformId ? ` as ${label}` : ""}
                    </strong>
                    <p>{card.concealed ? T.CONCEALED : shown[card.id] || T.NOTHING}</p>
                  </div>
                ) : null}
                {running ? (
                  transformId ? (
                    <span className="paste-stack-transform">{label}</span>
                  ) : null
                ) : options.length > 0 ? (
                  <select
                    title={T.CHIP_TITLE}
                    aria-label={T.chipLabel(title, label)}
                    value={transformId ?? ""}
                    onChange={(event) => {
                      void services
                        .setTransform(card.id, event.target.value || null)
                        .then(reload, () => undefined);
                    }}
                  >
                    <option value="">{T.ORIGINAL}</option>
                    {options.map((option) => (
                      <option key={option.id} value={option.id}>
                        {option.label}
                      </option>
                    ))}
                  </select>
                ) : null}
                <button
                  type="button"
                  aria-label={T.removeLabel(title)}
                  title={running ? T.REMOVE_TITLE_RUNNING : T.REMOVE_TITLE}
                  disabled={running}
                  onClick={() => props.onRemove(card.id)}
                >
                  <Icon name="x" />
                </button>
              </li>
            );
          })}
        </ol>
      )}

      {!running && history.length > 0 ? (
        <section className="paste-stack-history" aria-label={T.RECENT_RUNS}>
          <h2>{T.RECENT_RUNS}</h2>
          <ul>
            {history.slice(0, 3).map((run) => (
              <li key={run.id}>
                {T.plural(run.steps.length, "clip")} ·{" "}
                {new Date(run.completedAt).toLocaleString(undefined, {
                  dateStyle: "medium",
                  timeStyle: "short",
                })}
                <Button onClick={() => void services.runAgain(run).then(reload)}>
                  <Icon name="refresh" />
                  {T.RUN_AGAIN}
                </Button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}

      {ids.length > 0 ? (
        <footer className="paste-stack-footer">
          {running ? (
            <>
              <p data-tone={progress.targetChanged ? "warning" : undefined}>
                {progress.targetChanged
                  ? T.SWITCHED
                  : progress.paused
                    ? T.PAUSED
                    : progress.currentIndex < progress.total
                      ? T.pressToPaste(key)
                      : T.LAST}
              </p>
              <Button
                disabled={progress.currentIndex === 0}
                onClick={() => void adapter.clipboard.repeatPasteStack()}
              >
                {T.REPEAT}
              </Button>
              {progress.paused || progress.targetChanged ? (
                <Button onClick={() => void adapter.clipboard.pausePasteStack(false)}>
                  <Icon name="play" />
                  {T.RESUME}
                </Button>
              ) : (
                <Button onClick={() => void adapter.clipboard.pausePasteStack(true)}>
                  {T.PAUSE}
                </Button>
              )}
              <Button onClick={() => void adapter.clipboard.skipPasteStack()}>{T.SKIP}</Button>
              <Button onClick={() => void adapter.clipboard.cancelPasteStack()}>
                <Icon name="x" />
                {T.STOP}
              </Button>
            </>
          ) : (
            <>
              <p>{T.startHint(key, hotkey)}</p>
              <Button
                variant="primary"
                disabled={starting || missing.length > 0}
                title={missing.length > 0 ? T.REMOVE_MISSING_FIRST : undefined}
                onClick={() => void start()}
              >
                {starting ? T.STARTING : T.START}
              </Button>
            </>
          )}
        </footer>
      ) : null}

      {picking ? (
        <Dialog title={T.WHICH_COLUMN} onClose={() => setPicking(null)} width={440}>
          <p>{T.WHICH_COLUMN_BODY}</p>
          {picking.columns.map((column, i) => (
            <Button key={column} onClick={() => void importColumn(picking, i)}>
              {column}: {columnValues(picking, i)[0] ?? T.EMPTY_COLUMN_VALUE}
            </Button>
          ))}
          <Button onClick={() => setPicking(null)}>{T.CANCEL}</Button>
        </Dialog>
      ) : null}
    </section>
  );
}
