// The clip detail panel's pure rules: which text it edits, its size limits, the suggestions it
// offers, the type menu's rows, sizes and the relink box's reading of a pasted path.
import type { ClipCard } from "@tarno/core/card";
import type { ClipType } from "@tarno/core";

/** Longer bodies are too large to edit; only the first DETAIL_SHOWN characters are drawn. */
export const DETAIL_EDIT_LIMIT = 200_000;
export const DETAIL_SHOWN = 20_000;

/**
 * The text the panel edits. `known` is the clip's whole text when it is known (the card's body,
 * else what the store answered), undefined while it is not: then the preview stands in and the
 * body is not editable. An empty known text of a plain clip means the rest was lost in an
 * earlier sync, and the preview is all there is.
 */
export function editableBody(
  card: ClipCard,
  known: string | undefined = card.body,
): { text: string; lost: boolean; known: boolean } {
  const plain = !card.concealed && card.kind !== "image" && card.kind !== "file";
  if (known === undefined) return { text: card.preview, lost: false, known: false };
  const lost = known === "" && plain && card.preview.trim() !== "";
  return { text: lost ? card.preview : known || card.preview, lost, known: true };
}

export interface TypeOption {
  readonly type: ClipType;
  readonly kind: string;
  readonly label: string;
  readonly detail: string;
}

export const TYPE_OPTIONS: readonly TypeOption[] = [
  { type: "text", kind: "text", label: "Text", detail: "Notes and plain text" },
  { type: "link", kind: "link", label: "Link", detail: "A website or URL" },
  { type: "code", kind: "code", label: "Code", detail: "Source code or commands" },
  { type: "email", kind: "email", label: "Email", detail: "An email address" },
  { type: "phone", kind: "phone", label: "Phone", detail: "A phone number" },
  { type: "address", kind: "address", label: "Address", detail: "A physical location" },
  { type: "color", kind: "color", label: "Color", detail: "A color value" },
  { type: "tracking", kind: "text", label: "Tracking number", detail: "A parcel tracking code" },
];

/** "Unknown", "512 B", "1.5 KB", "2.0 MB". */
export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return "Unknown";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export interface ExpirySuggestion {
  readonly label: string;
  readonly hours: number;
}

export interface ClipSuggestions {
  readonly title: string | null;
  readonly expiry: ExpirySuggestion | null;
  readonly collections: readonly string[];
}

const TITLE_MIN_TEXT = 240;

/** The first sentence or line of at least 12 characters, cut to 69 and "…" past 72. */
export function suggestedTitle(text: string): string | null {
  if (text.length < TITLE_MIN_TEXT) return null;
  for (const raw of text.split(/(?<=[.!?])\s+|\r?\n/)) {
    const piece = raw.trim();
    if (piece.length < 12) continue;
    return piece.length > 72 ? `${piece.slice(0, 69).trim()}…` : piece;
  }
  return null;
}

const ACCESS_LINK = /\b(?:magic|sign[ -]?in|verification|reset|password reset) link\b/;
const TEMPORARY = /\b(?:temporary password|temporary credential|one-time password)\b/;
const TRACKING = /\b(?:out for delivery|tracking update|parcel shipped|parcel delivered)\b/;

function expirySuggestion(card: ClipCard, title: string, text: string): ExpirySuggestion | null {
  if (card.expiresAt) return null;
  const words = `${title}\n${text}`.toLowerCase();
  if (card.sensitiveReason === "magic-link" || ACCESS_LINK.test(words)) {
    return { label: "Short-lived access link", hours: 1 };
  }
  if (card.sensitiveReason === "temporary-password" || TEMPORARY.test(words)) {
    return { label: "Temporary credential", hours: 24 };
  }
  if (TRACKING.test(words)) return { label: "Tracking update", hours: 720 };
  return null;
}

/** What the Suggestions section offers for the edited title and text; nothing is applied here. */
export function clipSuggestions(
  card: ClipCard,
  title: string,
  text: string,
  collectionNames: readonly string[],
): ClipSuggestions {
  const existing = new Set(collectionNames.map((n) => n.toLowerCase()));
  const collections = card.concealed
    ? []
    : (card.labels ?? []).filter((l) => !existing.has(l.toLowerCase())).slice(0, 3);
  const candidate = card.concealed ? null : suggestedTitle(text);
  return {
    title: candidate !== null && candidate !== title ? candidate : null,
    expiry: expirySuggestion(card, title, text),
    collections,
  };
}

/**
 * A typed or dropped path as a plain path: surrounding quotes gone, a file: address decoded and
 * without its host or the slash before a drive letter.
 */
export function normaliseRelinkPath(input: string): string {
  let text = input.trim();
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) text = text.slice(1, -1);
  if (/^file:/i.test(text)) {
    text = text.replace(/^file:(?:\/\/)?(?:localhost(?=\/))?/i, "");
    try {
      text = decodeURIComponent(text);
    } catch {
      // keep the escapes as typed
    }
    text = text.replace(/^\/([A-Za-z]:[\\/])/, "$1");
  }
  return text;
}

/** Whether Wrap/No wrap is offered for a non-code text: a line break or 48 characters unbroken. */
export const wrapsUsefully = (text: string): boolean => /\n|\S{48}/.test(text);
