// What a clip card shows, without React: its text, its lines, the ink on a colour, the seed and
// shapes of an address's map picture, the badge colour of a source application and the search
// marks. Every rule reads only the card, so the views can memoise on it.
import { sha256 } from "@noble/hashes/sha2.js";
import { KIND_LABELS, type CardKind, type ClipCard } from "@tarno/core/card";
import { appDisplayName } from "@tarno/core/shared";

export const CARD_HEIGHT = 180;
export const CARD_WIDTH = 208;
export const PLATE_INSET = 42;

const CONCEALED_LABELS: Readonly<Record<string, string>> = {
  "credit-card": "Credit card",
  ssn: "Government ID",
  jwt: "Auth token",
  "api-token": "API token",
  "magic-link": "Sign-in link",
  credential: "Credential",
  "temporary-password": "Temporary password",
  "license-key": "License key",
};

/** The title of a concealed card. */
export function concealedLabel(reason: string | undefined): string {
  return (reason && CONCEALED_LABELS[reason]) || "Concealed";
}

const MONOSPACED = new Set<CardKind>(["code", "color", "email", "phone", "address"]);
export const isMonospaced = (kind: CardKind) => MONOSPACED.has(kind);

export const kindLabel = (kind: CardKind) => KIND_LABELS[kind] ?? KIND_LABELS.text;

/** The first of body, card preview, preview and title that holds more than white space. */
export function cardText(card: ClipCard): string {
  for (const text of [card.body, card.cardPreview, card.preview, card.title]) {
    const trimmed = text?.trim();
    if (trimmed) return trimmed;
  }
  return "";
}

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** The fill of a colour card's art, or null for the neutral surface. */
export function colourFill(card: ClipCard): string | null {
  const value = (card.colorHex || cardText(card)).trim();
  return HEX.test(value) || /^rgb/i.test(value) ? value : null;
}

/** Dark ink on a bright hexadecimal colour, white on anything else. */
export function inkFor(value: string): string {
  const hex = HEX.exec(value.trim());
  if (!hex) return "#ffffff";
  let digits = hex[1]!;
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join("");
  const channel = (at: number) => parseInt(digits.slice(at, at + 2), 16) / 255;
  const brightness = 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
  return brightness > 0.6 ? "#0f1a26" : "#ffffff";
}

/** Lines of code the art shows. */
export const codeLineCount = (plateInset: number, topInset: number) =>
  Math.max(1, Math.floor((180 - plateInset - topInset - 8) / 18));

/** Lines of text the art shows for the other kinds. */
export const textLineCount = (plateInset: number, topInset: number) =>
  Math.max(1, Math.floor((170 - plateInset - Math.max(12, topInset)) / 22));

/** The upper-cased extension of a file's title (1 to 6 letters or digits), or null. */
export function fileExtension(title: string): string | null {
  const match = /\.([A-Za-z0-9]{1,6})$/.exec(title.trim());
  return match ? match[1]!.toUpperCase() : null;
}

const isLink = (kind: string) => kind === "link" || kind === "url";

/** A link's address without scheme, a leading "www." and trailing slashes. */
export function displayAddress(card: ClipCard): string {
  if (card.concealed) return "";
  return cardText(card)
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")
    .replace(/^www\./i, "")
    .replace(/\/+$/, "");
}

export interface CardLine {
  readonly text: string;
  readonly monospaced: boolean;
  /** All the evidence, for the second line's tooltip. */
  readonly tooltip?: string;
  readonly evidence?: boolean;
}

/** The plate's first line. */
export function firstLine(card: ClipCard): CardLine {
  const label = kindLabel(card.kind);
  let text: string;
  if (card.kind === "address" && !card.concealed) {
    text = cardText(card).replace(/\s*\r?\n\s*/g, ", ");
  } else if (
    !card.concealed &&
    (card.kind === "text" ||
      card.kind === "code" ||
      card.kind === "color" ||
      card.kind === "template")
  ) {
    text = label;
  } else if (card.concealed) {
    text = concealedLabel(card.sensitiveReason);
  } else if (isLink(card.kind) && card.title === card.domain && card.link?.title) {
    text = card.link.title;
  } else {
    text = card.title || label;
  }
  return { text, monospaced: isMonospaced(card.kind) && text !== label };
}

/** The plate's second line, or null. */
export function secondLine(card: ClipCard, first: string): CardLine | null {
  const evidence = card.matchEvidence?.filter((e) => e !== "") ?? [];
  if (evidence.length > 0) {
    return { text: evidence[0]!, monospaced: false, tooltip: evidence.join(" · "), evidence: true };
  }
  if (!isLink(card.kind)) return null;
  const address = displayAddress(card);
  const domain = card.domain ?? "";
  const candidate = address !== "" && address !== first && first === domain ? address : domain;
  return candidate !== "" && candidate !== first ? { text: candidate, monospaced: false } : null;
}

/** 32-bit FNV-1a over the UTF-16 code units of the lower-cased text. */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  const lower = text.toLowerCase();
  for (let at = 0; at < lower.length; at++) {
    hash ^= lower.charCodeAt(at);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash;
}

/** A number between lo and hi drawn from the seed for a slot. */
export function slot(seed: number, i: number, lo: number, hi: number): number {
  const x = Math.sin(seed * 0.0001 + i * 12.9898) * 43758.5453;
  return lo + (x - Math.floor(x)) * (hi - lo);
}

/** Where the shapes of an address's picture go; the same text always gives the same picture. */
export interface MapLayout {
  readonly water: { right: number; top: number; rotate: number };
  readonly parkLeft: number;
  readonly roads: {
    readonly h1: number;
    readonly h2: number;
    readonly h2Rotate: number;
    readonly v1: number;
    readonly v2Right: number;
  };
  readonly labels: readonly [{ left: number }, { left: number; top: number }, { right: number }];
  readonly pin: { left: number; top: number };
}

export function mapLayout(text: string): MapLayout {
  const seed = fnv1a(text);
  const s = (i: number, lo: number, hi: number) => slot(seed, i, lo, hi);
  return {
    water: { right: s(6, -70, -20), top: s(7, -46, 4), rotate: s(8, -46, 12) },
    parkLeft: s(9, -30, 30),
    roads: {
      h1: s(1, 30, 62),
      h2: s(3, 58, 86),
      h2Rotate: s(4, -26, 14),
      v1: s(2, 22, 62),
      v2Right: s(5, 10, 32),
    },
    labels: [
      { left: s(12, 38, 56) },
      { left: s(13, 4, 16), top: s(14, 8, 26) },
      { right: s(15, 4, 18) },
    ],
    pin: { left: s(10, 26, 58), top: s(11, 14, 40) },
  };
}

/** The letter and hue of a source application's badge while it has no icon. */
export function badgeLetter(name: string): { letter: string; hue: number } {
  const shown = appDisplayName(name);
  const letter = /[\p{L}\p{N}]/u.exec(shown)?.[0]?.toUpperCase() ?? "";
  const first = sha256(new TextEncoder().encode(name.toLowerCase()))[0]!;
  return { letter, hue: Math.round((first / 256) * 360) };
}

/** A text cut into plain parts and search hits: terms of 2 or more characters, longest first. */
export function searchHits(text: string, query: string): { text: string; hit: boolean }[] {
  const terms = query
    .split(/\s+/)
    .filter((term) => term.length >= 2)
    .sort((a, b) => b.length - a.length)
    .map((term) => term.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  if (terms.length === 0 || text === "") return [{ text, hit: false }];
  const parts = text.split(new RegExp(`(${terms.join("|")})`, "gi"));
  return parts
    .map((part, at) => ({ text: part, hit: at % 2 === 1 }))
    .filter((part) => part.text !== "");
}
