// The library's smaller pieces: empty states, the bulk expiry dialog, the local
// AI panel and the clip detail panel.
import { useEffect, useRef, useState } from "react";
import { type ClipCard, KIND_LABELS } from "@tarno/core/card";
import { Button } from "../../components/controls";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import type { ExpiryRules } from "./expiry";
import { cardTitle, kindIcon } from "./LibraryCard";
import {
  aiPrompt,
  aiWarning,
  buildAiSource,
  type AiMode,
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
  /** The setting `aiTransformsEnabled`; off makes the model's state "off". */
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

const MODES: { mode: AiMode; label: string }[] = [
  { mode: "summarize", label: "Summarize" },
  { mode: "compare", label: "Compare" },
  { mode: "extract", label: "Extract" },
  { mode: "ask", label: "Ask selected" },
];

export function LocalAiPanel(props: LocalAiPanelProps) {
  const source = buildAiSource(props.cards);
  const warning = aiWarning(source);
  const [state, setState] = useState<string | null>(null);
  const [modelId, setModelId] = useState<string | null>(null);
  const [mode, setMode] = useState<AiMode>("summarize");
  const [question, setQuestion] = useState("");
  const [answer, setAnswer] = useState("");
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    let live = true;
    if (!props.enabled) {
      setState("off");
      return;
    }
    props.service.status().then(
      (s) => live && setState(s),
      () => live && setState("unavailable"),
    );
    props.service.model().then(
      (m) => live && setModelId(m),
      () => undefined,
    );
    return () => {
      live = false;
      abort.current?.abort();
    };
  }, [props.service, props.enabled]);

  const run = async () => {
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    setRunning(true);
    setFailure(null);
    setAnswer("");
    setSaved(false);
    try {
      let text = "";
      for await (const piece of props.service.transform(
        source.text,
        { id: "custom", prompt: aiPrompt(mode, question) },
        controller.signal,
      )) {
        if (controller.signal.aborted) break;
        text += piece;
        setAnswer(text);
      }
    } catch (error) {
      if (!controller.signal.aborted) {
        setFailure(
          (error instanceof Error ? error.message : String(error ?? "")) ||
            "Couldn’t finish that. Try again.",
        );
      }
    } finally {
      if (abort.current === controller) setRunning(false);
    }
  };

  let body;
  if (state === null) body = <p className="library-ai-note">Checking the local model…</p>;
  else if (state === "unsupported" || state === "off") body = null;
  else if (state !== "ready") {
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
        <div className="library-ai-modes" role="radiogroup" aria-label="Mode">
          {MODES.map((m) => (
            <button
              key={m.mode}
              type="button"
              role="radio"
              aria-checked={mode === m.mode}
              className="library-chip"
              data-active={mode === m.mode ? "true" : undefined}
              onClick={() => setMode(m.mode)}
            >
              {m.label}
            </button>
          ))}
        </div>
        {mode === "ask" && (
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
            disabled={running || (mode === "ask" && question.trim() === "")}
            onClick={() => void run()}
          >
            {running ? "Working…" : MODES.find((m) => m.mode === mode)!.label}
          </Button>
          {running && (
            <Button variant="ghost" onClick={() => abort.current?.abort()}>
              Cancel
            </Button>
          )}
        </div>
        {answer && <pre className="library-ai-answer">{answer}</pre>}
        {answer && !running && (
          <div className="library-dialog-actions">
            <Button onClick={() => props.onCopy(answer)}>Copy without saving</Button>
            <Button
              disabled={!modelId || saved}
              onClick={() =>
                void props
                  .onSave(answer, source.included, `multi-${mode}`, modelId ?? "")
                  .then(() => setSaved(true))
              }
            >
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
      data-state={state ?? "checking"}
      data-included={source.included.length}
    >
      <header className="library-ai-header">
        <strong>{`Local AI · ${source.included.length} of ${props.cards.length} source clips`}</strong>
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
