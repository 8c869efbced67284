// The heads-up display page's rules, free of the page: which message it shows, what the bar
// draws for it (leading visual, two lines, actions) and the size it reports to the core.
import { clipTypeColors } from "@tarno/design-tokens";

export type HudGlyph = "check" | "sparkle" | "warning" | "blocked";
export type HudActionName = "pin" | "open" | "delete" | "dismiss";

/** The part of a message's clip summary the bar reads; the rest passes through untouched. */
export interface HudClip {
  readonly id: string | null;
  readonly kind: string | null;
  readonly title: string;
  readonly preview: string;
  readonly thumbUrl: string | null;
}

/** A message as the page draws it. */
export interface ToastMessage {
  readonly kind: string;
  readonly title: string;
  readonly detail: string | null;
  readonly icon: string | null;
  readonly clip: HudClip | null;
  readonly seq: number;
}

const textOf = (value: unknown): string | null => (typeof value === "string" ? value : null);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readClip(value: unknown): HudClip | null {
  if (!isRecord(value)) return null;
  const id = value.id;
  return {
    id: typeof id === "string" && id !== "" ? id : typeof id === "number" ? String(id) : null,
    kind: textOf(value.kind),
    title: textOf(value.title) ?? "",
    preview: textOf(value.preview) ?? "",
    thumbUrl: textOf(value.thumbUrl) || null,
  };
}

/**
 * Reads an event's payload: a message needs a text `kind` and `title`; null for anything else.
 * A missing or unusable `seq` counts as 0.
 */
export function readHudMessage(payload: unknown): ToastMessage | null {
  if (!isRecord(payload)) return null;
  const kind = textOf(payload.kind);
  const title = textOf(payload.title);
  if (kind === null || title === null) return null;
  const seq = payload.seq;
  return {
    kind,
    title,
    detail: textOf(payload.detail),
    icon: textOf(payload.icon),
    clip: readClip(payload.clip),
    seq: typeof seq === "number" && Number.isFinite(seq) && seq >= 0 ? seq : 0,
  };
}

/** What the page holds: the message on display, the one it draws, and the pointer. */
export interface HudView {
  /** The message on display; none once dismissed. */
  readonly current: ToastMessage | null;
  /** The last accepted message: drawn (going out after a dismissal) until the next replaces it. */
  readonly drawn: ToastMessage | null;
  readonly lastSeq: number;
  readonly hovered: boolean;
}

export const INITIAL_HUD_VIEW: HudView = {
  current: null,
  drawn: null,
  lastSeq: -1,
  hovered: false,
};

export type HudEvent =
  | { readonly type: "message"; readonly message: ToastMessage }
  | { readonly type: "dismiss" }
  | { readonly type: "hover"; readonly hovered: boolean };

/** The view after one event; the same object when nothing changes. */
export function nextHudView(view: HudView, event: HudEvent): HudView {
  switch (event.type) {
    case "message": {
      const { message } = event;
      if (message.seq <= view.lastSeq) return view;
      // The core's timer of the new message tells again when the pointer is on the bar.
      return { current: message, drawn: message, lastSeq: message.seq, hovered: false };
    }
    case "dismiss":
      return view.current === null ? view : { ...view, current: null };
    case "hover":
      return view.hovered === event.hovered ? view : { ...view, hovered: event.hovered };
  }
}

export type LeadingVisual =
  | { readonly type: "spinner" }
  | { readonly type: "thumb"; readonly url: string }
  | { readonly type: "kind"; readonly kind: ClipKindKey }
  | { readonly type: "glyph"; readonly glyph: HudGlyph };

export type ClipKindKey = keyof typeof clipTypeColors;

const GLYPHS: readonly string[] = ["check", "sparkle", "warning", "blocked"];

const clipKindKey = (kind: string | null): ClipKindKey =>
  kind !== null && Object.hasOwn(clipTypeColors, kind) ? (kind as ClipKindKey) : "text";

export function leadingVisual(message: ToastMessage): LeadingVisual {
  if (message.kind === "saving") return { type: "spinner" };
  const { clip } = message;
  if (clip?.thumbUrl) return { type: "thumb", url: clip.thumbUrl };
  if (clip) return { type: "kind", kind: clipKindKey(clip.kind) };
  if (message.icon !== null && GLYPHS.includes(message.icon)) {
    return { type: "glyph", glyph: message.icon as HudGlyph };
  }
  const glyph: HudGlyph =
    message.kind === "error" ? "warning" : message.kind === "info" ? "sparkle" : "check";
  return { type: "glyph", glyph };
}

/** The bar's two lines; the second is null when there is nothing to say. */
export function textLines(message: ToastMessage): { title: string; detail: string | null } {
  const { clip } = message;
  if (!clip) return { title: message.title, detail: message.detail || null };
  const named = clip.title || clip.preview;
  // A clip with neither title nor preview: the message's title says it once.
  if (!named) return { title: message.title, detail: null };
  return { title: named, detail: message.title || null };
}

export interface HudButton {
  readonly action: HudActionName;
  readonly label: string;
  readonly clipId: string | null;
}

/** The buttons the bar offers while the pointer is on it. */
export function hudButtons(message: ToastMessage): HudButton[] {
  const id = message.kind === "saved" ? (message.clip?.id ?? null) : null;
  const dismiss: HudButton = { action: "dismiss", label: "Dismiss", clipId: null };
  if (id === null) return [dismiss];
  return [
    { action: "pin", label: "Pin", clipId: id },
    { action: "open", label: "Open in Tarno", clipId: id },
    { action: "delete", label: "Delete", clipId: id },
    dismiss,
  ];
}

/** Space around the panel inside the window: room for its shadow and its drop-in. */
export const HUD_MARGINS = { top: 10, side: 26, bottom: 42 } as const;

export interface HudResize {
  readonly width: number;
  readonly height: number;
  readonly hitWidth: number;
  readonly hitHeight: number;
  readonly hitTop: number;
}

/** The window that holds a panel of this size; null below one pixel. */
export function hudResize(panel: { width: number; height: number }): HudResize | null {
  if (!(panel.width >= 1 && panel.height >= 1)) return null;
  return {
    width: panel.width + 2 * HUD_MARGINS.side,
    height: panel.height + HUD_MARGINS.top + HUD_MARGINS.bottom,
    hitWidth: panel.width,
    hitHeight: panel.height,
    hitTop: HUD_MARGINS.top,
  };
}

export function hudSizeKey(size: HudResize): string {
  return [size.width, size.height, size.hitWidth].map((n) => Math.round(n)).join("x");
}

/**
 * One panel's size reports: each measured size becomes a resize, sent only when its key
 * differs from the last one sent for this panel.
 */
export function sizeReporter(
  send: (size: HudResize) => void,
): (panel: { width: number; height: number }) => void {
  let lastKey: string | null = null;
  return (panel) => {
    const size = hudResize(panel);
    if (!size) return;
    const key = hudSizeKey(size);
    if (key === lastKey) return;
    lastKey = key;
    send(size);
  };
}
