// The library's search field in the title bar: its placeholder counts the clips, Arrow Down
// hands the focus to the grid, and "tarno:focus-search" focuses it (filling in a text it carries).
import { useEffect, useRef } from "react";

export const FOCUS_SEARCH_EVENT = "tarno:focus-search";
export const FOCUS_GRID_EVENT = "tarno:focus-grid";

// The page's language may be a tag Intl refuses ("C" from a plain locale): then the default.
function grouped(n: number): string {
  try {
    return new Intl.NumberFormat(document.documentElement.lang || undefined).format(n);
  } catch {
    return new Intl.NumberFormat().format(n);
  }
}

export function searchPlaceholder(total: number | null, fullText: boolean): string {
  if (total === null)
    return fullText ? "Search your clips, or describe one…" : "Search titles & previews…";
  return fullText
    ? `Search ${grouped(total)} clips, or describe one…`
    : `Search ${grouped(total)} titles & previews…`;
}

export function searchTooltip(fullText: boolean): string {
  return fullText
    ? "Search full clip text by keyword, or describe a clip. Try “screenshots from last week”"
    : "Searches titles and previews. Turn on “Search inside clip text” in Settings › Privacy & security to search full clip contents.";
}

export interface TopSearchProps {
  query: string;
  onQuery(query: string): void;
  total: number | null;
  fullText: boolean;
}

export function TopSearch({ query, onQuery, total, fullText }: TopSearchProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const focus = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === "string") onQuery(detail);
      field.current?.focus();
      field.current?.select();
    };
    window.addEventListener(FOCUS_SEARCH_EVENT, focus);
    return () => window.removeEventListener(FOCUS_SEARCH_EVENT, focus);
  }, [onQuery]);
  return (
    <div className="top-search-wrap">
      <input
        ref={field}
        type="search"
        className="top-search"
        aria-label="Search clips"
        placeholder={searchPlaceholder(total, fullText)}
        title={searchTooltip(fullText)}
        value={query}
        onChange={(event) => onQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape" && query !== "") {
            event.preventDefault();
            event.stopPropagation();
            onQuery("");
          } else if (event.key === "ArrowDown" && !event.altKey && !event.shiftKey) {
            event.preventDefault();
            window.dispatchEvent(new CustomEvent(FOCUS_GRID_EVENT));
          }
        }}
      />
    </div>
  );
}
