// The texts a clip shows about itself: preview, title and picture dimensions.

import { classifyClip } from "../classify/classify";
import type { ClipType } from "./types";

export const PREVIEW_MAX = 140;

/** Cuts a text to `max` UTF-16 code units, ending in "…" when it was longer. */
export function cutWithEllipsis(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max - 1)}…` : text;
}

/** The first line trimmed, else the whole text trimmed; at most 140 code units. */
export function previewOf(text: string): string {
  const newline = text.indexOf("\n");
  const firstLine = (newline === -1 ? text : text.slice(0, newline)).trim();
  return cutWithEllipsis(firstLine === "" ? text.trim() : firstLine, PREVIEW_MAX);
}

const DIMENSIONS = /^(\d+) *[xX×] *(\d+)$/;

/** "1920 x 1080" becomes "1920×1080"; any other text is returned as it is. */
export function formatDimensions(text: string): string {
  const m = DIMENSIONS.exec(text);
  return m ? `${m[1]}×${m[2]}` : text;
}

export function capturePreview(type: ClipType, text: string, dimensions?: string): string {
  if (type === "image") return dimensions ? `Image ${formatDimensions(dimensions)}` : "Image";
  return previewOf(text);
}

/** What `titleFor` needs from a classification. */
export interface TitleHints {
  readonly colorHex?: string;
  readonly domain?: string;
}

export function titleFor(
  type: ClipType,
  text: string,
  classification: TitleHints | undefined,
  dimensions?: string,
): string {
  switch (type) {
    case "color":
      return classification?.colorHex ? classification.colorHex.toUpperCase() : text.trim();
    case "link":
      return classification?.domain ? classification.domain : text.trim();
    case "image":
      return capturePreview(type, text, dimensions);
    default:
      return previewOf(text);
  }
}

/** The title of a text of the given type, with the details its classification finds. */
export function titleForContent(type: ClipType, text: string): string {
  return titleFor(type, text, classifyClip({ content: text }));
}
