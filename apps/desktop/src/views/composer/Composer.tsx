// The "New clip" dialog: a text, a code clip, a snippet with placeholders, or a picture from a
// file or the clipboard, made by hand and handed to the window's save action.
import { kindIcon } from "../kit/kindIcons";
import { useLayoutEffect, useRef, useState } from "react";
import type { DragEvent, KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../../components/Icon";
import { Button } from "../../components/controls";
import { ConfirmDialog } from "../../components/Dialog";
import { userMessageOf } from "../../errors/categories";
import { platform } from "../../platform/adapter";
import { detectPlatform } from "../../foundations/detect";
import { PLACEHOLDER_CATALOGUE, placeholderSuggestions } from "@tarno/core/snippets";
import { SnippetSettingsEditor } from "../snippets/SnippetSettingsEditor";
import {
  CLIP_NOT_SAVED,
  CLIPBOARD_UNREADABLE,
  CODE_LANGUAGES,
  COMPOSER_KINDS,
  IMAGE_NOT_SAVED,
  NO_CLIPBOARD_IMAGE,
  composerProblems,
  composerResult,
  fillsInNames,
  formatBytes,
  hasSomethingToSave,
  initialComposerState,
  isComposerDirty,
  lengthLabel,
  liveType,
  readPicture,
  saveBlocker,
  saveLabel,
  snippetPreview,
  switchKind,
  type ComposerKind,
  type ComposerResult,
  type ComposerState,
  type ImageDecoder,
} from "./composerModel";
import "./composer.css";

export interface ComposerClipboard {
  /** The clipboard's text; null when it holds none. Rejects when it cannot be read. */
  readText(): Promise<string | null>;
  /** The first picture on the clipboard, or null. Rejects when it cannot be read. */
  readImage(): Promise<Blob | null>;
}

export interface ComposerProps {
  initialKind: ComposerKind;
  folders: readonly string[];
  onClose: () => void;
  /** Stores the result; a rejection's message is shown and the dialog stays. */
  onSave: (result: ComposerResult) => Promise<void>;
  clipboard: ComposerClipboard;
  /** The application the user came from, for the snippet's app list. */
  requestCurrentApp: () => Promise<string | null>;
  decodeImage?: ImageDecoder;
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The first picture of an async clipboard read, through the web view's own clipboard. */
export async function readClipboardImage(): Promise<Blob | null> {
  const items = await navigator.clipboard.read();
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith("image/"));
    if (type) return item.getType(type);
  }
  return null;
}

/** Text through the core's clipboard read; pictures through the web view's own clipboard. */
export const desktopComposerClipboard: ComposerClipboard = {
  readText: () => platform.clipboard.readText(),
  readImage: readClipboardImage,
};

export function Composer({
  initialKind,
  folders,
  onClose,
  onSave,
  clipboard,
  requestCurrentApp,
  decodeImage,
}: ComposerProps) {
  const [state, setState] = useState<ComposerState>(() => initialComposerState(initialKind));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [discarding, setDiscarding] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const attempt = useRef(0);
  const savingRef = useRef(false);
  const stateRef = useRef(state);
  stateRef.current = state;
  const mac = detectPlatform() === "macos";

  // Before the dialog is first painted: a dialog on screen has its field focused, so keys typed
  // as soon as it shows land in it.
  useLayoutEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    textArea.current?.focus();
    return () => previous?.focus();
  }, []);

  // The text area grows with its content between 72 and 320 pixels.
  useLayoutEffect(() => {
    const area = textArea.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(320, Math.max(72, area.scrollHeight))}px`;
  }, [state.content, state.kind]);

  // A control that goes away with the picture (its buttons) must not take the focus out of the
  // dialog, or its keys (Escape, Ctrl+Enter, Tab) would stop working; set before the next paint.
  const pictureShown = useRef(state.picture);
  useLayoutEffect(() => {
    if (pictureShown.current === state.picture) return;
    pictureShown.current = state.picture;
    const root = panel.current;
    if (root && !root.contains(document.activeElement)) root.focus();
  }, [state.picture]);

  const update = (patch: Partial<ComposerState>) => setState((s) => ({ ...s, ...patch }));
  const focusText = () => requestAnimationFrame(() => textArea.current?.focus());

  const chooseKind = (kind: ComposerKind) => {
    attempt.current += 1;
    setState((s) => switchKind(s, kind));
    setError(null);
    if (kind !== "photo") focusText();
  };

  const takePicture = async (source: () => Promise<Blob | null>, name: string) => {
    const mine = ++attempt.current;
    setError(null);
    try {
      const blob = await source();
      if (mine !== attempt.current) return;
      if (!blob) throw new Error(NO_CLIPBOARD_IMAGE);
      const picture = await readPicture(blob, name, decodeImage);
      if (mine !== attempt.current) return;
      update({ picture });
    } catch (failure) {
      if (mine !== attempt.current) return;
      setError(userMessageOf(failure) || CLIPBOARD_UNREADABLE);
    }
  };
  const pickFile = (file: File | undefined) => {
    if (file) void takePicture(async () => file, file.name);
  };
  const pasteImage = () =>
    void takePicture(async () => {
      try {
        return await clipboard.readImage();
      } catch {
        throw new Error(CLIPBOARD_UNREADABLE);
      }
    }, "");
  const removePicture = () => {
    attempt.current += 1;
    update({ picture: null });
  };

  const insertAtCursor = (text: string, replaceEmpty = false) => {
    const area = textArea.current;
    const content = stateRef.current.content;
    if (replaceEmpty && content === "") {
      update({ content: text });
      return;
    }
    const start = area?.selectionStart ?? content.length;
    const end = area?.selectionEnd ?? content.length;
    update({ content: content.slice(0, start) + text + content.slice(end) });
    requestAnimationFrame(() => {
      area?.focus();
      area?.setSelectionRange(start + text.length, start + text.length);
    });
  };
  const pasteText = async () => {
    try {
      const text = await clipboard.readText();
      setError(null);
      if (text) insertAtCursor(text, true);
    } catch {
      setError(CLIPBOARD_UNREADABLE);
    }
  };

  const save = async () => {
    if (savingRef.current) return;
    const current = stateRef.current;
    const blocker = saveBlocker(current);
    if (blocker) {
      setError(blocker);
      if (current.kind !== "photo" && current.content.trim() === "") textArea.current?.focus();
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      await onSave(composerResult(current));
    } catch (failure) {
      setError(
        userMessageOf(failure) || (current.kind === "photo" ? IMAGE_NOT_SAVED : CLIP_NOT_SAVED),
      );
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const requestClose = () => {
    if (isComposerDirty(stateRef.current)) setDiscarding(true);
    else onClose();
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (discarding) return;
    if (event.key === "Escape") {
      event.stopPropagation();
      requestClose();
      return;
    }
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void save();
      return;
    }
    if (event.key !== "Tab") return;
    const all = [...panel.current!.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (all.length === 0) return;
    const first = all[0]!;
    const last = all.at(-1)!;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const onTextKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Tab" || event.shiftKey || state.kind !== "snippet") return;
    const area = event.currentTarget;
    const found = placeholderSuggestions(state.content, area.selectionStart);
    if (!found) return;
    event.preventDefault();
    event.stopPropagation();
    const token = found.suggestions[0]!.token;
    const content = state.content.slice(0, found.start) + token + state.content.slice(found.end);
    update({ content });
    const caret = found.start + token.length;
    requestAnimationFrame(() => area.setSelectionRange(caret, caret));
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
    pickFile(event.dataTransfer.files[0]);
  };

  const live = state.kind === "text" ? liveType(state.content) : null;
  const problems = composerProblems(state);
  const names = state.kind === "snippet" ? fillsInNames(state.content) : [];
  const placeholder =
    state.kind === "code"
      ? "Paste or type code…"
      : state.kind === "snippet"
        ? "Write your snippet. Use {{placeholders}} for the parts that change."
        : "Paste or type anything you want to keep…";

  return createPortal(
    <div
      className="dialog-backdrop"
      onPointerDown={(event) => {
        if (event.target !== event.currentTarget) return;
        event.preventDefault();
        if (!isComposerDirty(stateRef.current)) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label="New clip"
        tabIndex={-1}
        className="dialog composer"
        onKeyDown={onKeyDown}
      >
        <div className="composer-head">
          <h2 className="dialog-title">New clip</h2>
          <button
            type="button"
            className="composer-close"
            aria-label="Close"
            onClick={requestClose}
          >
            <Icon name="x" size={16} />
          </button>
        </div>
        <div role="tablist" aria-label="Kind" className="composer-kinds">
          {COMPOSER_KINDS.map(({ kind, label }) => {
            const shown = kind === "text" && live ? live : null;
            return (
              <button
                key={kind}
                type="button"
                role="tab"
                aria-selected={state.kind === kind}
                title={shown ? `Will save as ${shown.name}` : undefined}
                onClick={() => chooseKind(kind)}
              >
                {shown && <Icon name={kindIcon(shown.kind)} size={14} />}
                {shown ? shown.name : label}
              </button>
            );
          })}
        </div>

        <input
          className="composer-title"
          placeholder="Title (optional)"
          aria-label="Title (optional)"
          value={state.title}
          onChange={(event) => update({ title: event.target.value })}
        />

        {state.kind === "photo" ? (
          <div
            className="composer-drop"
            data-drag-over={dragOver ? "" : undefined}
            onDragOver={(event) => {
              event.preventDefault();
              setDragOver(true);
            }}
            onDragLeave={() => setDragOver(false)}
            onDrop={onDrop}
          >
            {state.picture ? (
              <figure className="composer-picture">
                <img src={state.picture.dataUrl} alt={state.picture.name || "Image"} />
                <figcaption>{state.picture.name || "Image"}</figcaption>
                <Button onClick={() => fileInput.current?.click()}>Replace</Button>
                <Button onClick={removePicture}>Remove image</Button>
              </figure>
            ) : (
              <>
                <span>Drag an image here, or</span>
                <Button onClick={() => fileInput.current?.click()}>Choose file</Button>
                <Button onClick={pasteImage}>Paste image</Button>
              </>
            )}
            <input
              ref={fileInput}
              type="file"
              accept="image/*"
              hidden
              data-testid="composer-file"
              onChange={(event) => {
                pickFile(event.target.files?.[0]);
                event.target.value = "";
              }}
            />
          </div>
        ) : (
          <>
            {state.kind === "code" && (
              <label className="composer-language">
                <span>Language</span>
                <select
                  value={state.language}
                  onChange={(event) => update({ language: event.target.value })}
                >
                  {CODE_LANGUAGES.map((language) => (
                    <option key={language.id} value={language.id}>
                      {language.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {state.kind === "snippet" && (
              <div className="composer-insert" role="group" aria-label="Insert">
                <span>Insert</span>
                {PLACEHOLDER_CATALOGUE.map((entry) => (
                  <button
                    type="button"
                    key={entry.name}
                    title={entry.token}
                    onClick={() => insertAtCursor(entry.token)}
                  >
                    {entry.label}
                  </button>
                ))}
              </div>
            )}
            <textarea
              ref={textArea}
              className={state.kind === "text" ? "composer-text" : "composer-text mono"}
              aria-label="Content"
              placeholder={placeholder}
              value={state.content}
              spellCheck={state.kind !== "code"}
              onChange={(event) => update({ content: event.target.value })}
              onKeyDown={onTextKeyDown}
            />
          </>
        )}

        {state.kind === "snippet" && (
          <div className="composer-snippet">
            {names.length > 0 && (
              <p className="composer-note">Fills in on paste: {names.join(", ")}.</p>
            )}
            {problems.map((problem) => (
              <p
                key={`${problem.start}-${problem.code}`}
                className="composer-problem"
                data-severity={problem.severity}
              >
                <span aria-hidden="true">{problem.severity === "error" ? "!" : "?"}</span>{" "}
                {problem.message}
              </p>
            ))}
            <details className="composer-options">
              <summary>Snippet options</summary>
              <SnippetSettingsEditor
                value={state.snippet}
                folders={folders}
                onRequestCurrentApp={requestCurrentApp}
                onChange={(snippet) => update({ snippet })}
                onCommit={(snippet) => update({ snippet })}
              />
            </details>
            <h3 className="composer-preview-heading">Preview</h3>
            <div className="composer-preview">{snippetPreview(state.content, state.snippet)}</div>
          </div>
        )}

        <div className="composer-footer">
          <span className="composer-meta">
            {state.kind === "photo"
              ? state.picture
                ? `${state.picture.dimensions} · ${formatBytes(state.picture.size)}`
                : "PNG, JPG, GIF, WebP"
              : lengthLabel(state.content)}
          </span>
          {state.kind !== "photo" && (
            <Button title="Paste from clipboard" onClick={() => void pasteText()}>
              Paste
            </Button>
          )}
          <span className="composer-shortcut">{mac ? "⌘ ↵" : "Ctrl+Enter"}</span>
          <Button
            variant="primary"
            disabled={saving || !hasSomethingToSave(state)}
            onClick={() => void save()}
          >
            {saveLabel(state.kind, saving)}
          </Button>
        </div>
        {error && (
          <p className="composer-error" role="alert">
            {error}
          </p>
        )}
      </div>
      {discarding && (
        <ConfirmDialog
          title="Discard this clip?"
          message="What you have written here has not been saved."
          confirmLabel="Discard"
          onCancel={() => setDiscarding(false)}
          onConfirm={() => {
            setDiscarding(false);
            onClose();
          }}
        />
      )}
    </div>,
    document.body,
  );
}
