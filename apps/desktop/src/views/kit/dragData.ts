// The data a dragged clip card carries to a drop target inside or outside the page. A concealed
// card carries none: a drop target would otherwise receive the secret's cached text or HTML.
import type { ClipCard } from "@tarno/core/card";
import { dragImageFileName } from "../../platform/dragOut";

/** What the store hands a drag: the clip's whole text and its HTML flavour. */
export interface DragRead {
  readonly text: string;
  readonly html: string | null;
}

/**
 * The address of a picture card's image: a data address it carries as is, a bare name as one of
 * the embedded sample pictures; null when it carries none (the desktop's own drag reads the
 * picture from the store).
 */
export function imageAddressOf(card: ClipCard): string | null {
  const given = (card as { imageUrl?: string }).imageUrl?.trim();
  if (!given) return null;
  return /^[\w-]+$/.test(given) ? `/clip-assets/${given}.png` : given;
}

/** The part of a drag event's data transfer a card fills. */
export interface DragSink {
  effectAllowed: DataTransfer["effectAllowed"];
  setData(type: string, value: string): void;
}

// The bytes a path keeps unescaped in a file address, as GLib's g_filename_to_uri leaves them.
const KEPT = /[A-Za-z0-9\-_.!~*'()/&=:@+$,]/;

/**
 * The file address of an absolute path, each byte outside the kept set percent-encoded, so "#",
 * "?" or "%" in a name stay part of it; null for a path that is not absolute.
 */
export function fileAddress(path: string): string | null {
  if (!path.startsWith("/")) return null;
  let out = "file://";
  for (const char of path) {
    if (KEPT.test(char)) {
      out += char;
      continue;
    }
    for (const byte of new TextEncoder().encode(char)) {
      out += `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
    }
  }
  return out;
}

const escapeAttribute = (text: string) => text.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
const escapeText = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The types and values a card's drag carries, in the order they are set. */
export function cardDragData(card: ClipCard, read: DragRead): [string, string][] {
  if (card.concealed) return [];
  const text = read.text !== "" ? read.text : (card.body ?? card.preview);
  const data: [string, string][] = [["text/plain", text]];
  if (read.html) data.push(["text/html", read.html]);
  if (card.kind === "file") {
    const path = (card.body ?? card.filePath ?? "").split("\n")[0]!.trim();
    const address = fileAddress(path);
    if (address) {
      data.push(["text/uri-list", address]);
      const type = card.mime || "application/octet-stream";
      data.push(["DownloadURL", `${type}:${card.title}:${address}`]);
    }
  } else if (card.kind === "image" && imageAddressOf(card)) {
    const image = imageAddressOf(card)!;
    data.push(["text/uri-list", image]);
    if (image.startsWith("data:")) {
      const type = card.mime || "image/png";
      data.push(["DownloadURL", `${type}:${dragImageFileName(card.title, type)}:${image}`]);
    }
  } else if (card.kind === "link" || (card.kind as string) === "url") {
    const address = text.trim();
    if (/^https?:\/\//i.test(address)) {
      data.push(["text/uri-list", address]);
      if (!read.html) {
        const content = escapeText(card.title || address);
        data.push(["text/html", `<a href="${escapeAttribute(address)}">${content}</a>`]);
      }
    }
  }
  return data;
}

/** Fills a drag with the card's data; false when it carries nothing (a concealed card). */
export function fillCardDrag(card: ClipCard, read: DragRead, sink: DragSink): boolean {
  const data = cardDragData(card, read);
  if (data.length === 0) return false;
  sink.effectAllowed = "copy";
  for (const [type, value] of data) sink.setData(type, value);
  return true;
}

export { dragImageFileName };
