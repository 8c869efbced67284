// The clip detail panel: one clip in full beside the library, with its header and type menu, the
// content editor (code over its highlight, placeholder completion, size limits), the transform
// section, confirmed clip actions, the link card, the sections below and the footer. Edits stay
// in the panel until they are committed: on leaving the title or the code editor, on choosing a
// type and on closing.
import { Icon } from "../../components/Icon";
import { kindIcon } from "../kit/kindIcons";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { PLATFORM_LABELS, type ClipCard } from "@tarno/core/card";
import type { SnippetMeta } from "@tarno/core/clip";
import {
  PLACEHOLDER_CATALOGUE,
  hasPlaceholders,
  lintSnippet,
  normalizeSnippetMeta,
  sameSnippetMeta,
  placeholderSuggestions,
  placeholderTokens,
  type PlaceholderEntry,
} from "@tarno/core/snippets";
import { Button } from "../../components/controls";
import { ConfirmDialog } from "../../components/Dialog";
import { ClipPicture } from "../kit/ClipPicture";
import { imageAddressOf } from "../kit/dragData";
import { useThumbnail } from "../kit/loaders";
import { CODE_LANGUAGES, gutterWidth } from "../kit/highlight";
import { clipActions, linkUrlOf, type ClipAction } from "./clipActions";
import { CodeWindow } from "./CodeWindow";
import { EditorHighlight } from "./EditorHighlight";
import { ImageViewer } from "./ImageViewer";
import { previewDeviceName } from "../preview/QuickPreview";
import {
  DETAIL_EDIT_LIMIT,
  DETAIL_SHOWN,
  TYPE_OPTIONS,
  editableBody,
  wrapsUsefully,
} from "./detailRules";
import { DetailSections, type UndoToast } from "./sections";
import type { ClipRevision } from "@tarno/core";
import type { ClipType, DetailPlatform, DetailStore } from "./store";
import "./detail.css";

export interface DetailCollection {
  readonly id: string;
  readonly name: string;
  readonly icon?: string;
}

export interface ClipDetailProps {
  clip: ClipCard;
  open?: boolean;
  store: DetailStore;
  platform: DetailPlatform;
  onExited?(): void;
  onClose(): void;
  onTogglePin?(card: ClipCard): void;
  onAddToStack?(card: ClipCard): void;
  onDelete?(card: ClipCard): void;
  onConceal?(card: ClipCard): void;
  onCopy(card: ClipCard): void;
  onCopyText(text: string): void;
  /** Saves the title, and the body when it changed (undefined leaves the stored text alone). */
  onSave(card: ClipCard, title: string, body: string | undefined): Promise<void> | void;
  onSetType?(card: ClipCard, type: ClipType | "auto"): Promise<unknown>;
  onSelectLabel?(label: string): void;
  collections?: readonly DetailCollection[];
  onSetCollection?(card: ClipCard, collectionId: string, member: boolean): Promise<void> | void;
  onOpenClip?(id: string): void;
  peerCount?: number;
  snippetFolders?: readonly string[];
  draftSnippet?: boolean;
  onSaveDraftSnippet?(title: string, body: string, snippet: SnippetMeta): Promise<void>;
  /** The language-model transform section for the clip and its current text. */
  renderTransform?(card: ClipCard, text: string): React.ReactNode;
  /** The link preview card, when the clip has one. */
  renderLinkCard?(card: ClipCard): React.ReactNode;
}

const TYPE_REFUSED = "Tarno could not change this clip type.";
const SNIPPET_SAVE_FAILED = "Tarno could not save this snippet.";
const LOST_BODY =
  "Only the first line of this clip is on this computer; the rest was lost in an earlier sync. Copy gives you this line.";

/** Whether the page's selection holds some text within `element`. */
function selectsWithin(element: HTMLElement | null): boolean {
  const selection = document.getSelection();
  if (!element || !selection || selection.isCollapsed || selection.rangeCount === 0) return false;
  return selection.getRangeAt(0).intersectsNode(element);
}

/** The type a card's kind stands for in the type menu. */
function currentType(card: ClipCard): string {
  if (card.kind === "secret") return "password";
  if (card.kind === "template") return "text";
  return card.kind;
}

const KIND_LABELS: Readonly<Record<string, string>> = {
  text: "Text",
  link: "Link",
  code: "Code",
  email: "Email",
  phone: "Phone",
  address: "Address",
  image: "Image",
  file: "File",
  template: "Snippet",
  color: "Color",
  secret: "Secret",
};

interface Completion {
  start: number;
  end: number;
  items: readonly PlaceholderEntry[];
  at: number;
}

export function ClipDetail(props: ClipDetailProps) {
  const { clip, store, platform } = props;
  const open = props.open ?? true;
  const panelRef = useRef<HTMLElement>(null);
  const editorRef = useRef<HTMLTextAreaElement>(null);
  const codeRef = useRef<HTMLDivElement>(null);
  // A row of the library list may come without its text: the store is asked for it.
  const [loaded, setLoaded] = useState<{ id: string; text: string | undefined } | null>(null);
  const needsText =
    clip.body === undefined && !clip.concealed && clip.kind !== "image" && clip.kind !== "file";
  useEffect(() => {
    if (!needsText) return;
    let live = true;
    void store.plaintextOf(clip.id).then(
      (text) => live && setLoaded({ id: clip.id, text }),
      () => live && setLoaded({ id: clip.id, text: undefined }),
    );
    return () => {
      live = false;
    };
  }, [needsText, clip.id, store]);
  const knownText = needsText ? (loaded?.id === clip.id ? loaded.text : undefined) : clip.body;
  const current = editableBody(clip, knownText);
  const initial = current;
  const [title, setTitle] = useState(clip.title);
  const [body, setBody] = useState(initial.text);
  const [edited, setEdited] = useState(false);
  const [wrap, setWrap] = useState(true);
  const [lineNumbers, setLineNumbers] = useState(true);
  const [codeEditing, setCodeEditing] = useState(false);
  const [typeMenu, setTypeMenu] = useState(false);
  const [typeBusy, setTypeBusy] = useState(false);
  const [typeError, setTypeError] = useState<string | null>(null);
  const [choosingLanguage, setChoosingLanguage] = useState(false);
  const [completion, setCompletion] = useState<Completion | null>(null);
  const [selection, setSelection] = useState("");
  const [pendingAction, setPendingAction] = useState<ClipAction | null>(null);
  const [toast, setToast] = useState<UndoToast | null>(null);
  const [draftSaving, setDraftSaving] = useState(false);
  const [draftError, setDraftError] = useState<string | null>(null);
  const [snippet, setSnippet] = useState<SnippetMeta>(clip.snippet ?? {});
  const [overlayOpen, setOverlayOpen] = useState(false);
  const toastSeq = useRef(0);

  // A new clip starts the panel over; a changed body follows while the user has not edited it.
  const lastId = useRef(clip.id);
  useEffect(() => {
    if (lastId.current === clip.id) return;
    lastId.current = clip.id;
    const fresh = editableBody(clip, clip.body);
    setTitle(clip.title);
    setBody(fresh.text);
    setEdited(false);
    setWrap(true);
    setLineNumbers(true);
    setCodeEditing(false);
    setTypeMenu(false);
    setTypeError(null);
    setChoosingLanguage(false);
    setCompletion(null);
    setSelection("");
    setPendingAction(null);
    setToast(null);
    setSnippet(clip.snippet ?? {});
  }, [clip]);
  const editableText = current.text;
  useEffect(() => {
    if (!edited) setBody(editableText);
  }, [editableText, edited]);
  useEffect(() => {
    if (lastId.current === clip.id) setTitle((t) => (t === "" ? clip.title : t));
  }, [clip.id, clip.title]);

  const tooLarge = body.length > DETAIL_EDIT_LIMIT;
  const codeEditable = clip.kind === "code" && !tooLarge && current.known;
  const shown = tooLarge ? body.slice(0, DETAIL_SHOWN) : body;
  const isCode = clip.kind === "code";
  const draft = props.draftSnippet === true;
  const snippetCapable =
    !clip.concealed &&
    (clip.kind === "text" || clip.kind === "code" || clip.kind === "template") &&
    (clip.kind === "template" || hasPlaceholders(body) || clip.snippet !== undefined || draft);

  const showToast = (message: string, previousTitle: string, previousBody: string | undefined) => {
    toastSeq.current += 1;
    setToast({ sequence: toastSeq.current, message, previousTitle, previousBody });
  };

  /** Saves the edited title and body when they differ from the clip's. */
  const commit = useCallback(
    (nextTitle = title, nextBody = body) => {
      if (clip.concealed || draft) return;
      const before = current.text;
      const titleChanged = nextTitle !== clip.title;
      const bodyChanged = edited && current.known && nextBody !== before;
      setEdited(false);
      if (!titleChanged && !bodyChanged) return;
      showToast("Clip edited", clip.title, bodyChanged ? before : undefined);
      return props.onSave(clip, nextTitle, bodyChanged ? nextBody : undefined);
    },
    // the latest edits are what commit
    [clip, title, body, edited, draft, current],
  );

  /** Stores the snippet settings when they differ from the clip's (never for a draft). */
  const commitSnippet = (value: SnippetMeta = snippet) => {
    if (draft || clip.concealed || !snippetCapable) return;
    if (sameSnippetMeta(normalizeSnippetMeta(value), normalizeSnippetMeta(clip.snippet))) return;
    void store.updateSnippetSettings(clip.id, normalizeSnippetMeta(value)).catch(() => undefined);
  };

  const close = () => {
    void commit();
    commitSnippet();
    props.onClose();
  };

  // Escape closes the panel when nothing else took it; with the type menu open it closes the menu.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (typeMenu) {
        event.preventDefault();
        setTypeMenu(false);
        return;
      }
      if (overlayOpen || pendingAction) return;
      if (document.querySelector('[role="dialog"], [role="menu"], [role="alertdialog"]')) return;
      event.preventDefault();
      close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const chooseType = async (type: ClipType | "auto") => {
    if (!props.onSetType) return;
    await commit();
    setTypeBusy(true);
    setTypeError(null);
    try {
      await props.onSetType(clip, type);
      setTypeMenu(false);
    } catch (error) {
      setTypeError(error instanceof Error && error.message ? error.message : TYPE_REFUSED);
    } finally {
      setTypeBusy(false);
    }
  };

  const typeChangeable =
    props.onSetType !== undefined &&
    !clip.concealed &&
    clip.kind !== "image" &&
    clip.kind !== "file";

  const changeBody = (next: string, caret: number | null) => {
    setBody(next);
    setEdited(true);
    if (
      caret !== null &&
      !clip.concealed &&
      (clip.kind === "text" || isCode || clip.kind === "template")
    ) {
      const found = placeholderSuggestions(next, caret);
      setCompletion(
        found ? { start: found.start, end: found.end, items: found.suggestions, at: 0 } : null,
      );
    } else setCompletion(null);
  };

  const insertAt = (token: string, start: number, end: number) => {
    const next = body.slice(0, start) + token + body.slice(end);
    setBody(next);
    setEdited(true);
    setCompletion(null);
    const caret = start + token.length;
    requestAnimationFrame(() => {
      const area = editorRef.current;
      if (!area) return;
      area.focus();
      area.setSelectionRange(caret, caret);
    });
  };

  const onEditorKey = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (!completion) return;
    const count = completion.items.length;
    if (event.key === "Tab") {
      event.preventDefault();
      const item = completion.items[completion.at];
      if (item) insertAt(item.token, completion.start, completion.end);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : count - 1;
      setCompletion({ ...completion, at: (completion.at + step) % count });
    } else if (event.key === "Escape") {
      event.preventDefault();
      setCompletion(null);
    }
  };

  const trackSelection = (area: HTMLTextAreaElement) =>
    setSelection(area.value.slice(area.selectionStart, area.selectionEnd));

  const linkUrl = linkUrlOf(clip);
  const actions = useMemo(
    () => (draft ? [] : clipActions(clip).filter((a) => !(a.kind === "open" && linkUrl))),
    [clip, draft, linkUrl],
  );

  const problems = useMemo(
    () => (snippetCapable ? lintSnippet(body, snippet.variables) : []),
    [snippetCapable, body, snippet.variables],
  );
  const fieldNames = useMemo(
    () => (snippetCapable ? [...new Set(placeholderTokens(body).map((t) => t.name))] : []),
    [snippetCapable, body],
  );
  const jsonLine = useMemo(() => {
    const t = body.trim();
    if (snippetCapable || !(t.startsWith("{") || t.startsWith("[")) || t.startsWith("{{"))
      return null;
    try {
      JSON.parse(t);
      return { ok: true, text: "Valid JSON" };
    } catch (error) {
      return { ok: false, text: `Invalid JSON · ${(error as Error).message}` };
    }
  }, [body, snippetCapable]);

  // The exit animation ends the panel's life; without animations it ends at once.
  useLayoutEffect(() => {
    if (open) return;
    const panel = panelRef.current;
    const done = () => props.onExited?.();
    if (!panel || panel.getAnimations().length === 0) {
      done();
      return;
    }
    panel.addEventListener("animationend", done, { once: true });
    return () => panel.removeEventListener("animationend", done);
    // fires once per close
  }, [open]);

  const kindLabel = KIND_LABELS[clip.kind] ?? "Clip";
  const meta = [
    PLATFORM_LABELS[clip.source],
    clip.deviceName ? previewDeviceName(clip.deviceName) : "",
    clip.relativeTime,
  ]
    .filter(Boolean)
    .join(" · ");
  const wrapOffered = isCode || clip.kind === "link" || wrapsUsefully(body);

  return (
    <>
      <button
        type="button"
        className="clip-detail-backdrop"
        aria-label="Close clip"
        onClick={close}
      />
      <aside
        ref={panelRef}
        className="clip-detail"
        data-open={open || undefined}
        data-clip-id={clip.id}
        aria-label="Clip details"
        style={open ? undefined : { pointerEvents: "none" }}
      >
        <header className="clip-detail-head">
          <button
            type="button"
            className="clip-detail-tile"
            data-kind={clip.kind}
            aria-label="Change clip type"
            title={clip.concealed ? "Reveal the clip before changing its type" : undefined}
            disabled={!typeChangeable}
            style={
              clip.kind === "color" && clip.colorHex ? { background: clip.colorHex } : undefined
            }
            onClick={() => setTypeMenu((o) => !o)}
          >
            {clip.kind === "color" ? null : <Icon name={kindIcon(clip.kind)} size={20} />}
          </button>
          <div className="clip-detail-heading">
            <button
              type="button"
              className="clip-detail-kind"
              data-kind={clip.kind}
              disabled={!typeChangeable}
              onClick={() => setTypeMenu((o) => !o)}
            >
              {kindLabel}
              {typeChangeable ? " ▾" : ""}
            </button>
            <input
              className="clip-detail-title-input"
              aria-label="Clip title"
              placeholder="Add a title"
              value={title}
              readOnly={clip.concealed}
              onChange={(event) => setTitle(event.target.value)}
              onBlur={() => void commit()}
            />
            <div className="clip-detail-meta">{meta}</div>
          </div>
          <Button variant="ghost" aria-label="Close panel" onClick={close}>
            ×
          </Button>
          {typeMenu && (
            <TypeMenu
              card={clip}
              busy={typeBusy}
              error={typeError}
              concealable={props.onConceal !== undefined && !clip.concealed}
              onAuto={() => void chooseType("auto")}
              onType={(t) => void chooseType(t)}
              onConceal={() => {
                setTypeMenu(false);
                props.onConceal?.(clip);
              }}
              onDismiss={() => setTypeMenu(false)}
            />
          )}
        </header>

        <div className="clip-detail-scroll">
          {clip.kind === "image" && (
            <PictureBlock
              card={clip}
              store={store}
              onCopyText={props.onCopyText}
              onViewer={setOverlayOpen}
            />
          )}
          {clip.concealed && clip.kind !== "image" ? (
            <SecretBlock card={clip} store={store} platform={platform} />
          ) : (
            <section className="clip-detail-content">
              <div className="clip-detail-row">
                <h3 className="section-label">
                  Content{isCode && clip.language ? ` · ${clip.language}` : ""}
                </h3>
                <span className="clip-detail-tools">
                  {codeEditable && !codeEditing && (
                    <Button variant="ghost" onClick={() => setCodeEditing(true)}>
                      Edit
                    </Button>
                  )}
                  {isCode && (
                    <Button variant="ghost" onClick={() => setLineNumbers((v) => !v)}>
                      {lineNumbers ? "No lines" : "Lines"}
                    </Button>
                  )}
                  {wrapOffered && (
                    <Button variant="ghost" onClick={() => setWrap((v) => !v)}>
                      {wrap ? "No wrap" : "Wrap"}
                    </Button>
                  )}
                </span>
              </div>
              {initial.lost && body === clip.preview && (
                <p className="clip-detail-note">{LOST_BODY}</p>
              )}
              {isCode && (
                <div className="clip-detail-language">
                  <Button variant="ghost" onClick={() => setChoosingLanguage((v) => !v)}>
                    {choosingLanguage
                      ? "Cancel"
                      : clip.language
                        ? `Language: ${clip.language} (change)`
                        : "Set language"}
                  </Button>
                  {choosingLanguage && (
                    <select
                      aria-label="Code language"
                      defaultValue=""
                      onChange={(event) => {
                        const value = event.target.value;
                        setChoosingLanguage(false);
                        void store.setClipLanguage(clip.id, value === "" ? null : value);
                      }}
                    >
                      <option value="">Auto-detect</option>
                      {CODE_LANGUAGES.map((l) => (
                        <option key={l.id} value={l.id}>
                          {l.label}
                        </option>
                      ))}
                    </select>
                  )}
                </div>
              )}
              {(isCode && !codeEditing) || tooLarge ? (
                <div
                  ref={codeRef}
                  className="clip-detail-code"
                  role={codeEditable ? "button" : undefined}
                  tabIndex={isCode || codeEditable ? 0 : undefined}
                  title={codeEditable ? "Click to edit" : undefined}
                  onClick={() => {
                    // A click that ends selecting text leaves the text selected.
                    if (codeEditable && !selectsWithin(codeRef.current)) setCodeEditing(true);
                  }}
                  onKeyDown={(event) => {
                    if (codeEditable && (event.key === "Enter" || event.key === " ")) {
                      event.preventDefault();
                      setCodeEditing(true);
                    }
                  }}
                >
                  {isCode ? (
                    <CodeWindow
                      code={shown}
                      language={clip.language}
                      wrap={wrap}
                      lineNumbers={lineNumbers}
                      onSelectText={setSelection}
                    />
                  ) : (
                    <pre className={wrap ? "clip-detail-plain wrap" : "clip-detail-plain"}>
                      {shown}
                    </pre>
                  )}
                </div>
              ) : isCode ? (
                <div className="clip-detail-editor" data-wrap={wrap || undefined}>
                  <EditorHighlight
                    code={body.endsWith("\n") ? `${body} ` : body}
                    language={clip.language}
                    wrap={wrap}
                    lineNumbers={lineNumbers}
                  />
                  <textarea
                    ref={editorRef}
                    aria-label="Clip content"
                    className="clip-detail-overlay"
                    spellCheck={false}
                    autoFocus
                    value={body}
                    style={
                      lineNumbers
                        ? { paddingLeft: `calc(${gutterWidth(body)}ch + 24px)` }
                        : undefined
                    }
                    onChange={(event) =>
                      changeBody(event.target.value, event.target.selectionStart)
                    }
                    onKeyDown={onEditorKey}
                    // Unwrapped, the editor scrolls sideways on its own; the colouring follows it.
                    onScroll={(event) => {
                      const colouring = event.currentTarget.previousElementSibling;
                      if (colouring instanceof HTMLElement)
                        colouring.scrollLeft = event.currentTarget.scrollLeft;
                    }}
                    onSelect={(event) => trackSelection(event.currentTarget)}
                    onBlur={(event) => {
                      if (
                        (event.relatedTarget as HTMLElement | null)?.closest(
                          ".clip-detail-completion",
                        )
                      )
                        return;
                      setCodeEditing(false);
                      setCompletion(null);
                      void commit();
                    }}
                  />
                </div>
              ) : (
                <textarea
                  ref={editorRef}
                  aria-label="Clip content"
                  className="clip-detail-textarea"
                  rows={clip.kind === "file" ? 4 : 6}
                  readOnly={clip.kind === "file" || !current.known}
                  value={body}
                  wrap={wrap ? "soft" : "off"}
                  onChange={(event) => changeBody(event.target.value, event.target.selectionStart)}
                  onKeyDown={onEditorKey}
                  onSelect={(event) => trackSelection(event.currentTarget)}
                />
              )}
              {completion && (
                <div
                  className="clip-detail-completion"
                  role="listbox"
                  aria-label="Placeholder suggestions"
                >
                  {completion.items.map((item, index) => (
                    <button
                      key={item.name}
                      type="button"
                      role="option"
                      aria-selected={index === completion.at}
                      onMouseDown={(event) => event.preventDefault()}
                      onClick={() => insertAt(item.token, completion.start, completion.end)}
                    >
                      <span>{item.label}</span> <code>{item.token}</code>
                    </button>
                  ))}
                  <div className="clip-detail-completion-foot">Tab to insert · Esc to dismiss</div>
                </div>
              )}
              {selection !== "" && (
                <Button variant="ghost" onClick={() => props.onCopyText(selection)}>
                  {`Copy selection · ${selection.length} ${selection.length === 1 ? "char" : "chars"}`}
                </Button>
              )}
              {tooLarge && (
                <p className="clip-detail-note">
                  {`Showing the first ${DETAIL_SHOWN.toLocaleString()} of ${body.length.toLocaleString()} characters. This clip is too large to edit here. Copy and Paste still use all of it.`}
                </p>
              )}
              {snippetCapable && (
                <div className="clip-detail-snippet">
                  <div className="clip-detail-row">
                    <span className="section-label">Insert placeholder</span>
                  </div>
                  <div className="clip-detail-chips">
                    {PLACEHOLDER_CATALOGUE.map((entry) => (
                      <button
                        key={entry.name}
                        type="button"
                        className="chip"
                        title={`Insert ${entry.token}`}
                        onMouseDown={(event) => event.preventDefault()}
                        onClick={() => {
                          const area = editorRef.current;
                          const at = area ? area.selectionStart : body.length;
                          const end = area ? area.selectionEnd : body.length;
                          insertAt(entry.token, at, end);
                        }}
                      >
                        {entry.label}
                      </button>
                    ))}
                  </div>
                  {fieldNames.length > 0 && (
                    <p className="clip-detail-note">{`Fills in on paste: ${fieldNames.join(", ")}.`}</p>
                  )}
                  {problems.map((p, i) => (
                    <p key={i} className={`clip-detail-problem ${p.severity}`}>
                      {p.severity === "error" ? "! " : "? "}
                      {p.message}
                    </p>
                  ))}
                </div>
              )}
              {jsonLine && (
                <p className={jsonLine.ok ? "clip-detail-json ok" : "clip-detail-json bad"}>
                  {jsonLine.text}
                </p>
              )}
            </section>
          )}
          {!draft && props.renderTransform?.(clip, body)}
          {actions.length > 0 && (
            <section className="clip-detail-actions-list">
              <h3 className="section-label">Actions · preview before opening</h3>
              <div className="clip-detail-chips">
                {actions.map((action) => (
                  <Button key={action.label} onClick={() => setPendingAction(action)}>
                    {action.label}
                  </Button>
                ))}
              </div>
            </section>
          )}
          {props.renderLinkCard?.(clip)}
          <DetailSections
            key={clip.id}
            card={clip}
            title={title}
            body={body}
            draft={draft}
            store={store}
            platform={platform}
            collections={props.collections}
            onSetCollection={props.onSetCollection}
            onOpenClip={props.onOpenClip}
            onSelectLabel={props.onSelectLabel}
            onCopyText={props.onCopyText}
            peerCount={props.peerCount ?? 0}
            snippetCapable={snippetCapable}
            snippet={snippet}
            snippetFolders={props.snippetFolders ?? []}
            textKnown={current.known}
            onSnippetChange={setSnippet}
            onSnippetCommit={(value) => {
              setSnippet(value);
              commitSnippet(value);
            }}
            onConceal={props.onConceal}
            onOverlay={setOverlayOpen}
            onApplyTitle={(next) => {
              const bodyChanged = edited && current.known && body !== current.text;
              showToast(
                "Title suggestion applied",
                clip.title,
                bodyChanged ? current.text : undefined,
              );
              setTitle(next);
              setEdited(false);
              void props.onSave(clip, next, bodyChanged ? body : undefined);
            }}
            onReplaceBody={(next) => {
              if (!current.known) return;
              const before = current.text;
              setBody(next);
              setEdited(false);
              if (next !== before) {
                showToast("Content replaced", clip.title, before);
                void props.onSave(clip, title, next);
              }
            }}
          />
          {!draft && <ConflictBanner card={clip} store={store} />}
        </div>

        {toast && !draft && (
          <div className="clip-detail-toast" role="status" key={toast.sequence}>
            <span>{toast.message}</span>
            <Button
              variant="ghost"
              onClick={() => {
                setTitle(toast.previousTitle);
                if (toast.previousBody !== undefined) setBody(toast.previousBody);
                setEdited(false);
                setToast(null);
                void props.onSave(clip, toast.previousTitle, toast.previousBody);
              }}
            >
              Undo
            </Button>
            <Button variant="ghost" aria-label="Dismiss" onClick={() => setToast(null)}>
              ×
            </Button>
          </div>
        )}

        <footer className="clip-detail-foot">
          {draft ? (
            <>
              <Button onClick={props.onClose}>Cancel</Button>
              <Button
                variant="primary"
                disabled={draftSaving}
                onClick={() => {
                  setDraftSaving(true);
                  setDraftError(null);
                  void (props.onSaveDraftSnippet?.(title, body, snippet) ?? Promise.resolve())
                    .catch((error: unknown) =>
                      setDraftError(
                        error instanceof Error && error.message
                          ? error.message
                          : SNIPPET_SAVE_FAILED,
                      ),
                    )
                    .finally(() => setDraftSaving(false));
                }}
              >
                {draftSaving ? "Saving…" : "Save snippet"}
              </Button>
              {draftError && <p className="clip-detail-error">{draftError}</p>}
            </>
          ) : (
            <>
              <Button variant="primary" onClick={() => props.onCopy(clip)}>
                Copy
              </Button>
              {linkUrl && (
                <Button
                  title="Open link in browser"
                  onClick={() => platform.openExternalUrl(linkUrl)}
                >
                  Open
                </Button>
              )}
              {props.onTogglePin && (
                <Button
                  title={clip.pinned ? "Unpin" : "Pin"}
                  aria-pressed={clip.pinned}
                  onClick={() => props.onTogglePin?.(clip)}
                >
                  {clip.pinned ? "Unpin" : "Pin"}
                </Button>
              )}
              {props.onAddToStack && (
                <Button onClick={() => props.onAddToStack?.(clip)}>Add to stack</Button>
              )}
              {props.onDelete && (
                <Button variant="danger" onClick={() => props.onDelete?.(clip)}>
                  Delete clip
                </Button>
              )}
            </>
          )}
        </footer>
      </aside>
      {pendingAction && (
        <ConfirmDialog
          title={pendingAction.label}
          message={
            <p className="confirm-dialog-text">{pendingAction.preview || pendingAction.url}</p>
          }
          confirmLabel="Continue"
          focusConfirm
          onCancel={() => setPendingAction(null)}
          onConfirm={() => {
            const url = pendingAction.url;
            setPendingAction(null);
            platform.openExternalUrl(url);
          }}
        />
      )}
    </>
  );
}

function TypeMenu(props: {
  card: ClipCard;
  busy: boolean;
  error: string | null;
  concealable: boolean;
  onAuto(): void;
  onType(type: ClipType): void;
  onConceal(): void;
  onDismiss(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (ref.current?.contains(target)) return;
      if ((target as HTMLElement).closest?.(".clip-detail-tile, .clip-detail-kind")) return;
      props.onDismiss();
    };
    window.addEventListener("pointerdown", onDown);
    return () => window.removeEventListener("pointerdown", onDown);
  });
  const current = currentType(props.card);
  return (
    <div
      ref={ref}
      className="clip-detail-typemenu"
      role="listbox"
      aria-label="Clip type"
      aria-busy={props.busy}
    >
      <button
        type="button"
        role="option"
        aria-selected={false}
        disabled={props.busy}
        onClick={props.onAuto}
      >
        <strong>Auto-detect again</strong>
        <small>AI when available, then local rules</small>
      </button>
      {props.concealable && (
        <>
          <hr />
          <button
            type="button"
            role="option"
            aria-selected={false}
            disabled={props.busy}
            onClick={props.onConceal}
          >
            <strong>Secret</strong>
            <small>Mask it here and on your other devices</small>
          </button>
        </>
      )}
      <hr />
      <div className="clip-detail-typegrid">
        {TYPE_OPTIONS.map((option) => (
          <button
            key={option.type}
            type="button"
            role="option"
            aria-selected={option.type === current}
            disabled={props.busy}
            onClick={() => props.onType(option.type)}
          >
            <strong>{option.label}</strong>
            <small>{option.detail}</small>
          </button>
        ))}
      </div>
      {props.error && <p className="clip-detail-error">{props.error}</p>}
    </div>
  );
}

/** The masked secret with its reveal; masked again on Hide and when the window loses focus. */
function SecretBlock(props: { card: ClipCard; store: DetailStore; platform: DetailPlatform }) {
  const { card, store, platform } = props;
  const [plain, setPlain] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const request = useRef(0);
  const busyRef = useRef(false);
  useEffect(() => {
    setPlain(null);
    setMessage(null);
    request.current += 1;
  }, [card.id]);
  useEffect(() => {
    const mask = () => {
      if (!busyRef.current) setPlain(null);
    };
    window.addEventListener("blur", mask);
    return () => window.removeEventListener("blur", mask);
  }, []);
  const reveal = async () => {
    const mine = ++request.current;
    setMessage(null);
    setBusy(true);
    busyRef.current = true;
    try {
      if (platform.revealNeedsVerification()) {
        const allowed = await platform.authenticate();
        if (!allowed) {
          const reason = await platform.authUnavailableMessage();
          if (mine === request.current) setMessage(reason);
          return;
        }
      }
      const text = await store.plaintextOf(card.id);
      if (mine !== request.current) return;
      if (text === "")
        setMessage("This secret’s text isn’t on this device yet. It may still be syncing.");
      else setPlain(text);
    } catch (error) {
      if (mine === request.current)
        setMessage(error instanceof Error ? error.message : String(error));
    } finally {
      busyRef.current = false;
      if (mine === request.current) setBusy(false);
    }
  };
  return (
    <section className="clip-detail-content">
      <h3 className="section-label">Secret · authentication required</h3>
      {plain === null ? (
        <div className="clip-detail-secret">
          <span className="clip-detail-mask" aria-hidden>
            ••••••••••••
          </span>
          <Button aria-label="Reveal secret" disabled={busy} onClick={() => void reveal()}>
            {busy ? "Authenticating…" : "Reveal"}
          </Button>
        </div>
      ) : (
        <div className="clip-detail-secret">
          <pre className="clip-detail-plain wrap" data-testid="revealed-secret">
            {plain}
          </pre>
          <Button aria-label="Hide secret" onClick={() => setPlain(null)}>
            Hide
          </Button>
        </div>
      )}
      {message && <p className="clip-detail-error">{message}</p>}
    </section>
  );
}

/** The newest stored revision, when it is a conflict's safety copy, with its restore. */
function ConflictBanner(props: { card: ClipCard; store: DetailStore }) {
  const { card, store } = props;
  const [revisions, setRevisions] = useState<{ id: string; list: ClipRevision[] } | null>(null);
  const load = useCallback(() => {
    let live = true;
    void store
      .listRevisions(card.id)
      .then((list) => live && setRevisions({ id: card.id, list }))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [card.id, store]);
  useEffect(load, [load, card.body]);
  const list = revisions?.id === card.id ? revisions.list : [];
  const newest = [...list].sort((a, b) => b.createdAt.localeCompare(a.createdAt))[0];
  if (!newest || newest.reason !== "conflict") return null;
  return (
    <section className="clip-detail-conflict" role="status">
      <strong>This snippet was edited on two devices at once</strong>
      <p>
        {`You are looking at the version that arrived ${newest.operation || "from another device"}. Tarno kept your contested local snippet edit in a private safety slot.`}
      </p>
      <Button
        onClick={() => void store.restoreRevision(card.id, newest.id).then(load, () => undefined)}
      >
        Restore my version
      </Button>
    </section>
  );
}

const PICTURE_FAILED = "Tarno couldn’t open this picture.";
const PICTURE_OPENING = "Opening the picture…";

/** A picture clip's picture, which opens the viewer with its full-resolution bytes. */
function PictureBlock(props: {
  card: ClipCard;
  store: DetailStore;
  onCopyText(text: string): void;
  onViewer(open: boolean): void;
}) {
  const { card, store } = props;
  const [viewer, setViewer] = useState(false);
  const [full, setFull] = useState<{ id: string; url: string } | null>(null);
  const [missing, setMissing] = useState<string | null>(null);
  const [reason, setReason] = useState<{ id: string; text: string | null } | null>(null);
  const picture = useThumbnail(card, "card") ?? imageAddressOf(card);
  const fullUrl = full?.id === card.id ? full.url : null;
  // The full-resolution bytes are read once the viewer opens, as an address released later.
  useEffect(() => {
    if (!viewer || fullUrl !== null) return;
    let live = true;
    const id = card.id;
    void store.imageBytes(id).then(
      (found) => {
        if (!live) return;
        if (!found) {
          setMissing(id);
          return;
        }
        const bytes = found.bytes.slice();
        setFull({ id, url: URL.createObjectURL(new Blob([bytes], { type: found.mime })) });
      },
      () => live && setMissing(id),
    );
    return () => {
      live = false;
    };
  }, [viewer, fullUrl, card.id, store]);
  useEffect(() => () => void (full && URL.revokeObjectURL(full.url)), [full]);
  // Without its picture the clip says why, as soon as the store can tell.
  const fullMissing = missing === card.id;
  const wanting = picture === null || fullMissing;
  useEffect(() => {
    if (!wanting) return;
    let live = true;
    const id = card.id;
    void store.imageFailureReason(id).then(
      (text) => live && setReason({ id, text }),
      () => live && setReason({ id, text: PICTURE_FAILED }),
    );
    return () => {
      live = false;
    };
  }, [wanting, card.id, store]);
  const known = reason?.id === card.id ? reason : null;
  // No reason means the picture opens: it is still on its way, unless the viewer found no bytes.
  const status = !wanting
    ? null
    : known?.text || (known !== null && fullMissing ? PICTURE_FAILED : PICTURE_OPENING);
  const open = (next: boolean) => {
    setViewer(next);
    props.onViewer(next);
  };
  return (
    <>
      <button
        type="button"
        className="clip-detail-picture"
        aria-label="Open image preview"
        onClick={() => open(true)}
      >
        <ClipPicture card={card} />
        <span className="clip-detail-badge">Zoom</span>
      </button>
      {status && <p className="clip-detail-note">{status}</p>}
      {viewer && (
        <ImageViewer
          title={card.title}
          src={fullUrl}
          fallback={<ClipPicture card={card} />}
          recognisedText={card.ocrText}
          onCopyText={props.onCopyText}
          onClose={() => open(false)}
        />
      )}
    </>
  );
}
