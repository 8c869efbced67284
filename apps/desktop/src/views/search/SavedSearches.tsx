// Saved searches in the library toolbar: the Save search button and its name bar, one chip per
// saved search (apply, delete, menu, drag to reorder), export to a file and import from one.
import { useRef, useState, type ReactNode } from "react";
import {
  DEFAULT_SAVED_SEARCH_FILTERS,
  IMPORT_FAILED,
  addSavedSearch,
  exportSavedSearches,
  mergeSavedSearches,
  moveSavedSearch,
  newSavedSearch,
  normalizeSavedSearchName,
  parseSavedSearchExport,
  removeSavedSearch,
  renameSavedSearch,
  savedSearchExportName,
  sortSavedSearches,
  toggleSavedSearchPin,
  type SavedSearch,
  type SavedSearchFilters,
} from "@tarno/core/saved";
import type { SearchPlan } from "@tarno/core/search";
import { Icon } from "../../components/Icon";
import { useContextMenu, type MenuEntry } from "../kit/contextMenu";
import "./search.css";

const DATE_NAMES: Readonly<Record<string, string>> = {
  today: "Today",
  yesterday: "Yesterday",
  week: "Last 7 days",
  month: "Last 30 days",
};

/** Any query or filter set: worth saving. */
export function canSaveSearch(query: string, filters: SavedSearchFilters): boolean {
  return (
    query.trim() !== "" ||
    filters.date !== "any" ||
    filters.device !== "" ||
    filters.app !== "" ||
    (filters.collection ?? "") !== "" ||
    filters.sensitive !== "any" ||
    filters.expiring ||
    filters.unsynced
  );
}

export function proposedSearchName(query: string, filters: SavedSearchFilters): string {
  const trimmed = query.trim();
  if (trimmed !== "") return normalizeSavedSearchName(trimmed);
  const parts = [
    filters.date !== "any" ? (DATE_NAMES[filters.date] ?? filters.date) : "",
    filters.app,
    filters.device,
  ].filter((part) => part !== "");
  return normalizeSavedSearchName(parts.join(" · ")) || "Saved search";
}

/** The search to store: the date filter gives way to a time window the query already names. */
export function searchToSave(input: {
  id: string;
  name: string;
  query: string;
  filters: SavedSearchFilters;
  plan: Pick<SearchPlan, "after" | "before">;
  now?: Date;
}): SavedSearch {
  const timed = input.plan.after !== undefined || input.plan.before !== undefined;
  return newSavedSearch({
    ...input,
    filters: timed ? { ...input.filters, date: "any" } : input.filters,
  });
}

/** What applying a saved search sets: its query, and its filters over the defaults. */
export function appliedSearch(search: SavedSearch): { query: string; filters: SavedSearchFilters } {
  return {
    query: search.query,
    filters: { ...DEFAULT_SAVED_SEARCH_FILTERS, collection: "", ...search.filters },
  };
}

/** A download of text as a file, through a temporary link. */
export function downloadText(name: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export function exportAllSavedSearches(list: readonly SavedSearch[], now = new Date()): void {
  downloadText(savedSearchExportName(now), exportSavedSearches(list, now), "application/json");
}

interface NameBarProps {
  title: string;
  action: string;
  initial: string;
  onSubmit: (name: string) => void;
  onCancel: () => void;
}

/** "Name this search" and "Rename saved search": Enter with a name saves, Escape cancels. */
export function NameBar({ title, action, initial, onSubmit, onCancel }: NameBarProps) {
  const [name, setName] = useState(initial);
  const ready = name.trim() !== "";
  return (
    <form
      className="saved-search-bar"
      aria-label={title}
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) onSubmit(name.trim());
      }}
    >
      <label className="saved-search-bar-title" htmlFor="saved-search-name">
        {title}
      </label>
      <input
        id="saved-search-name"
        className="tarno-field"
        value={name}
        autoFocus
        maxLength={200}
        onFocus={(event) => event.currentTarget.select()}
        onChange={(event) => setName(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.stopPropagation();
            onCancel();
          }
        }}
      />
      <button type="submit" className="tarno-button tarno-button-primary" disabled={!ready}>
        {action}
      </button>
      <button type="button" className="tarno-button tarno-button-ghost" onClick={onCancel}>
        Cancel
      </button>
    </form>
  );
}

export interface SaveSearchProps {
  query: string;
  filters: SavedSearchFilters;
  plan: Pick<SearchPlan, "after" | "before">;
  list: readonly SavedSearch[];
  onChange: (list: SavedSearch[]) => void;
  newId?: () => string;
  now?: () => Date;
}

/** The toolbar's "Save search" button and the bar it opens. */
export function SaveSearch(props: SaveSearchProps) {
  const [open, setOpen] = useState(false);
  if (!canSaveSearch(props.query, props.filters) && !open) return null;
  if (!open) {
    return (
      <button
        type="button"
        className="tarno-button saved-search-save"
        onClick={() => setOpen(true)}
      >
        <Icon name="star" size={13} /> Save search
      </button>
    );
  }
  return (
    <NameBar
      title="Name this search"
      action="Save"
      initial={proposedSearchName(props.query, props.filters)}
      onCancel={() => setOpen(false)}
      onSubmit={(name) => {
        const search = searchToSave({
          id: (props.newId ?? (() => crypto.randomUUID()))(),
          name,
          query: props.query,
          filters: props.filters,
          plan: props.plan,
          now: props.now?.(),
        });
        props.onChange(addSavedSearch(props.list, search));
        setOpen(false);
      }}
    />
  );
}

export interface SavedSearchChipsProps {
  list: readonly SavedSearch[];
  onChange: (list: SavedSearch[]) => void;
  onApply: (applied: { query: string; filters: SavedSearchFilters }) => void;
  now?: () => Date;
}

function tooltip(search: SavedSearch): string {
  return `${search.query.trim() || "No query"}. Right-click to rename, pin, reorder or delete`;
}

/** The place a search moves to, counted within its own group (pinned ones come first). */
function placeInGroup(
  sorted: readonly SavedSearch[],
  search: SavedSearch,
  rowIndex: number,
): number {
  const pinned = sorted.filter((s) => s.pinned).length;
  return search.pinned ? rowIndex : rowIndex - pinned;
}

export function SavedSearchChips({ list, onChange, onApply, now }: SavedSearchChipsProps) {
  const sorted = sortSavedSearches(list);
  const menu = useContextMenu();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const move = (search: SavedSearch, rowIndex: number) =>
    onChange(moveSavedSearch(list, search.id, placeInGroup(sorted, search, rowIndex)));

  const importFile = async (file: File) => {
    try {
      const parsed = parseSavedSearchExport(await file.text());
      if (!parsed.ok) {
        setImportError(parsed.error);
        return;
      }
      setImportError(null);
      onChange(mergeSavedSearches(list, parsed.value));
    } catch {
      setImportError(IMPORT_FAILED);
    }
  };

  const entries = (search: SavedSearch, index: number): MenuEntry[] => [
    { label: "Apply", onSelect: () => onApply(appliedSearch(search)) },
    { label: "Rename…", onSelect: () => setRenaming(search.id) },
    {
      label: search.pinned ? "Unpin" : "Pin",
      onSelect: () => onChange(toggleSavedSearchPin(list, search.id)),
    },
    { label: "Move left", disabled: index === 0, onSelect: () => move(search, index - 1) },
    {
      label: "Move right",
      disabled: index === sorted.length - 1,
      onSelect: () => move(search, index + 1),
    },
    {
      label: "Export all…",
      onSelect: () => exportAllSavedSearches(sorted, now?.() ?? new Date()),
    },
    { label: "Import…", onSelect: () => fileInput.current?.click() },
    { kind: "separator" },
    { label: "Delete", danger: true, onSelect: () => onChange(removeSavedSearch(list, search.id)) },
  ];

  const renamed = sorted.find((s) => s.id === renaming);

  let chips: ReactNode = sorted.map((search, index) => (
    <span
      key={search.id}
      className="saved-search-chip"
      data-pinned={search.pinned ? "" : undefined}
      data-dragging={dragging === search.id ? "" : undefined}
      draggable
      onDragStart={(event) => {
        event.dataTransfer.setData("application/x-tarno-saved-search", search.id);
        event.dataTransfer.effectAllowed = "move";
        setDragging(search.id);
      }}
      onDragEnd={() => setDragging(null)}
      onDragOver={(event) => {
        if (dragging !== null && dragging !== search.id) event.preventDefault();
      }}
      onDrop={(event) => {
        event.preventDefault();
        const moving = sorted.find((s) => s.id === dragging);
        setDragging(null);
        if (moving && moving.id !== search.id) move(moving, index);
      }}
      onContextMenu={(event) =>
        menu.open(event, entries(search, index), { label: `Saved search ${search.name}` })
      }
    >
      <button
        type="button"
        className="saved-search-chip-apply"
        title={tooltip(search)}
        onClick={() => onApply(appliedSearch(search))}
      >
        {search.pinned && <Icon name="pin" size={12} aria-label="Pinned" />}
        <span className="saved-search-chip-name">{search.name}</span>
      </button>
      <button
        type="button"
        className="saved-search-chip-remove"
        aria-label={`Delete saved search ${search.name}`}
        onClick={() => onChange(removeSavedSearch(list, search.id))}
      >
        ×
      </button>
    </span>
  ));
  if (renamed) {
    chips = (
      <NameBar
        title="Rename saved search"
        action="Rename"
        initial={renamed.name}
        onCancel={() => setRenaming(null)}
        onSubmit={(name) => {
          onChange(renameSavedSearch(list, renamed.id, name));
          setRenaming(null);
        }}
      />
    );
  }

  return (
    <>
      <span className="saved-search-chips" aria-label="Saved searches">
        {chips}
        <input
          ref={fileInput}
          type="file"
          accept="application/json,.json"
          hidden
          aria-label="Import saved searches"
          data-testid="saved-search-import"
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = "";
            if (file) void importFile(file);
          }}
        />
      </span>
      {importError !== null && (
        <div className="saved-search-error" role="alert">
          {importError}
        </div>
      )}
      {menu.menu}
    </>
  );
}
