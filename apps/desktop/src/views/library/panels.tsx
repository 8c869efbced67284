// The library's smaller pieces: empty states, the bulk expiry dialog, the Local
// AI panel and the clip detail panel.
import { useEffect, useMemo, useRef, useState } from "react";
import { type ClipCard, KIND_LABELS } from "@tarno/core/card";
import { multiClipPrompt, transformAvailability, type MultiClipOperation } from "@tarno/core/llm";
import { describeModelError } from "@tarno/core/models";
import { Button } from "../../components/controls";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { traceTransformRun } from "../../llm/transformModel";
import type { ExpiryRules } from "./expiry";
import { cardTitle } from "./LibraryCard";
import { kindIcon } from "../kit/kindIcons";
import {
  MULTI_CLIP_OPERATIONS,
  packSourceClips,
  packingWarning,
  type LanguageModelService,
} from "./localAi";
import { cardText, plural, type EmptyStateText } from "./model";
import { ClipPicture } from "../kit/ClipPicture";
import { EmptyState as KitEmptyState } from "../kit/EmptyState";
import { isEmptyKind } from "../kit/emptyStates";
import { CodeView } from "../kit/CodeView";

export function EmptyState({
  state,
  onAction,
  onLink,
}: {
  state: EmptyStateText;
  onAction?(): void;
  onLink?(): void;
}) {
  const kind = isEmptyKind(state.kind) ? state.kind : "empty-library";
  return (
    <KitEmptyState
      kind={kind}
      title={state.title}
      body={state.body}
      primary={
        state.actionLabel ? { label: state.actionLabel, onClick: () => onAction?.() } : undefined
      }
      secondary={state.link ? { label: state.link, onClick: () => onLink?.() } : undefined}
      captureStatus={
        state.pill ? { detail: state.pill, active: state.pillActive ?? true } : undefined
      }
    />
  );
}

export interface BulkExpiryDialogProps {
  count: number;
  rules: ExpiryRules;
  otherDevices: number;
  now?: () => Date;
  onChoose(at: string | null): void;
  onClose(): void;
}

export function BulkExpiryDialog(props: BulkExpiryDialogProps) {
  const { rules, count } = props;
  const now = props.now ?? (() => new Date());
  const [pointed, setPointed] = useState<string | null>(null);
  const [custom, setCustom] = useState("");
  const [error, setError] = useState<string | null>(null);
  const choice = rules.choices.find((c) => c.id === pointed);
  const effects = choice ? rules.effects(rules.atFor(choice, now()), props.otherDevices) : [];
  return (
    <Dialog title={`Expire ${count} ${plural(count, "clip")}`} onClose={props.onClose}>
      <div className="library-expiry">
        <p>
          Expiring removes the clip along with its search index, OCR text, translations and edit
          history.
        </p>
        <div className="library-expiry-choices">
          {rules.choices.map((c) => (
            <Button
              key={c.id}
              onPointerEnter={() => setPointed(c.id)}
              onFocus={() => setPointed(c.id)}
              onClick={() => {
                props.onChoose(rules.atFor(c, now()));
                props.onClose();
              }}
            >
              {c.label}
            </Button>
          ))}
        </div>
        {effects.length > 0 && (
          <ul className="library-expiry-effects" aria-label="What expiring does">
            {effects.map((e) => (
              <li key={e}>{e}</li>
            ))}
          </ul>
        )}
        <form
          className="library-expiry-custom"
          onSubmit={(event) => {
            event.preventDefault();
            const answer = rules.validateCustom(custom, now());
            if ("error" in answer) {
              setError(answer.error);
              return;
            }
            props.onChoose(answer.at);
            props.onClose();
          }}
        >
          <label>
            Custom expiry
            <input
              type="datetime-local"
              className="tarno-field"
              value={custom}
              onChange={(event) => {
                setCustom(event.target.value);
                setError(null);
              }}
            />
          </label>
          <Button type="submit" disabled={custom.trim() === ""}>
            Set
          </Button>
        </form>
        {error && (
          <p className="library-expiry-error" role="alert">
            {error}
          </p>
        )}
        <div className="library-dialog-actions">
          <Button variant="ghost" onClick={props.onClose}>
            Cancel
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

export interface LocalAiPanelProps {
  cards: readonly ClipCard[];
  service: LanguageModelService;
  /** The setting `aiTransformsEnabled`; while off the panel shows nothing. */
  enabled: boolean;
  onClose(): void;
  onCopy(text: string): void;
  onSave(
    text: string,
    sourceIds: readonly string[],
    operation: string,
    model: string,
  ): Promise<void>;
}

const RUN_FAILED = "Couldn’t finish that. Try again.";
const SAVE_FAILED = "Couldn’t save the result as a clip. Try again.";

export function LocalAiPanel(props: LocalAiPanelProps) {
  const { service, cards } = props;
  const packed = useMemo(() => packSourceClips(cards), [cards]);
  const warning = packingWarning(packed);
  const [status, setStatus] = useState<string | null>(null);
  const [modelId, setModelId] = useState<string | null>(null);
  const [operation, setOperation] = useState<MultiClipOperation>("summarize");
  const [question, setQuestion] = useState("");
  const [output, setOutput] = useState("");
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    let live = true;
    service.status().then(
      (s) => live && setStatus(s),
      () => live && setStatus("unsupported"),
    );
    service.model().then(
      (m) => live && setModelId(m),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [service]);

  // Other clips, or closing, end what runs over the old ones.
  useEffect(() => () => abort.current?.abort(), [cards]);

  const run = async () => {
    if (operation === "ask" && question.trim() === "") return;
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    setRunning(true);
    setFailure(null);
    setOutput("");
    setSaved(false);
    const trace = traceTransformRun("local-ai");
    let outcome = "done";
    try {
      let text = "";
      for await (const piece of service.transform(
        packed.text,
        { id: "custom", prompt: multiClipPrompt(operation, question) },
        controller.signal,
      )) {
        text += piece;
        setOutput(text);
        trace.piece();
      }
    } catch (error) {
      outcome = "failed";
      if (!controller.signal.aborted) setFailure(describeModelError(error, RUN_FAILED));
    } finally {
      trace.end(controller.signal.aborted ? "stopped" : outcome);
      if (abort.current === controller) {
        abort.current = null;
        setRunning(false);
      }
    }
  };

  const save = async () => {
    setSaved(true);
    setFailure(null);
    try {
      await props.onSave(output, packed.included, `multi-${operation}`, modelId ?? "");
    } catch {
      setSaved(false);
      setFailure(SAVE_FAILED);
    }
  };

  const availability =
    status === null
      ? props.enabled
        ? null
        : "off"
      : transformAvailability({ aiTransformsEnabled: props.enabled }, status);
  if (availability === "off" || availability === "unsupported") return null;

  let body;
  if (availability === null) body = <p className="library-ai-note">Checking the local model…</p>;
  else if (availability === "needs-download") {
    body = (
      <p className="library-ai-note">
        Install and enable the local transform model to use multi-clip operations.
      </p>
    );
  } else {
    body = (
      <>
        {warning && (
          <p className="library-ai-warning" role="note">
            {warning}
          </p>
        )}
        <div className="library-ai-modes" role="radiogroup" aria-label="Operation">
          {MULTI_CLIP_OPERATIONS.map((op) => (
            <button
              key={op}
              type="button"
              role="radio"
              aria-checked={operation === op}
              className="library-chip"
              data-active={operation === op ? "true" : undefined}
              onClick={() => setOperation(op)}
            >
              {op === "ask" ? "Ask selected" : op}
            </button>
          ))}
        </div>
        {operation === "ask" && (
          <input
            className="tarno-field"
            aria-label="Ask about these clips…"
            placeholder="Ask about these clips…"
            value={question}
            onChange={(event) => setQuestion(event.target.value)}
          />
        )}
        <p className="library-ai-note">
          Runs locally and must cite exact source clip IDs. Clipboard text is treated as untrusted
          data.
        </p>
        <div className="library-dialog-actions">
          <Button
            variant="primary"
            disabled={running || (operation === "ask" && question.trim() === "")}
            onClick={() => void run()}
          >
            {running ? "Working…" : operation}
          </Button>
          {running && (
            <Button variant="ghost" onClick={() => abort.current?.abort()}>
              Cancel
            </Button>
          )}
        </div>
        {output && <pre className="library-ai-answer">{output}</pre>}
        {output && !running && (
          <div className="library-dialog-actions">
            <Button onClick={() => props.onCopy(output)}>Copy without saving</Button>
            <Button disabled={!modelId || saved} onClick={() => void save()}>
              {saved ? "Saved" : "Save as new clip"}
            </Button>
            <Button variant="ghost" onClick={() => void run()}>
              Regenerate
            </Button>
          </div>
        )}
        {failure && (
          <div className="library-ai-failure" role="alert">
            {failure} <Button onClick={() => void run()}>Retry</Button>
          </div>
        )}
      </>
    );
  }

  return (
    <section
      className="library-ai-panel"
      aria-label="Local AI"
      data-state={availability ?? "checking"}
      data-included={packed.included.length}
    >
      <header className="library-ai-header">
        <strong>{`Local AI · ${packed.included.length} of ${cards.length} source clips`}</strong>
        <Button variant="ghost" onClick={props.onClose}>
          Close
        </Button>
      </header>
      {body}
    </section>
  );
}

/** The least the detail panel shows until the full one exists: title, kind and text. */
export interface ClipDetailPanelProps {
  card: ClipCard;
  onClose(): void;
  onPin(): void;
  onAddToStack(): void;
  onDelete(): void;
  onConceal(): void;
  onCopy(): void;
  onCopyText(): void;
  onSave(): void;
}

export function ClipDetailPanel({ card, ...act }: ClipDetailPanelProps) {
  const title = cardTitle(card);
  return (
    <aside className="library-detail" aria-label={`Clip details: ${title}`}>
      <header className="library-detail-header">
        <Icon name={kindIcon(card.kind)} size={15} aria-hidden="true" />
        <h2>{title}</h2>
        <button type="button" aria-label="Close" onClick={act.onClose}>
          <Icon name="x" size={14} />
        </button>
      </header>
      <p className="library-detail-kind">{KIND_LABELS[card.kind]}</p>
      <ClipPicture card={card} />
      {card.kind === "code" && !card.concealed ? (
        <CodeView
          className="library-detail-text"
          code={cardText(card)}
          language={card.language}
          lineNumbers
        />
      ) : (
        <pre className="library-detail-text">{card.concealed ? "Concealed" : cardText(card)}</pre>
      )}
      <div className="library-detail-actions">
        <Button onClick={act.onCopy}>Copy</Button>
        {!card.concealed && <Button onClick={act.onCopyText}>Copy text</Button>}
        <Button onClick={act.onPin}>{card.pinned ? "Unpin" : "Pin"}</Button>
        {card.kind !== "image" && <Button onClick={act.onAddToStack}>Add to stack</Button>}
        <Button onClick={act.onConceal}>{card.concealed ? "Stop concealing" : "Conceal"}</Button>
        {!card.concealed && <Button onClick={act.onSave}>Save as text file</Button>}
        <Button variant="danger" onClick={act.onDelete}>
          Delete
        </Button>
      </div>
    </aside>
  );
}
