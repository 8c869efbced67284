// The paste strip's rules that need no screen: type filters, the shown list, when the page counts
// as searching, digits from key presses, and how a paste failure reads to the user.
import type { CardKind, ClipCard } from "@tarno/core/card";
import type { PasteStackProgress } from "../../paste/pasteStackRun";
import { readCopiedInstead } from "@tarno/core/paste";
import { TYPE_GROUPS } from "../kit/typeGroups";

export const SEARCH_SHOWN = 80;
export const SEARCH_LIMIT = 81;
export const QUERY_DEBOUNCE_MS = 80;
export const CARD_ESTIMATE_PX = 220;
export const CARD_WIDTH_PX = 208;
export const OVERSCAN_CARDS = 3;
export const LOAD_MORE_THRESHOLD_PX = 880;
export const STORE_SOURCE_RECENT = 80;

export interface StripFilter {
  readonly key: string;
  readonly label: string;
  /** Clip types asked of search. */
  readonly types: readonly string[];
  /** Card kinds the shown list keeps. */
  readonly kinds: readonly CardKind[];
}

export const STRIP_FILTERS: readonly StripFilter[] = [
  { key: "all", label: "All", types: [], kinds: [] },
  ...TYPE_GROUPS.map(({ key, label, clipTypes, kinds }) => ({
    key,
    label,
    types: clipTypes,
    kinds,
  })),
];

export function filterByKey(key: string): StripFilter {
  return STRIP_FILTERS.find((filter) => filter.key === key) ?? STRIP_FILTERS[0]!;
}

/** Search results when there are any, else the source's clips, kept to the filter's kinds. */
export function shownList(
  results: readonly ClipCard[] | null,
  clips: readonly ClipCard[],
  filterKey: string,
): readonly ClipCard[] {
  const list = results ?? clips;
  const filter = filterByKey(filterKey);
  if (filter.kinds.length === 0) return list;
  return list.filter((card) => {
    const kind = (card.kind as string) === "url" ? "link" : card.kind;
    return filter.kinds.includes(kind);
  });
}

export function clampIndex(index: number, length: number): number {
  return length === 0 ? 0 : Math.min(Math.max(0, index), length - 1);
}

export function searchedKey(filterKey: string, query: string): string {
  return `${filterKey}\u0000${query}`;
}

/** The page counts as searching while a typed query has no finished search of its own. */
export function isSearching(
  trimmedQuery: string,
  running: boolean,
  lastSearched: string,
  filterKey: string,
): boolean {
  return trimmedQuery !== "" && (running || lastSearched !== searchedKey(filterKey, trimmedQuery));
}

/** The digit 1-9 of a key press: by physical key (top row or keypad), else by character. */
export function digitOf(event: { code?: string; key?: string }): number | null {
  const byCode = /^(?:Digit|Numpad)([1-9])$/.exec(event.code ?? "");
  if (byCode) return Number(byCode[1]);
  if (event.key && /^[1-9]$/.test(event.key)) return Number(event.key);
  return null;
}

/** The text of a failure: a text as it is, else the core's text attached, else the message. */
export function failureMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) {
    const cause = (error as { cause?: unknown }).cause;
    if (typeof cause === "string" && cause !== "") return cause;
    return error.message;
  }
  return "";
}

export interface StripHudMessage {
  kind: "info" | "error";
  title: string;
  detail: string;
  icon: "check" | "warning";
  timeoutMs: number;
}

export type PasteFailureOutcome =
  | { kind: "ignored" }
  | { kind: "notice"; hud: StripHudMessage }
  | { kind: "error"; errorText: string; hud: StripHudMessage };

/** How the strip reports a failed paste. */
export function pasteFailureOutcome(message: string): PasteFailureOutcome {
  if (message === "Authentication cancelled") return { kind: "ignored" };
  const copied = readCopiedInstead(message);
  if (copied) {
    return {
      kind: "notice",
      hud: {
        kind: "info",
        ...copied,
        icon: "check",
        timeoutMs: 4000,
      },
    };
  }
  return {
    kind: "error",
    errorText: message || "Couldn’t paste that clip",
    hud: {
      kind: "error",
      title: "Couldn’t paste that clip",
      detail: message || "Try again, or copy it from the library",
      icon: "warning",
      timeoutMs: 5000,
    },
  };
}

/** The clip store's recent list as the strip shows it: the 80 newest, pinned first. */
export function recentForStrip(cards: readonly ClipCard[]): readonly ClipCard[] {
  const recent = cards.slice(0, STORE_SOURCE_RECENT);
  return [...recent.filter((card) => card.pinned), ...recent.filter((card) => !card.pinned)];
}

/**
 * The header's stack line while a run is active: its position, then the title of the clip it
 * pastes next when the stack list has it, with that clip's preview as the tooltip.
 */
export function stackStatusLine(
  progress: PasteStackProgress,
  stackCards: readonly ClipCard[],
): { text: string; tooltip: string | undefined } {
  const position = progress.paused
    ? "Stack paused"
    : `Stack ${progress.currentIndex + 1}/${progress.total}`;
  const next = stackCards[progress.currentIndex];
  if (!next) return { text: position, tooltip: undefined };
  return { text: `${position} · next: ${next.title}`, tooltip: next.preview };
}
