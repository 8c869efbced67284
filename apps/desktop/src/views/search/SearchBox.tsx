// The search box of the main window, the plan's chips under it, the Date and Clip type menu
// entries that edit the query, and the two banners a search can show.
import { useEffect, useRef } from "react";
import { removeQueryPhrase, type SearchPlan } from "@tarno/core/search";
import { Icon } from "../../components/Icon";
import type { MenuEntry } from "../kit/contextMenu";
import {
  applyDateItem,
  applyTypeItem,
  DATE_ITEMS,
  dateItemChecked,
  typeItemChecked,
  typeItemsFor,
} from "./queryEdits";
import "./search.css";

export const FOCUS_SEARCH_EVENT = "tarno:focus-search";
export const FOCUS_GRID_EVENT = "tarno:focus-grid";

function grouped(n: number, locale?: string): string {
  return n.toLocaleString(locale);
}

export function searchPlaceholder(
  fullText: boolean,
  total: number | null,
  locale?: string,
): string {
  if (fullText) {
    return total === null
      ? "Search your clips, or describe one…"
      : `Search ${grouped(total, locale)} clips, or describe one…`;
  }
  return total === null
    ? "Search titles & previews…"
    : `Search ${grouped(total, locale)} titles & previews…`;
}

export function searchTitle(fullText: boolean): string {
  return fullText
    ? "Search full clip text by keyword, or describe a clip. Try “screenshots from last week”"
    : "Searches titles and previews. Turn on “Search inside clip text” in Settings › Privacy & security to search full clip contents.";
}

export interface SearchBoxProps {
  value: string;
  onChange: (value: string) => void;
  fullTextSearch: boolean;
  /** The library's total once known. */
  total: number | null;
  searching: boolean;
  locale?: string;
}

export function SearchBox({
  value,
  onChange,
  fullTextSearch,
  total,
  searching,
  locale,
}: SearchBoxProps) {
  const input = useRef<HTMLInputElement>(null);
  const change = useRef(onChange);
  change.current = onChange;

  useEffect(() => {
    const focus = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === "string") change.current(detail);
      input.current?.focus();
      input.current?.select();
    };
    window.addEventListener(FOCUS_SEARCH_EVENT, focus);
    return () => window.removeEventListener(FOCUS_SEARCH_EVENT, focus);
  }, []);

  return (
    <div className="search-box" role="search">
      <Icon name="search" size={15} aria-hidden="true" className="search-box-icon" />
      <input
        ref={input}
        className="search-box-input top-search"
        type="search"
        aria-label="Search clips"
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        autoComplete="off"
        placeholder={searchPlaceholder(fullTextSearch, total, locale)}
        title={searchTitle(fullTextSearch)}
        value={value}
        onChange={(event) => onChange(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape" && value !== "") {
            event.preventDefault();
            event.stopPropagation();
            event.nativeEvent.stopImmediatePropagation();
            onChange("");
          } else if (event.key === "ArrowDown" && !event.altKey && !event.shiftKey) {
            event.preventDefault();
            window.dispatchEvent(new CustomEvent(FOCUS_GRID_EVENT));
          }
        }}
      />
      {searching ? (
        <span className="spinner search-box-spinner" role="status" aria-label="Searching" />
      ) : (
        value !== "" && (
          <button
            type="button"
            className="search-box-clear"
            aria-label="Clear search"
            onClick={() => {
              onChange("");
              input.current?.focus();
            }}
          >
            <Icon name="x" size={13} />
          </button>
        )
      )}
    </div>
  );
}

/** The title bar's centre slot: 36 % of the bar, 280 to 540 px, 10 px side margins. */
export function SearchSlot({ children }: { children: React.ReactNode }) {
  return <div className="search-slot">{children}</div>;
}

export interface PlanChipsProps {
  query: string;
  plan: SearchPlan;
  onQueryChange: (query: string) => void;
}

/** The plan's chips; a chip's close mark takes its words out of the query. */
export function PlanChips({ query, plan, onQueryChange }: PlanChipsProps) {
  if (plan.chips.length === 0) return null;
  return (
    <div className="plan-chips" aria-label="Search filters">
      {plan.chips.map((chip) => (
        <span key={`${chip.kind}:${chip.label}`} className="plan-chip" data-kind={chip.kind}>
          {chip.label}
          <button
            type="button"
            className="plan-chip-remove"
            aria-label={`Remove the ${chip.label} filter`}
            onClick={() => onQueryChange(removeQueryPhrase(query, chip.phrase))}
          >
            <Icon name="x" size={11} />
          </button>
        </span>
      ))}
      {plan.text !== "" && <span className="plan-chips-matching">matching “{plan.text}”</span>}
    </div>
  );
}

export interface SearchMenuOptions {
  query: string;
  plan: SearchPlan;
  /** The clip types the library holds. */
  typesHeld: ReadonlySet<string>;
  keywordOnly: boolean;
  onQueryChange: (query: string) => void;
  onKeywordOnlyChange: (on: boolean) => void;
}

/** The view options menu's search part: Date, Clip type (when any is held), Exact match only. */
export function searchMenuSections(options: SearchMenuOptions): {
  date: MenuEntry[];
  clipType: MenuEntry[];
  exactMatch: MenuEntry;
} {
  const { query, plan, onQueryChange } = options;
  return {
    date: DATE_ITEMS.map((item) => ({
      label: item.label,
      checked: dateItemChecked(plan, item),
      onSelect: () => onQueryChange(applyDateItem(query, plan, item)),
    })),
    clipType: typeItemsFor(options.typesHeld).map((item) => ({
      label: item.label,
      checked: typeItemChecked(plan, item),
      onSelect: () => onQueryChange(applyTypeItem(query, plan, item)),
    })),
    exactMatch: {
      label: "Exact match only",
      checked: options.keywordOnly,
      onSelect: () => options.onKeywordOnlyChange(!options.keywordOnly),
    },
  };
}

export interface SemanticIndexState {
  state: "ready" | "stale" | "indexing" | string;
  indexed: number;
  indexable: number;
}

export interface SearchBannersProps {
  query: string;
  failed: boolean;
  index?: SemanticIndexState | null;
  locale?: string;
}

export function SearchBanners({ query, failed, index, locale }: SearchBannersProps) {
  return (
    <>
      {failed && (
        <div className="search-banner" role="alert" data-tone="danger">
          <strong>Search index unavailable</strong>
          <span>
            Your clips are still safe. Clear the search or retry after the local index finishes
            recovering.
          </span>
        </div>
      )}
      {query !== "" && index && (index.state === "stale" || index.state === "indexing") && (
        <div className="search-banner" role="status">
          <strong>Search index still building</strong>
          <span>
            Showing exact-word matches for now. Search by meaning covers{" "}
            {index.indexed.toLocaleString(locale)} of {index.indexable.toLocaleString(locale)} clips
            so far.
          </span>
        </div>
      )}
    </>
  );
}

/** Asks for the next page when the end of the list comes within 600 px. */
export function LoadMoreMarker({
  hasMore,
  busy,
  onLoadMore,
}: {
  hasMore: boolean;
  busy: boolean;
  onLoadMore: () => void;
}) {
  const marker = useRef<HTMLDivElement>(null);
  const load = useRef(onLoadMore);
  load.current = onLoadMore;
  useEffect(() => {
    const node = marker.current;
    if (!node || !hasMore || busy) return;
    if (typeof IntersectionObserver === "undefined") {
      const scroller = node.parentElement;
      const check = () => {
        if (!scroller) return;
        if (scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= 600) {
          load.current();
        }
      };
      scroller?.addEventListener("scroll", check, { passive: true });
      check();
      return () => scroller?.removeEventListener("scroll", check);
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) load.current();
      },
      { rootMargin: "600px 0px" },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, [hasMore, busy]);
  return <div ref={marker} className="load-more-marker" aria-hidden="true" />;
}
