// The collapsible sections under the clip detail's content: suggestions, what was found on this
// device, collections, conversions, snippet settings, code tools, the source file, privacy and
// expiry, and details with provenance.
import { useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { PLATFORM_LABELS, type ClipCard } from "@tarno/core/card";
import type { SnippetMeta } from "@tarno/core/clip";
import {
  describeExpiry,
  expiryAtFor,
  expiryChoices,
  expiryCountdown,
  matchExpiryChoice,
  validateCustomExpiry,
} from "@tarno/core/expiry";
import { appDisplayName, renderSnippet, snippetSummary } from "@tarno/core/snippets";
import { clipTypeOfKind, listTextTransforms, type TransformResult } from "@tarno/core/transforms";
import { aiModelInfo } from "../../ai/capabilities";
import { Button, Toggle } from "../../components/controls";
import { ConfirmDialog } from "../../components/Dialog";
import { canRunCode, type CodeRunResult } from "../../platform/codeRunner";
import { SourceBadge } from "../kit/ClipCardView";
import { previewDeviceName } from "../preview/QuickPreview";
import { SnippetSettingsEditor } from "../snippets";
import { clipSuggestions, formatSize, normaliseRelinkPath } from "./detailRules";
import type { DetailCollection } from "./ClipDetail";
import type { DetailPlatform, DetailStore, FileInspection } from "./store";

export interface UndoToast {
  readonly sequence: number;
  readonly message: string;
  readonly previousTitle: string;
  /** Undefined when the body was not changed. */
  readonly previousBody: string | undefined;
}

function Section(props: {
  title: string;
  badge?: number;
  summary?: string;
  open?: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(props.open ?? false);
  return (
    <section className="clip-detail-section" data-open={open || undefined}>
      <button
        type="button"
        className="clip-detail-section-head"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="clip-detail-arrow" aria-hidden>
          ▸
        </span>
        <span className="clip-detail-section-title">{props.title}</span>
        {props.badge !== undefined && props.badge > 0 && (
          <span className="clip-detail-badge">{props.badge}</span>
        )}
        {!open && props.summary && <span className="clip-detail-summary">{props.summary}</span>}
      </button>
      {open && <div className="clip-detail-section-body">{props.children}</div>}
    </section>
  );
}

export interface DetailSectionsProps {
  card: ClipCard;
  title: string;
  body: string;
  draft: boolean;
  store: DetailStore;
  platform: DetailPlatform;
  collections?: readonly DetailCollection[] | undefined;
  onSetCollection?:
    ((card: ClipCard, id: string, member: boolean) => Promise<void> | void) | undefined;
  onOpenClip?: ((id: string) => void) | undefined;
  onSelectLabel?: ((label: string) => void) | undefined;
  onCopyText(text: string): void;
  peerCount: number;
  snippetCapable: boolean;
  snippet: SnippetMeta;
  snippetFolders: readonly string[];
  /** Whether `body` is the clip's whole text (a list row's text may still be loading). */
  textKnown: boolean;
  onSnippetChange(value: SnippetMeta): void;
  onSnippetCommit(value: SnippetMeta): void;
  onConceal?: ((card: ClipCard) => void) | undefined;
  onOverlay(open: boolean): void;
  onApplyTitle(title: string): void;
  onReplaceBody(body: string): void;
}

const localDateTime = (iso: string): string =>
  new Date(iso).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

export function DetailSections(live: DetailSectionsProps) {
  // The sections follow the text a beat behind typing and opening: the content is drawn first.
  const body = useDeferredValue(live.body, "");
  const props = { ...live, body };
  const { card, draft } = props;
  return (
    <div className="clip-detail-sections" key={card.id}>
      {!draft && <SuggestionsSection {...props} />}
      {!draft && <FoundSection {...props} />}
      {!draft && props.collections && props.onSetCollection && <CollectionsSection {...props} />}
      {!draft && <ConvertSection {...props} />}
      {props.snippetCapable && (
        <Section title="Snippet settings" summary={snippetSummary(props.snippet)} open={draft}>
          <SnippetSettingsEditor
            value={props.snippet}
            folders={props.snippetFolders}
            onRequestCurrentApp={() => props.platform.targetApp()}
            onChange={props.onSnippetChange}
            onCommit={props.onSnippetCommit}
          />
          {/\{\{/.test(props.body) && (
            <>
              <div className="section-label">Preview</div>
              <pre className="clip-detail-plain wrap">
                {
                  renderSnippet(props.body, {
                    clipboard: "Clipboard text",
                    variables: props.snippet.variables ?? {},
                  }).text
                }
              </pre>
            </>
          )}
        </Section>
      )}
      {!draft && card.kind === "code" && !card.concealed && <CodeToolsSection {...props} />}
      {card.filePath && <FileSection {...props} path={card.filePath} />}
      {!draft && <PrivacySection {...props} />}
      {!draft && <DetailsSection {...props} />}
    </div>
  );
}

function SuggestionsSection(props: DetailSectionsProps) {
  const { card, store } = props;
  const names = (props.collections ?? []).map((c) => c.name);
  const found = useMemo(
    () => clipSuggestions(card, props.title, props.body, names),
    // names change with collections
    [card, props.title, props.body, props.collections],
  );
  const [creating, setCreating] = useState(false);
  const similar = card.nearDuplicateCount ?? 0;
  const count =
    (found.title ? 1 : 0) +
    (found.expiry ? 1 : 0) +
    found.collections.length +
    (similar > 0 ? 1 : 0);
  if (count === 0) return null;
  const expiryAt = found.expiry
    ? new Date(Date.now() + found.expiry.hours * 3_600_000).toISOString()
    : null;
  return (
    <Section title="Suggestions" badge={count}>
      <p className="clip-detail-note">Nothing is applied until you click it.</p>
      {found.title && (
        <div className="clip-detail-row">
          <span>{`Title: “${found.title}”`}</span>
          <Button variant="ghost" onClick={() => props.onApplyTitle(found.title ?? "")}>
            Use title
          </Button>
        </div>
      )}
      {found.expiry && expiryAt && (
        <div className="clip-detail-row">
          <span>{`${found.expiry.label} · remove after ${localDateTime(expiryAt)}`}</span>
          <Button variant="ghost" onClick={() => void store.setExpiry(card.id, expiryAt)}>
            Set expiry
          </Button>
        </div>
      )}
      {found.collections.map((name) => (
        <div className="clip-detail-row" key={name}>
          <span>{`Create a “${name}” collection for similar clips`}</span>
          <Button
            variant="ghost"
            disabled={creating}
            onClick={() => {
              setCreating(true);
              void store
                .createCollection(name)
                .then((id) => store.setClipCollection(card.id, id, true))
                .catch(() => undefined)
                .finally(() => setCreating(false));
            }}
          >
            Create & add
          </Button>
        </div>
      ))}
      {similar > 0 && (
        <p>{`${similar} visually similar screenshot${similar === 1 ? "" : "s"} found on this device.`}</p>
      )}
    </Section>
  );
}

function FoundSection(props: DetailSectionsProps) {
  const { card, store } = props;
  const labels = card.labels ?? [];
  // A translation is shown only while the status report offers translation.
  const [translating, setTranslating] = useState(false);
  useEffect(() => {
    let live = true;
    aiModelInfo().then(
      (info) => live && setTranslating(info.translation),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const translation = translating && card.translatedText ? 1 : 0;
  const ocr = card.ocrText ? 1 : 0;
  const [correcting, setCorrecting] = useState<string | null>(null);
  const count = labels.length + translation + ocr;
  if (card.concealed && count === 0) return null;
  return (
    <Section
      title="Found on this device"
      badge={count}
      summary={count === 0 ? "None yet" : undefined}
    >
      <div className="clip-detail-chips">
        {labels.map((label) => (
          <span className="chip" key={label}>
            <button
              type="button"
              title={`Show every clip labelled ${label}`}
              disabled={!props.onSelectLabel}
              onClick={() => props.onSelectLabel?.(label)}
            >
              {label}
            </button>
            <button
              type="button"
              title="Wrong type"
              aria-label={`Remove wrong label ${label}`}
              onClick={() => {
                void store.recordAiFeedback(card.id, "wrong-type").catch(() => undefined);
                void store
                  .correctAiData(card.id, { labels: labels.filter((l) => l !== label) })
                  .catch(() => undefined);
              }}
            >
              ×
            </button>
          </span>
        ))}
      </div>
      {translation > 0 && (
        <div>
          <p className="clip-detail-note">
            {`Translation${card.sourceLanguage && card.targetLanguage ? ` · ${card.sourceLanguage} → ${card.targetLanguage}` : ""}. Generated from the clip's title and preview for search.`}
          </p>
          <p>{card.translatedText}</p>
        </div>
      )}
      {card.ocrText && (
        <div>
          <p className="clip-detail-note">{`Text found in image${card.ocrScript ? ` · ${card.ocrScript}` : ""}. Searchable.`}</p>
          {correcting === null ? (
            <>
              <Button
                variant="ghost"
                onClick={() => {
                  void store.recordAiFeedback(card.id, "bad-ocr").catch(() => undefined);
                  setCorrecting(card.ocrText ?? "");
                }}
              >
                Correct
              </Button>
              <Button variant="ghost" onClick={() => props.onCopyText(card.ocrText ?? "")}>
                Copy text
              </Button>
              <pre className="clip-detail-plain wrap clip-detail-box">{card.ocrText}</pre>
            </>
          ) : (
            <>
              <textarea
                aria-label="Correct text found in image"
                value={correcting}
                onChange={(event) => setCorrecting(event.target.value)}
              />
              <Button
                onClick={() => {
                  void store.correctAiData(card.id, { ocrText: correcting }).catch(() => undefined);
                  setCorrecting(null);
                }}
              >
                Save correction locally
              </Button>
            </>
          )}
        </div>
      )}
      {!card.concealed && (
        <div>
          <Button
            variant="ghost"
            onClick={() => void store.rerunAi(card.id).catch(() => undefined)}
          >
            Re-run AI
          </Button>
          <Button
            variant="danger"
            onClick={() => void store.removeAiData(card.id).catch(() => undefined)}
          >
            Remove AI data
          </Button>
          <p className="clip-detail-note">
            Removes the text found in it, its translation, labels, link preview and
            search-by-meaning data from this device. The clip itself stays.
          </p>
        </div>
      )}
    </Section>
  );
}

function CollectionsSection(props: DetailSectionsProps) {
  const { card } = props;
  const collections = props.collections ?? [];
  const mine = collections.filter((c) => card.collectionIds.includes(c.id));
  const summary =
    card.collectionIds.length === 0
      ? "None"
      : card.collectionIds.length === 1
        ? (mine[0]?.name ?? "1 collection")
        : `${card.collectionIds.length} collections`;
  return (
    <Section title="Collections" summary={summary}>
      <div className="clip-detail-chips">
        {collections.map((c) => {
          const member = card.collectionIds.includes(c.id);
          return (
            <button
              key={c.id}
              type="button"
              className="chip"
              aria-pressed={member}
              onClick={() => void props.onSetCollection?.(card, c.id, !member)}
            >
              {c.icon ? `${c.icon} ` : ""}
              {c.name}
            </button>
          );
        })}
      </div>
    </Section>
  );
}

/** How long typing must pause before Convert runs every transform on the whole text again. */
export const CONVERT_PAUSE_MS = 250;

interface Conversions {
  readonly id: string;
  readonly text: string;
  readonly kind: string;
  readonly list: readonly TransformResult[];
}

function ConvertSection(props: DetailSectionsProps) {
  const { card, store } = props;
  const [chosen, setChosen] = useState<string | null>(null);
  const [armed, setArmed] = useState(false);
  const offered = !card.concealed && card.kind !== "file" && props.textKnown;
  // Every transform over the whole text is too slow for each keystroke: the list is made once the
  // typing pauses, and only for the clip it was made for.
  const [made, setMade] = useState<Conversions | null>(null);
  const { id, kind } = card;
  const text = props.body;
  useEffect(() => {
    if (!offered) return;
    const timer = setTimeout(
      () =>
        setMade({
          id,
          text,
          kind,
          list: listTextTransforms(text, { type: clipTypeOfKind(kind) }),
        }),
      CONVERT_PAUSE_MS,
    );
    return () => clearTimeout(timer);
  }, [offered, id, text, kind]);
  const list = offered && made?.id === id && made.kind === kind ? made.list : [];
  // While the text runs ahead of the list, its outputs are of an earlier text: none is used.
  const current = made?.text === text;
  if (list.length === 0) return null;
  const pick = list.find((t) => t.id === chosen) ?? null;
  return (
    <Section title="Convert" summary={`${list.length} available`}>
      <p className="clip-detail-note">Pick one to preview the result. Your clip is not changed.</p>
      <div className="clip-detail-chips">
        {list.map((t) => (
          <button
            key={t.id}
            type="button"
            className="chip"
            aria-pressed={t.id === chosen}
            onClick={() => {
              setArmed(false);
              setChosen(t.id === chosen ? null : t.id);
            }}
          >
            {t.label}
          </button>
        ))}
      </div>
      {pick && (
        <div className="clip-detail-convert">
          <pre className="clip-detail-plain wrap clip-detail-box" data-testid="transform-output">
            {pick.output}
          </pre>
          <div className="clip-detail-chips">
            <Button
              variant="ghost"
              disabled={!current}
              onClick={() => props.onCopyText(pick.output)}
            >
              Copy result
            </Button>
            <Button
              variant="ghost"
              disabled={!current}
              onClick={() => {
                setChosen(null);
                void store
                  .createTransformedClip(card.id, pick.output, pick.label)
                  .then((id) => props.onOpenClip?.(id))
                  .catch(() => undefined);
              }}
            >
              Save as new clip
            </Button>
            <Button
              variant={armed ? "danger" : "ghost"}
              disabled={!current}
              onClick={() => {
                if (!armed) {
                  setArmed(true);
                  return;
                }
                setArmed(false);
                setChosen(null);
                props.onReplaceBody(pick.output);
              }}
            >
              {armed ? "Replace now" : "Replace original"}
            </Button>
          </div>
          <p className="clip-detail-note">
            A new clip keeps this one intact and links back to it. Replacing overwrites this clip.
            The previous version stays in its history.
          </p>
        </div>
      )}
    </Section>
  );
}

function CodeToolsSection(props: DetailSectionsProps) {
  const { card, platform } = props;
  const [confirming, setConfirming] = useState(false);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<CodeRunResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const language = card.language ?? "";
  const runnable = canRunCode(language);
  return (
    <Section title="Code tools" summary={language || "language unknown"}>
      <Button disabled={!runnable || running} onClick={() => setConfirming(true)}>
        {running ? "Running…" : "Run code…"}
      </Button>
      {!runnable && (
        <p className="clip-detail-note">
          {language
            ? `Tarno can run Shell, Python and JavaScript clips; this one is ${language}.`
            : "Tarno can't run this clip: it has an unidentified language. Set its language first."}
        </p>
      )}
      {error && <p className="clip-detail-error">{error}</p>}
      {result && (
        <div className="clip-detail-run" data-testid="code-run">
          <p className="section-label">
            {result.timedOut ? "Stopped after 10 seconds" : `Exit ${result.exitCode ?? "?"}`}
          </p>
          {result.stdout && (
            <pre className="clip-detail-plain wrap clip-detail-box">{result.stdout}</pre>
          )}
          {result.stderr && (
            <pre className="clip-detail-plain wrap clip-detail-box clip-detail-stderr">
              {result.stderr}
            </pre>
          )}
        </div>
      )}
      {confirming && (
        <ConfirmDialog
          title={`Run this ${language} code?`}
          message={
            <p className="confirm-dialog-text">
              It runs on this computer with your permissions and stops after 10 seconds. Run only
              code you trust.
            </p>
          }
          confirmLabel="Run code"
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            setRunning(true);
            setError(null);
            setResult(null);
            void platform
              .runCode(props.body, language)
              .then(setResult, (e: unknown) => setError(e instanceof Error ? e.message : String(e)))
              .finally(() => setRunning(false));
          }}
        />
      )}
    </Section>
  );
}

const NOTHING_THERE = "Nothing exists at that path on this device.";
const CHECK_FAILED = "Couldn’t check that path. Make sure it is a file on this computer.";

function FileSection(props: DetailSectionsProps & { path: string }) {
  const { card, store, platform, path } = props;
  const [inspected, setInspected] = useState<FileInspection | null>(null);
  const [openFailed, setOpenFailed] = useState(false);
  const [relink, setRelink] = useState("");
  const [checking, setChecking] = useState(false);
  const [answer, setAnswer] = useState<string | null>(null);
  const relinkRef = useRef<(text: string) => void>(() => undefined);
  useEffect(() => {
    let live = true;
    setInspected(null);
    void platform.inspectFile(path).then(
      (r) => live && setInspected(r),
      () => live && setInspected({ exists: false, isFile: false }),
    );
    return () => {
      live = false;
    };
  }, [path, platform]);
  const doRelink = async (text: string) => {
    const plain = normaliseRelinkPath(text);
    if (plain === "") return;
    setChecking(true);
    setAnswer(null);
    try {
      const found = await platform.inspectFile(plain);
      if (!found.exists) {
        setAnswer(NOTHING_THERE);
        return;
      }
      if (!store.relinkFile) throw new Error(CHECK_FAILED);
      await store.relinkFile(card.id, plain);
      setRelink("");
      setInspected(await platform.inspectFile(plain));
    } catch {
      setAnswer(CHECK_FAILED);
    } finally {
      setChecking(false);
    }
  };
  relinkRef.current = (text) => {
    setRelink(text);
    void doRelink(text);
  };
  const missing = inspected !== null && !inspected.exists;
  useEffect(() => {
    if (!missing) return;
    const onDrop = (event: DragEvent) => {
      const first = event.dataTransfer?.getData("text/uri-list").split(/\r?\n/)[0] ?? "";
      if (first === "") return;
      event.preventDefault();
      relinkRef.current(first);
    };
    window.addEventListener("drop", onDrop);
    return () => window.removeEventListener("drop", onDrop);
  }, [missing]);
  const type = (inspected?.extension || card.mime || "File").toUpperCase();
  const exists = inspected?.exists === true;
  return (
    <Section title="File" summary={type}>
      <dl className="clip-detail-facts">
        <dt>Type</dt>
        <dd>{type}</dd>
        <dt>Size</dt>
        <dd>{formatSize(inspected?.bytes ?? card.bytes)}</dd>
        <dt>Source</dt>
        <dd>{path}</dd>
        <dt>State</dt>
        <dd>
          {inspected === null
            ? "Checking…"
            : exists
              ? "Available on this device"
              : "Missing from this device"}
        </dd>
      </dl>
      <Button variant="ghost" disabled={!exists} onClick={() => void platform.revealFile(path)}>
        Reveal in folder
      </Button>
      <Button
        variant="ghost"
        disabled={!exists}
        onClick={() => void platform.openFile(path).then((ok) => setOpenFailed(!ok))}
      >
        Open
      </Button>
      {openFailed && (
        <p className="clip-detail-error">
          Tarno could not open the original. It may have moved or become unavailable.
        </p>
      )}
      {missing && (
        <div className="clip-detail-relink">
          <p className="clip-detail-note">
            The file has moved, been renamed, or lives on another device. Drop it here, or paste its
            new path.
          </p>
          <input
            aria-label="New path"
            placeholder="/home/you/Documents/report.pdf"
            value={relink}
            onChange={(event) => setRelink(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && relink.trim() !== "") void doRelink(relink);
            }}
          />
          <Button disabled={relink.trim() === "" || checking} onClick={() => void doRelink(relink)}>
            {checking ? "Checking…" : "Relink"}
          </Button>
          {answer && <p className="clip-detail-error">{answer}</p>}
        </div>
      )}
    </Section>
  );
}

const PRIVACY_FAILED = "Tarno could not save this privacy setting. Please try again.";

function PrivacySection(props: DetailSectionsProps) {
  const { card, store } = props;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [custom, setCustom] = useState<string | null>(null);
  const [customError, setCustomError] = useState<string | null>(null);
  const now = Date.now();
  const current = card.expiresAt ?? null;
  const matched = custom === null ? matchExpiryChoice(current, now) : undefined;
  const run = (change: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    return change()
      .catch(() => setError(PRIVACY_FAILED))
      .finally(() => setBusy(false));
  };
  const local = card.localOnly === true;
  const described = describeExpiry(
    { sensitive: card.concealed, meta: { localOnly: local } },
    current,
    props.peerCount,
    now,
  );
  const summary =
    (local ? "This device only · " : "") +
    (current ? `Expires ${new Date(current).toLocaleDateString()}` : "Never expires");
  return (
    <Section title="Privacy & expiry" summary={summary}>
      <div className="section-label">Privacy</div>
      <div className="clip-detail-switch">
        <div>
          <strong>Conceal as a secret</strong>
          <p className="clip-detail-note">
            {card.concealed
              ? "Masked until revealed, here and on your other devices."
              : "Masks it here and on your other devices, and destroys its derived plaintext."}
          </p>
        </div>
        <Toggle
          label="Conceal this clip as a secret"
          checked={card.concealed}
          disabled={busy || !props.onConceal}
          onChange={() => props.onConceal?.(card)}
        />
      </div>
      <div className="clip-detail-switch">
        <div>
          <strong>Keep on this device only</strong>
          <p className="clip-detail-note">
            {local
              ? "This clip is excluded from every sync transport."
              : "Excludes this clip from relay and peer-to-peer sync."}
          </p>
        </div>
        <Toggle
          label="Keep this clip on this device only"
          checked={local}
          disabled={busy}
          onChange={(next) => void run(() => store.setLocalOnly(card.id, next))}
        />
      </div>
      {!local && store.hasLikelySynced(card.id) && (
        <p className="clip-detail-note">
          This clip has already synced to your other devices. Marking it local-only stops further
          changes leaving this device, but it cannot take back the copies they already hold. Delete
          it if you need it gone from all of them.
        </p>
      )}
      <div className="section-label">{`Expiry${current ? ` · ${expiryCountdown(current, now)}` : ""}`}</div>
      <div className="clip-detail-chips">
        {expiryChoices.map((choice) => (
          <button
            key={choice.id}
            type="button"
            className="chip"
            aria-pressed={matched?.id === choice.id}
            disabled={busy}
            onClick={() =>
              void run(() => store.setExpiry(card.id, expiryAtFor(choice, Date.now())))
            }
          >
            {choice.label}
          </button>
        ))}
        <button type="button" className="chip" disabled={busy} onClick={() => setCustom("")}>
          Custom…
        </button>
      </div>
      {custom !== null && (
        <div className="clip-detail-row">
          <input
            type="datetime-local"
            aria-label="Custom expiry"
            value={custom}
            onChange={(event) => setCustom(event.target.value)}
          />
          <Button
            disabled={busy}
            onClick={() => {
              const checked = validateCustomExpiry(custom, Date.now());
              if (!checked.ok) {
                setCustomError(checked.error);
                return;
              }
              setCustomError(null);
              void run(() => store.setExpiry(card.id, checked.value)).then(() => setCustom(null));
            }}
          >
            {busy ? "Saving…" : "Set"}
          </Button>
          {customError && <p className="clip-detail-error">{customError}</p>}
        </div>
      )}
      <p className={current ? "clip-detail-expiry set" : "clip-detail-expiry"}>
        {described.summary}
      </p>
      {described.effects.length > 0 && (
        <ul>
          {described.effects.map((e) => (
            <li key={e}>{e}</li>
          ))}
        </ul>
      )}
      {error && <p className="clip-detail-error">{error}</p>}
    </Section>
  );
}

function DetailsSection(props: DetailSectionsProps) {
  const { card, store } = props;
  const all = store.getSnapshot();
  // A row of the library list may lack the provenance: the store's own card has it.
  const [stored, setStored] = useState<{
    id: string;
    from?: ClipCard["generatedFrom"];
    sources: ClipCard[];
  } | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      const [full] = await store.cardsOf([card.id]);
      const from = card.generatedFrom ?? full?.generatedFrom;
      const sources = from ? await store.cardsOf(from.sourceClipIds) : [];
      if (live) setStored({ id: card.id, ...(from ? { from } : {}), sources });
    })().catch(() => undefined);
    return () => {
      live = false;
    };
  }, [card.id, card.generatedFrom, store]);
  const current = stored?.id === card.id ? stored : null;
  const from = card.generatedFrom ?? current?.from;
  const sources = current?.sources ?? [];
  const missingSources = from && current ? from.sourceClipIds.length - sources.length : 0;
  const children = all.filter((c) => c.generatedFrom?.sourceClipIds.includes(card.id));
  const size =
    card.kind === "image" || card.kind === "file"
      ? formatSize(card.bytes)
      : card.charCount > 0
        ? `${card.charCount.toLocaleString()} characters`
        : card.relativeTime || "Not available";
  const name = (c: ClipCard) => c.title || c.preview;
  return (
    <Section title="Details" summary={size}>
      <dl className="clip-detail-facts">
        <dt>Source</dt>
        <dd>{`${PLATFORM_LABELS[card.source]} · ${card.deviceName ? previewDeviceName(card.deviceName) : "Unknown device"}`}</dd>
        <dt>Captured</dt>
        <dd>{card.relativeTime || "Not available"}</dd>
        {card.kind === "image" && card.mime && (
          <>
            <dt>Format</dt>
            <dd>{(card.mime.split("/")[1] ?? "").toUpperCase()}</dd>
          </>
        )}
        {card.sourceApp && (
          <>
            <dt>App</dt>
            <dd className="clip-detail-app">
              <SourceBadge name={card.sourceApp} />
              {appDisplayName(card.sourceApp)}
            </dd>
          </>
        )}
        {(card.copyCount ?? 0) >= 2 && (
          <>
            <dt>Copied</dt>
            <dd>{`${card.copyCount} times`}</dd>
          </>
        )}
        {card.charCount > 0 && (
          <>
            <dt>Length</dt>
            <dd>{`${card.charCount} chars`}</dd>
          </>
        )}
      </dl>
      {(from || children.length > 0) && (
        <div className="clip-detail-provenance" data-testid="provenance">
          <div className="section-label">Provenance</div>
          {from && (
            <p>
              Generated by <strong>{from.operation}</strong>
              {from.model !== "deterministic" ? ` using ${from.model}` : ""}
              {` · ${localDateTime(from.generatedAt)}`}
            </p>
          )}
          {sources.map((c) => (
            <Button key={c.id} variant="ghost" onClick={() => props.onOpenClip?.(c.id)}>
              {`↑ ${name(c)}`}
            </Button>
          ))}
          {missingSources > 0 && (
            <p className="clip-detail-note">
              {`${missingSources} source clip${missingSources === 1 ? " is" : "s are"} no longer available on this device.`}
            </p>
          )}
          {children.length > 0 && (
            <p>{`${children.length} clip${children.length === 1 ? "" : "s"} generated from this one:`}</p>
          )}
          {children.map((c) => (
            <Button key={c.id} variant="ghost" onClick={() => props.onOpenClip?.(c.id)}>
              {`↓ ${name(c)}`}
            </Button>
          ))}
        </div>
      )}
    </Section>
  );
}
