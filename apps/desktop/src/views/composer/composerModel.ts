// The rules of the new-clip composer, apart from its drawing: kinds, the dirty rule, the type the
// text will be saved as, pictures and their limits, what a save hands to the window.
import { KIND_LABELS, cardKindOf, type CardKind } from "@tarno/core/card";
import { classifyClip } from "@tarno/core/classify";
import type { ClipType, SnippetMeta } from "@tarno/core/clip";
import { encodeBase64 } from "@tarno/core/crypto";
import {
  builtInPlaceholdersUsed,
  lintSnippet,
  normalizeSnippetMeta,
  renderSnippet,
  snippetFields,
  type PlaceholderProblem,
} from "@tarno/core/snippets";
import { CODE_LANGUAGES as HIGHLIGHT_LANGUAGES, type CodeLanguage } from "../kit/codeLanguages";

export type ComposerKind = "text" | "code" | "snippet" | "photo";

export const COMPOSER_KINDS: readonly { kind: ComposerKind; label: string }[] = [
  { kind: "text", label: "Text" },
  { kind: "code", label: "Code" },
  { kind: "snippet", label: "Snippet" },
  { kind: "photo", label: "Photo" },
];

export const SNIPPET_START = "{{cursor}}";
export const IMAGE_LIMIT = 8_388_608;

/** "Auto-detect" first; the id is what the clip stores. */
export const CODE_LANGUAGES: readonly CodeLanguage[] = [
  { id: "", label: "Auto-detect" },
  ...HIGHLIGHT_LANGUAGES,
];

export interface ComposerPicture {
  dataUrl: string;
  bytes: Uint8Array;
  mime: string;
  /** width "×" height */
  dimensions: string;
  name: string;
  size: number;
}

export interface ComposerState {
  kind: ComposerKind;
  title: string;
  content: string;
  language: string;
  snippet: SnippetMeta;
  picture: ComposerPicture | null;
}

export function initialComposerState(kind: ComposerKind): ComposerState {
  return {
    kind,
    title: "",
    content: kind === "snippet" ? SNIPPET_START : "",
    language: "",
    snippet: {},
    picture: null,
  };
}

/** Whether closing would lose something; a snippet's untouched starting text is nothing. */
export function isComposerDirty(state: ComposerState): boolean {
  if (state.title.trim() !== "" || state.picture !== null) return true;
  const content = state.content.trim();
  if (content === "") return false;
  return !(state.kind === "snippet" && content === SNIPPET_START);
}

export function switchKind(state: ComposerState, kind: ComposerKind): ComposerState {
  if (kind === state.kind) return state;
  let content = state.content;
  if (kind === "snippet" && content === "") content = SNIPPET_START;
  else if (state.kind === "snippet" && content.trim() === SNIPPET_START) content = "";
  return { ...state, kind, content };
}

export interface LiveType {
  type: ClipType;
  kind: CardKind;
  name: string;
}

/** The type a text will be saved as when it is neither text nor code and not a secret. */
export function liveType(content: string): LiveType | null {
  if (content.trim() === "") return null;
  const found = classifyClip({ content });
  if (found.type === "text" || found.type === "code") return null;
  if (found.sensitive === true || found.sensitivity !== undefined) return null;
  const kind = cardKindOf(found.type);
  return { type: found.type, kind, name: KIND_LABELS[kind] };
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.floor(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export const tooLarge = (bytes: number) =>
  `That image is ${formatBytes(bytes)}. The limit is 8 MB.`;
export const NOT_AN_IMAGE = "Choose an image file.";
export const UNREADABLE_IMAGE = "Tarno could not read this image. Try another file.";
export const NO_CLIPBOARD_IMAGE = "No image on the clipboard.";
export const CLIPBOARD_UNREADABLE = "Tarno could not read the clipboard.";
export const IMAGE_NOT_SAVED = "Tarno could not save this image.";
export const CLIP_NOT_SAVED = "Tarno could not save this clip.";

export type ImageDecoder = (blob: Blob) => Promise<{ width: number; height: number }>;

/** The browser's own decoder: an image bitmap where there is one, else an image element. */
export const decodeImage: ImageDecoder = async (blob) => {
  if (typeof createImageBitmap === "function") {
    const bitmap = await createImageBitmap(blob);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  }
  const url = URL.createObjectURL(blob);
  try {
    return await new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
      image.onerror = () => reject(new Error(UNREADABLE_IMAGE));
      image.src = url;
    });
  } finally {
    URL.revokeObjectURL(url);
  }
};

function bytesOf(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error(UNREADABLE_IMAGE));
    reader.readAsArrayBuffer(blob);
  });
}

/** Reads a chosen picture, or throws the sentence that says why it cannot be used. */
export async function readPicture(
  blob: Blob,
  name: string,
  decode: ImageDecoder = decodeImage,
): Promise<ComposerPicture> {
  if (!blob.type.startsWith("image/")) throw new Error(NOT_AN_IMAGE);
  if (blob.size > IMAGE_LIMIT) throw new Error(tooLarge(blob.size));
  let bytes: Uint8Array;
  let size: { width: number; height: number };
  try {
    bytes = new Uint8Array(await bytesOf(blob));
  } catch {
    throw new Error(UNREADABLE_IMAGE);
  }
  // A file can grow between the check and the read; the limit holds for what was read.
  if (bytes.length > IMAGE_LIMIT) throw new Error(tooLarge(bytes.length));
  try {
    size = await decode(new Blob([bytes as BlobPart], { type: blob.type }));
  } catch {
    throw new Error(UNREADABLE_IMAGE);
  }
  if (!(size.width > 0 && size.height > 0)) throw new Error(UNREADABLE_IMAGE);
  return {
    dataUrl: `data:${blob.type};base64,${encodeBase64(bytes)}`,
    bytes,
    mime: blob.type,
    dimensions: `${size.width}×${size.height}`,
    name,
    size: bytes.length,
  };
}

export function lengthLabel(content: string): string {
  const chars = [...content].length;
  const lines = content === "" ? 0 : content.split("\n").length;
  const base = `${chars} char${chars === 1 ? "" : "s"}`;
  return lines > 1 ? `${base} · ${lines} lines` : base;
}

export function saveLabel(kind: ComposerKind, saving: boolean): string {
  if (saving) return "Saving…";
  return kind === "snippet" ? "Save snippet" : kind === "photo" ? "Save image" : "Save clip";
}

export function hasSomethingToSave(state: ComposerState): boolean {
  return state.kind === "photo" ? state.picture !== null : state.content.trim() !== "";
}

export function composerProblems(state: ComposerState): PlaceholderProblem[] {
  return state.kind === "snippet" ? lintSnippet(state.content, state.snippet.variables ?? {}) : [];
}

/** The sentence that stops a save, or null when it may go ahead. */
export function saveBlocker(state: ComposerState): string | null {
  if (state.kind === "photo") return state.picture ? null : "Add an image first.";
  if (state.content.trim() === "") return "Add content before saving.";
  if (composerProblems(state).some((problem) => problem.severity === "error")) {
    return "Fix the placeholder error before saving.";
  }
  return null;
}

export type ComposerResult =
  | {
      title: string;
      body: string;
      kind: "text" | "code" | "snippet";
      language?: string;
      snippet?: SnippetMeta;
    }
  | {
      title: string;
      body: "";
      kind: "photo";
      image: { dataUrl: string; bytes: Uint8Array; mime: string; dimensions: string };
    };

export function composerResult(state: ComposerState): ComposerResult {
  const title = state.title.trim();
  if (state.kind === "photo") {
    const { dataUrl, bytes, mime, dimensions } = state.picture!;
    return { title, body: "", kind: "photo", image: { dataUrl, bytes, mime, dimensions } };
  }
  return {
    title,
    body: state.content,
    kind: state.kind,
    ...(state.kind === "code" && state.language !== "" ? { language: state.language } : {}),
    ...(state.kind === "snippet" ? { snippet: normalizeSnippetMeta(state.snippet) } : {}),
  };
}

/** The names a snippet fills in when pasted, for "Fills in on paste: …". */
export function fillsInNames(content: string): string[] {
  // The caret is placed, not filled in; fill-in fields go by their labels.
  const builtIns = builtInPlaceholdersUsed(content).filter((n) => n !== "cursor" && n !== "input");
  return [...builtIns, ...snippetFields(content).map((f) => f.label)];
}

/** The snippet as it would paste, with the clipboard and fields standing in by name. */
export function snippetPreview(content: string, snippet: SnippetMeta): string {
  const fields = Object.fromEntries(snippetFields(content).map((f) => [f.label, `[${f.label}]`]));
  return renderSnippet(content, {
    clipboard: "Clipboard text",
    variables: snippet.variables ?? {},
    fields,
  }).text;
}

/** What the window's save action stores through the clip store. */
export interface ComposerStore {
  addImageClip(image: {
    dataUrl: string;
    bytes: Uint8Array;
    mime: string;
    dimensions?: string;
  }): Promise<"saved" | "ignored" | "duplicate">;
  createManualClip(input: {
    content?: string;
    title?: string;
    type?: ClipType;
    meta?: Record<string, unknown>;
  }): Promise<string>;
}

/** Stores a composer's result; answers the new clip's id, or null for a picture. */
export async function storeComposerResult(
  store: ComposerStore,
  result: ComposerResult,
): Promise<string | null> {
  if (result.kind === "photo") {
    // A picture the capture rules turned away was not saved, whatever the call answered.
    if ((await store.addImageClip(result.image)) === "ignored") throw new Error(IMAGE_NOT_SAVED);
    return null;
  }
  const meta: Record<string, unknown> | undefined =
    result.kind === "snippet"
      ? { snippet: result.snippet ?? {} }
      : result.kind === "code" && result.language
        ? { language: result.language, languageOverridden: true }
        : undefined;
  return store.createManualClip({
    content: result.body,
    title: result.title,
    type: result.kind === "code" ? "code" : "text",
    ...(meta ? { meta } : {}),
  });
}
