// The main window's library: a chip bar over a grid of cards, search in pages, selection with its
// bar, card menus and keys, and the panels opened from them. The window owns the view, the query,
// the filters and the open clip; this component owns the selection, the focus and the search pages.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type WheelEvent,
} from "react";
import type { ClipCard } from "@tarno/core/card";
import type { CollectionSummary } from "@tarno/core/records";
import { Button } from "../../components/controls";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import {
  BulkAddToCollection,
  CollectionChip,
  PrivacyConfirm,
  SuggestedGroupsPanel,
  cardCollectionChoices,
  collectionMenuEntries,
  failureText,
  suggestedGroups,
  suggestedGroupsMenuLabel,
  type ChipAction,
  type GroupMaker,
  type PrivacyChange,
} from "../collections";
import {
  useContextMenu,
  type ContextMenu,
  type MenuEntry,
  type MenuPoint,
} from "../kit/contextMenu";
import type { UndoableResult } from "../../store/mutations";
import type { DragFlavours } from "../../paste/clipboardActions";
import { CardDragTexts, startCardDrag } from "../cardDrag";
import { logWarn } from "../../errors/log";
import { platform } from "../../platform/adapter";
import { DRAG_OUT_FAILED } from "../../platform/dragOut";
import { snippetFolders } from "../composer/snippetFolders";
import type { SnippetEntry } from "../../store/creation";
import { defaultExpiryRules, type ExpiryRules } from "./expiry";
import { LibraryCard, cardTitle } from "./LibraryCard";
import { LibraryGrid, type GridHandle } from "./LibraryGrid";
import { transformModel } from "../../llm/transformModel";
import type { LanguageModelService } from "./localAi";
import {
  ALL_VIEW,
  ARRIVING_MS,
  DEFAULT_FILTERS,
  ENTERING_CARDS,
  LIBRARY_TYPES,
  QUERY_DEBOUNCE_MS,
  SEARCH_PAGE,
  activeFilterCount,
  emptyState,
  exportFileName,
  isoDate,
  movePinned,
  narrowCards,
  type NarrowInput,
  plural,
  sameView,
  searchLimit,
  searchScope,
  searchUntil,
  selectAllLabel,
  snippetExportMessage,
  snippetImportMessage,
  typeByKey,
  viewKey,
  viewTitle,
  webAddressOf,
  type ImportProblem,
  type LibraryFilters,
  type LibraryViewKind,
} from "./model";
import { BulkExpiryDialog, EmptyState, LocalAiPanel } from "./panels";
import { FOCUS_GRID_EVENT, SearchBox, SearchSlot } from "../search/SearchBox";
import "./library.css";

/** Reads and writes the snippets file (its format belongs to the snippets code). */
export interface SnippetFileCodec {
  parse(text: string): { entries: SnippetEntry[]; problems: ImportProblem[] };
  serialize(entries: readonly SnippetEntry[]): string;
}

/** A plain JSON list of entries; the snippets code supplies the real format. */
export const jsonSnippetFiles: SnippetFileCodec = {
  parse(text) {
    const data = JSON.parse(text) as unknown;
    const list = Array.isArray(data)
      ? data
      : Array.isArray((data as { snippets?: unknown })?.snippets)
        ? (data as { snippets: unknown[] }).snippets
        : null;
    if (!list) throw new Error("That file couldn't be imported.");
    const entries: SnippetEntry[] = [];
    const problems: ImportProblem[] = [];
    list.forEach((item, i) => {
      const entry = item as Partial<SnippetEntry> | null;
      if (entry && typeof entry.content === "string" && entry.content.trim() !== "") {
        entries.push(entry as SnippetEntry);
      } else {
        const title = typeof entry?.title === "string" ? entry.title : undefined;
        problems.push({ index: i + 1, title, reason: "it has no text" });
      }
    });
    return { entries, problems };
  },
  serialize: (entries) => JSON.stringify(entries, null, 2),
};

/** What the window does for the view; each may fail, and the window tells the user. */
export interface LibraryActions {
  open(card: ClipCard | null): void;
  copy(card: ClipCard): void;
  paste(card: ClipCard, plain: boolean): void;
  copyPlain(card: ClipCard): void;
  pin(card: ClipCard): void;
  addToStack(cards: readonly ClipCard[]): void;
  /** Moves the clips to Trash and adds one undo entry for them. */
  remove(ids: readonly string[]): void | Promise<unknown>;
  setCollection(ids: readonly string[], collectionId: string, member: boolean): void;
  createSnippet(): void;
  showAll(): void;
  pairDevice(): void;
  prefetch(card: ClipCard): void;
  reportVisible(ids: readonly string[]): void;
  search(
    text: string,
    options: { types?: readonly string[]; pinned?: boolean; collectionId?: string; limit: number },
  ): Promise<readonly ClipCard[]>;
  loadMore(): void | Promise<unknown>;
  openLink(url: string): void;
  dragOut?(card: ClipCard, event: DragEvent<HTMLElement>): void;
  duplicate?(card: ClipCard): void;
  setPinnedOrder?(ids: readonly string[]): void;
  collectionAction?(id: string, action: Exclude<ChipAction, "rename">): void;
  renameCollection?(id: string, name: string): void;
  setSetting?(key: string, value: unknown): void;
  /** Keeps the query and filters as a saved search; without it there is no "Save search". */
  saveSearch?(name: string, query: string, filters: LibraryFilters): void;
}

/** The store's bulk operations and the page services the view reaches on its own. */
export interface LibraryServices {
  bulkSetPinned(ids: readonly string[], pinned: boolean): Promise<UndoableResult>;
  bulkSetExpiry(ids: readonly string[], at: string | null): Promise<UndoableResult>;
  bulkSetSensitive(ids: readonly string[], sensitive: boolean): Promise<UndoableResult>;
  bulkSetLocalOnly(ids: readonly string[]): Promise<UndoableResult>;
  plaintextOfMany(ids: readonly string[]): Promise<string>;
  /** The whole text and HTML a drag of the card carries; rejects when they cannot be read. */
  dragFlavours(card: ClipCard): Promise<DragFlavours>;
  snippetsForExport(): Promise<SnippetEntry[]>;
  importSnippets(list: readonly SnippetEntry[]): Promise<number>;
  createGeneratedClip(
    text: string,
    sourceIds: readonly string[],
    operation: string,
    model: string,
  ): Promise<string>;
  writeClipboard(text: string): Promise<unknown>;
  pushUndo(result: UndoableResult): void;
  toast(text: string): void;
  /** Offers a text file to save; the desktop shell turns it into a save dialog. */
  download?(name: string, text: string, type: string): void;
  languageModel?: LanguageModelService;
  snippetFiles?: SnippetFileCodec;
  /** Makes a suggested group into a collection; without it the menu offers none. */
  groupMaker?: GroupMaker;
  expiry?: ExpiryRules;
}

export interface LibraryViewProps {
  /** The native list's cards, or the store's when the native list is off or failed. */
  cards: readonly ClipCard[];
  /** The clip store's items: they serve labels, snippets and smart collections. */
  storeCards: readonly ClipCard[];
  liveTypes: readonly string[];
  view: LibraryViewKind;
  onViewChange(view: LibraryViewKind): void;
  query: string;
  onQueryChange(query: string): void;
  filters: LibraryFilters;
  onFiltersChange(filters: LibraryFilters): void;
  openClipId: string | null;
  syncStatus: string;
  collections: readonly CollectionSummary[];
  totalCount?: number | null;
  /** The native list has more pages. */
  hasMore?: boolean;
  loadingMore?: boolean;
  capturePaused?: boolean;
  fullTextSearch?: boolean;
  keywordOnly?: boolean;
  pinnedOrder?: readonly string[];
  aiTransformsEnabled?: boolean;
  otherDeviceCount?: number;
  /** Draws the search field above the library, for a narrow window or a page of its own. */
  showSearchField?: boolean;
  /** Whether a search is under way, for a search field the window draws itself. */
  onSearching?(searching: boolean): void;
  /** While semantic indexing catches up: how far it is. */
  indexing?: { indexed: number; indexable: number } | null;
  actions: LibraryActions;
  services: LibraryServices;
  /** Chips that other parts of the window add: the parsed query's, smart collections, saved searches. */
  queryChips?: ReactNode;
  smartChips?: ReactNode;
  savedSearchChips?: ReactNode;
  /** How many cards show while the view is narrowed (null when nothing narrows it), and whether more can load. */
  onShownCount?(shown: number | null, more: boolean): void;
  /** The cards shown, whenever they change. */
  onShownClips?(cards: readonly ClipCard[]): void;
  /** The smart collection on view: its membership test and order. */
  smart?: NarrowInput["smart"];
  /** The query's plan has a time window: the date filter counts as "any". */
  planHasTime?: boolean;
  /** Leaves the detail panel to the window when it draws one. */
  detail?: ReactNode;
  /** Grows with every change to the library: a search on screen is run again, so a clip moved
   * to Trash leaves its results and one restored comes back. */
  libraryRevision?: number;
}

type Privacy = { change: PrivacyChange; ids: string[] };

const DATE_PHRASES: { phrase: string; label: string }[] = [
  { phrase: "today", label: "Today" },
  { phrase: "yesterday", label: "Yesterday" },
  { phrase: "last 7 days", label: "Last 7 days" },
  { phrase: "last 30 days", label: "Last 30 days" },
];

const TYPE_PHRASES: { key: string; phrase: string; label: string }[] = [
  { key: "image", phrase: "images", label: "Images" },
  { key: "link", phrase: "links", label: "Links" },
  { key: "code", phrase: "code", label: "Code" },
  { key: "email", phrase: "emails", label: "Emails" },
  { key: "address", phrase: "addresses", label: "Addresses" },
  { key: "phone", phrase: "phone numbers", label: "Phone numbers" },
  { key: "file", phrase: "files", label: "Files" },
  { key: "color", phrase: "colors", label: "Colors" },
];

const phrasePattern = (phrase: string) =>
  new RegExp(`(^|\\s)${phrase.replace(/ /g, "\\s+")}(?=\\s|$)`, "i");

export function hasPhrase(query: string, phrase: string): boolean {
  return phrasePattern(phrase).test(query);
}

/** Adds a phrase to the query, or takes it out when it is there. */
export function togglePhrase(query: string, phrase: string): string {
  if (hasPhrase(query, phrase)) {
    return query.replace(phrasePattern(phrase), "$1").replace(/\s+/g, " ").trim();
  }
  const base = query.trim();
  return base === "" ? phrase : `${base} ${phrase}`;
}

const DATE_LABELS: Record<LibraryFilters["date"], string> = {
  any: "",
  today: "Today",
  yesterday: "Yesterday",
  week: "Last 7 days",
  month: "Last 30 days",
};

/** A saved search's first name: the query, else the date, app and device filters, else a default. */
export function savedSearchName(query: string, filters: LibraryFilters): string {
  if (query.trim() !== "") return query.trim();
  const parts = [DATE_LABELS[filters.date], filters.app, filters.device].filter((p) => p !== "");
  return parts.length > 0 ? parts.join(" · ") : "Saved search";
}

const DATE_IN_QUERY =
  /(^|\s)(today|yesterday|last\s+(7|30)\s+days|this\s+week|last\s+week)(?=\s|$)/i;

function download(name: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = name;
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1_000);
}

function pickFile(accept: string): Promise<File | null> {
  return new Promise((done) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.addEventListener("change", () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    input.click();
  });
}

// A card's own check box is not a place to type: keys on it still act on the card.
const typing = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.isContentEditable ||
    /^(TEXTAREA|SELECT)$/.test(target.tagName) ||
    (target instanceof HTMLInputElement && !/^(checkbox|radio)$/.test(target.type)));

export function LibraryView(props: LibraryViewProps) {
  const { view, filters, actions, services } = props;
  const collectionName = useCallback(
    (id: string) => props.collections.find((c) => c.id === id)?.name,
    [props.collections],
  );
  const title = viewTitle(view, { collectionName });
  const key = viewKey(view);
  const trimmed = props.query.trim();
  const [debounced, setDebounced] = useState(trimmed);
  const [page, setPage] = useState(1);
  const [results, setResults] = useState<readonly ClipCard[] | null>(null);
  const [resultsMore, setResultsMore] = useState(false);
  const [searchedFor, setSearchedFor] = useState<string | null>(null);
  const [searchFailed, setSearchFailed] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [lastToggled, setLastToggled] = useState<string | null>(null);
  const [focusIndex, setFocusIndex] = useState(0);
  const menu = useContextMenu();
  const [privacy, setPrivacy] = useState<Privacy | null>(null);
  const [expiryFor, setExpiryFor] = useState<string[] | null>(null);
  const [aiCards, setAiCards] = useState<readonly ClipCard[] | null>(null);
  const [exporting, setExporting] = useState(false);
  const [groupsOpen, setGroupsOpen] = useState(false);
  const [folderChoice, setSnippetFolder] = useState<string | null>(null);
  const folders = useMemo(() => snippetFolders(props.storeCards), [props.storeCards]);
  // A folder that went away with its last snippet no longer narrows the view.
  const snippetFolder =
    folderChoice !== null && folders.includes(folderChoice) ? folderChoice : null;
  const [naming, setNaming] = useState<string | null>(null);
  const [enteringKey, setEnteringKey] = useState<string | null>(key);
  const [arriving, setArriving] = useState<ReadonlySet<string>>(new Set());
  const grid = useRef<GridHandle>(null);
  const searchToken = useRef(0);
  const pageRequested = useRef(false);

  useEffect(() => {
    const timer = setTimeout(() => setDebounced(trimmed), QUERY_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [trimmed]);

  // A new query or view: page 1, no selection.
  useEffect(() => {
    setPage(1);
    setSelected(new Set());
    setLastToggled(null);
    setFocusIndex(0);
  }, [debounced, key]);

  useEffect(() => {
    setEnteringKey(key);
    const timer = setTimeout(() => setEnteringKey(null), 700);
    return () => clearTimeout(timer);
  }, [key]);

  useEffect(() => {
    const token = ++searchToken.current;
    if (debounced === "") {
      setResults(null);
      setResultsMore(false);
      setSearchFailed(false);
      setSearchedFor("");
      return;
    }
    const scope = searchScope(view);
    const want = searchLimit(page);
    const shownCount = SEARCH_PAGE * page;
    searchUntil(
      (limit) =>
        actions.search(debounced, {
          types: scope.types,
          pinned: scope.pinned,
          collectionId: scope.collectionId,
          limit,
        }),
      want,
      scope.test ?? (view.kind === "smart" ? props.smart?.test : undefined),
    ).then(
      (found) => {
        if (token !== searchToken.current) return;
        pageRequested.current = false;
        setResults(found.slice(0, shownCount));
        setResultsMore(found.length > shownCount);
        setSearchFailed(false);
        setSearchedFor(`${key}\n${debounced}`);
      },
      () => {
        if (token !== searchToken.current) return;
        pageRequested.current = false;
        setResults([]);
        setResultsMore(false);
        setSearchFailed(true);
        setSearchedFor(`${key}\n${debounced}`);
      },
    );
    // The search follows the query, the view, the page and the library; the actions object
    // may be new each render.
  }, [debounced, key, page, props.libraryRevision]);

  const queryActive = trimmed !== "";
  const pending = queryActive && searchedFor !== `${key}\n${trimmed}`;
  const items =
    view.kind === "label" || view.kind === "snippets" || view.kind === "smart"
      ? props.storeCards
      : props.cards;
  const shown = useMemo(
    () =>
      narrowCards({
        view,
        filters,
        results: queryActive ? results : null,
        items,
        pinnedOrder: props.pinnedOrder ?? [],
        queryHasDate: props.planHasTime ?? DATE_IN_QUERY.test(trimmed),
        now: new Date(),
        smart: props.smart,
        snippetFolder,
      }),
    [
      view,
      filters,
      snippetFolder,
      queryActive,
      results,
      items,
      props.pinnedOrder,
      trimmed,
      props.planHasTime,
      props.smart,
    ],
  );
  const canLoadMore = queryActive ? resultsMore : (props.hasMore ?? false);
  const loading = queryActive ? pageRequested.current && !pending : (props.loadingMore ?? false);

  const narrowed = view.kind !== "all" || queryActive || activeFilterCount(filters) > 0;
  // Told only when the figures change: a window that answers with a new callback on every
  // render must not start a loop.
  const onShownCount = useRef(props.onShownCount);
  onShownCount.current = props.onShownCount;
  const shownCount = narrowed ? shown.length : null;
  const moreShown = narrowed && canLoadMore;
  useEffect(() => {
    onShownCount.current?.(shownCount, moreShown);
  }, [shownCount, moreShown]);
  const onSearching = useRef(props.onSearching);
  onSearching.current = props.onSearching;
  useEffect(() => {
    onSearching.current?.(pending);
  }, [pending]);
  // The list is worked out anew on many renders; the window hears of it only when it differs.
  const onShownClips = useRef(props.onShownClips);
  onShownClips.current = props.onShownClips;
  const toldClips = useRef<readonly ClipCard[] | null>(null);
  useEffect(() => {
    const told = toldClips.current;
    if (told?.length === shown.length && told.every((card, at) => card === shown[at])) return;
    toldClips.current = shown;
    onShownClips.current?.(shown);
  }, [shown]);

  // Cards that appear above the first one carry an arriving mark for a moment.
  const firstId = useRef<string | null>(null);
  useEffect(() => {
    const previous = firstId.current;
    firstId.current = shown[0]?.id ?? null;
    if (previous === null || shown[0]?.id === previous) return;
    const at = shown.findIndex((c) => c.id === previous);
    if (at <= 0) return;
    setArriving(new Set(shown.slice(0, at).map((c) => c.id)));
    const timer = setTimeout(() => setArriving(new Set()), ARRIVING_MS);
    return () => clearTimeout(timer);
  }, [shown]);

  const loadMore = useCallback(() => {
    if (queryActive) {
      if (!resultsMore || pageRequested.current || pending) return;
      pageRequested.current = true;
      setPage((p) => p + 1);
    } else if (props.hasMore && !props.loadingMore) {
      void actions.loadMore();
    }
  }, [queryActive, resultsMore, pending, props.hasMore, props.loadingMore, actions]);

  // Selection.
  const selecting = selected.size > 0;
  const selectedCards = useMemo(() => shown.filter((c) => selected.has(c.id)), [shown, selected]);
  const allSelected = shown.length > 0 && selectedCards.length === shown.length;
  const clearSelection = () => {
    setSelected(new Set());
    setLastToggled(null);
  };
  const toggle = (card: ClipCard, range: boolean) => {
    setSelected((current) => {
      const next = new Set(current);
      const from = lastToggled ? shown.findIndex((c) => c.id === lastToggled) : -1;
      const to = shown.findIndex((c) => c.id === card.id);
      if (range && from >= 0 && to >= 0) {
        const [a, b] = from < to ? [from, to] : [to, from];
        for (const c of shown.slice(a, b + 1)) next.add(c.id);
      } else if (next.has(card.id)) next.delete(card.id);
      else next.add(card.id);
      return next;
    });
    setLastToggled(card.id);
  };
  const selectAll = () => setSelected(allSelected ? new Set() : new Set(shown.map((c) => c.id)));

  const undoable = async (work: Promise<UndoableResult>, clear = true) => {
    try {
      services.pushUndo(await work);
      if (clear) clearSelection();
    } catch (error) {
      services.toast(failureText(error, "That didn’t work"));
    }
  };

  const remove = (card: ClipCard) => {
    const ids = selected.has(card.id) ? selectedCards.map((c) => c.id) : [card.id];
    if (selected.has(card.id)) clearSelection();
    void actions.remove(ids);
  };

  const copyMany = async (cards: readonly ClipCard[]) => {
    try {
      await services.writeClipboard(await services.plaintextOfMany(cards.map((c) => c.id)));
      services.toast("Copied");
    } catch (error) {
      services.toast(failureText(error, "Could not copy"));
    }
  };

  const saveMany = async (cards: readonly ClipCard[]) => {
    try {
      const text = await services.plaintextOfMany(cards.map((c) => c.id));
      (services.download ?? download)(exportFileName(title, new Date()), text, "text/plain");
    } catch (error) {
      services.toast(failureText(error, "Could not save those clips"));
    }
  };

  const exportSnippets = async () => {
    try {
      const entries = await services.snippetsForExport();
      if (entries.length === 0) {
        services.toast("There are no snippets to export.");
        return;
      }
      const codec = services.snippetFiles ?? jsonSnippetFiles;
      (services.download ?? download)(
        `tarno-snippets-${isoDate(new Date())}.json`,
        codec.serialize(entries),
        "application/json",
      );
      services.toast(snippetExportMessage(entries.length));
    } catch {
      services.toast("Could not export the snippet library. Please try again.");
    }
  };

  const importSnippets = async () => {
    const file = await pickFile("application/json,.json");
    if (!file) return;
    try {
      const codec = services.snippetFiles ?? jsonSnippetFiles;
      const { entries, problems } = codec.parse(await file.text());
      const imported = entries.length > 0 ? await services.importSnippets(entries) : 0;
      services.toast(snippetImportMessage(imported, problems));
    } catch (error) {
      services.toast(failureText(error, "That file couldn't be imported."));
    }
  };

  const openCard = (card: ClipCard) => actions.open(props.openClipId === card.id ? null : card);

  const onCardClick = (card: ClipCard, index: number, event: MouseEvent) => {
    setFocusIndex(index);
    if (selecting) toggle(card, event.shiftKey);
    else openCard(card);
  };
  const onCardDoubleClick = (card: ClipCard) => {
    if (selecting) actions.open(card);
    else actions.paste(card, false);
  };

  const dragged = useRef<string[]>([]);
  const [dragTexts] = useState(() => new CardDragTexts((card) => services.dragFlavours(card)));
  const prepareDrag = useCallback((card: ClipCard) => dragTexts.warm(card), [dragTexts]);
  const onDragStart = (card: ClipCard, event: DragEvent<HTMLElement>) => {
    const native = !card.concealed && platform.clipboard.dragOut(card);
    if (native) {
      event.preventDefault();
      native.catch((error: unknown) => {
        logWarn("library.file-drag.failed", { clipId: card.id }, error);
        services.toast(failureText(error, DRAG_OUT_FAILED));
      });
      return;
    }
    if (!startCardDrag(card, event, dragTexts, services.toast)) return;
    dragged.current = selected.has(card.id) ? [...selected] : [card.id];
    event.dataTransfer.setData("application/x-tarno-clips", JSON.stringify(dragged.current));
    actions.dragOut?.(card, event);
  };

  // In the Pinned view a card dropped on another takes its place.
  const dropOnPinned = (target: ClipCard, event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    const [id] = dragged.current;
    if (dragged.current.length !== 1 || !id || id === target.id) return;
    const order = shown.map((c) => c.id).filter((c) => c !== id);
    order.splice(order.indexOf(target.id), 0, id);
    actions.setPinnedOrder?.(order);
  };

  const cardMenu = (card: ClipCard, event: Parameters<ContextMenu["open"]>[0]) => {
    const link = webAddressOf(card);
    const isSelected = selected.has(card.id);
    const entries: MenuEntry[] = [
      { label: "Open", onSelect: () => actions.open(card) },
      ...(link && card.kind === "link"
        ? [{ label: "Open link in browser", onSelect: () => actions.openLink(link) }]
        : []),
      { kind: "separator" },
      {
        label: isSelected ? "Deselect" : "Select",
        onSelect: () => toggle(card, false),
      },
      { kind: "separator" },
      { label: "Copy", onSelect: () => actions.copy(card) },
      ...(card.concealed
        ? []
        : [{ label: "Copy as plain text", onSelect: () => actions.copyPlain(card) }]),
      { label: "Paste", onSelect: () => actions.paste(card, false) },
      ...(card.concealed
        ? []
        : [{ label: "Paste as plain text", onSelect: () => actions.paste(card, true) }]),
      { kind: "separator" },
      { label: card.pinned ? "Unpin" : "Pin", onSelect: () => actions.pin(card) },
      {
        label: card.concealed ? "Stop concealing" : "Conceal as secret",
        onSelect: () =>
          setPrivacy({ change: card.concealed ? "reveal" : "conceal", ids: [card.id] }),
      },
      ...(card.kind === "image"
        ? []
        : [{ label: "Add to stack", onSelect: () => actions.addToStack([card]) }]),
      {
        kind: "submenu",
        label: "Add to collection",
        items: collectionMenuEntries(cardCollectionChoices(props.collections, card), (c) =>
          actions.setCollection([card.id], c.id, c.member),
        ),
      },
      ...(card.concealed || !actions.duplicate
        ? []
        : [{ label: "Duplicate", onSelect: () => actions.duplicate?.(card) }]),
      { kind: "separator" },
      { label: "Delete", danger: true, onSelect: () => remove(card) },
    ];
    menu.open(event, entries, { label: `Actions for ${cardTitle(card)}` });
  };

  // Keys on a focused card.
  const moveFocus = (index: number) => {
    if (shown.length === 0) return;
    const next = Math.max(0, Math.min(shown.length - 1, index));
    setFocusIndex(next);
    grid.current?.focusCard(next);
    if (props.openClipId && !selecting) actions.open(shown[next]!);
  };

  const onGridKey = (event: KeyboardEvent<HTMLElement>) => {
    const target = event.target as HTMLElement;
    const el = target.closest<HTMLElement>(".library-card");
    if (!el || typing(event.target)) return;
    const index = Number(el.dataset.index);
    const card = shown[index];
    if (!card) return;
    const columns = grid.current?.columns() ?? 1;
    const mod = event.ctrlKey || event.metaKey;
    const plainKey = !mod && !event.altKey;
    let handled = true;
    switch (event.key) {
      case "ArrowRight":
        moveFocus(index + 1);
        break;
      case "ArrowLeft":
        moveFocus(index - 1);
        break;
      case "ArrowDown":
      case "ArrowUp": {
        const step = event.key === "ArrowDown" ? 1 : -1;
        if (event.altKey) {
          if (view.kind === "pinned") {
            const order = movePinned(shown, card.id, step);
            if (order) {
              actions.setPinnedOrder?.(order);
              setFocusIndex(index + step);
              grid.current?.focusCard(index + step);
            }
          }
          break;
        }
        moveFocus(index + step * columns);
        break;
      }
      case "Home":
        moveFocus(0);
        break;
      case "End":
        moveFocus(shown.length - 1);
        break;
      case "PageDown":
      case "PageUp": {
        const step = (grid.current?.visibleRows() ?? 1) * columns;
        moveFocus(index + (event.key === "PageDown" ? step : -step));
        break;
      }
      case "Enter":
        if (selecting) actions.open(card);
        else if ((event.altKey || mod) && !card.concealed) actions.paste(card, true);
        else if (!event.altKey && !mod) actions.paste(card, false);
        break;
      case "Delete":
      case "Backspace":
        remove(card);
        break;
      default:
        if (mod && event.key.toLowerCase() === "o") {
          const link = webAddressOf(card);
          if (link) actions.openLink(link);
        } else if (mod && event.key.toLowerCase() === "a") {
          selectAll();
        } else if (plainKey && !event.shiftKey && event.key.toLowerCase() === "p") {
          actions.pin(card);
        } else if (plainKey && !event.shiftKey && event.key.toLowerCase() === "s") {
          actions.addToStack([card]);
        } else if (plainKey && !event.shiftKey && event.key.toLowerCase() === "c") {
          actions.copy(card);
        } else if (plainKey && event.key.toLowerCase() === "x") {
          toggle(card, event.shiftKey);
        } else {
          handled = false;
        }
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  // Arrow Down in the search field lands on the first card.
  const shownRef = useRef(shown);
  shownRef.current = shown;
  useEffect(() => {
    const onFocusGrid = () => {
      if (shownRef.current.length === 0) return;
      setFocusIndex(0);
      grid.current?.focusCard(0);
    };
    window.addEventListener(FOCUS_GRID_EVENT, onFocusGrid);
    return () => window.removeEventListener(FOCUS_GRID_EVENT, onFocusGrid);
  }, []);

  // Escape clears the selection when nothing modal is open.
  useEffect(() => {
    if (!selecting) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (document.querySelector('[role="dialog"], [role="menu"], [role="alertdialog"]')) return;
      event.preventDefault();
      setSelected(new Set());
      setLastToggled(null);
    };
    // Before the window's own Escape, which would otherwise close the window.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [selecting]);

  // Chip bar.
  const chooseView = (next: LibraryViewKind) =>
    props.onViewChange(sameView(view, next) ? ALL_VIEW : next);
  const filterCount = activeFilterCount(props.planHasTime ? { ...filters, date: "any" } : filters);
  const setFilters = (patch: Partial<LibraryFilters>) =>
    props.onFiltersChange({ ...filters, ...patch });

  const viewOptions = (at: MenuPoint) => {
    const present = new Set(props.liveTypes.map((t) => (t === "password" ? "secret" : t)));
    const entries: MenuEntry[] = [
      { label: "Date", disabled: true },
      ...DATE_PHRASES.map(({ phrase, label }) => ({
        label,
        checked: hasPhrase(props.query, phrase),
        onSelect: () => props.onQueryChange(togglePhrase(props.query, phrase)),
      })),
    ];
    const types = TYPE_PHRASES.filter((t) => present.has(t.key));
    if (types.length > 0) {
      entries.push(
        { kind: "separator" },
        { label: "Clip type", disabled: true },
        ...types.map(({ phrase, label }) => ({
          label,
          checked: hasPhrase(props.query, phrase),
          onSelect: () => props.onQueryChange(togglePhrase(props.query, phrase)),
        })),
      );
    }
    entries.push(
      { kind: "separator" },
      { label: "Sensitivity", disabled: true },
      ...(
        [
          ["any", "Any"],
          ["yes", "Sensitive"],
          ["no", "Not sensitive"],
        ] as const
      ).map(([value, label]) => ({
        label,
        checked: filters.sensitive === value,
        onSelect: () => setFilters({ sensitive: value }),
      })),
      { kind: "separator" },
      {
        label: "Expiring soon",
        checked: filters.expiring,
        onSelect: () => setFilters({ expiring: !filters.expiring }),
      },
      {
        label: "Unsynced only",
        checked: filters.unsynced,
        onSelect: () => setFilters({ unsynced: !filters.unsynced }),
      },
      {
        label: "Exact match only",
        checked: props.keywordOnly ?? false,
        onSelect: () => actions.setSetting?.("keywordOnlySearch", !(props.keywordOnly ?? false)),
      },
      { kind: "separator" },
      {
        label: "Clear filters",
        disabled: filterCount === 0,
        onSelect: () => props.onFiltersChange(DEFAULT_FILTERS),
      },
    );
    const groups = suggestedGroups(
      shown.map((c) => ({ id: c.id, labels: c.labels ?? [] })),
      props.collections.map((c) => c.name),
    );
    const groupsLabel = services.groupMaker ? suggestedGroupsMenuLabel(groups) : null;
    if (groupsLabel) {
      entries.push(
        { kind: "separator" },
        { label: groupsLabel, onSelect: () => setGroupsOpen(true) },
      );
    }
    if (view.kind === "snippets") {
      entries.push({ kind: "separator" });
      if (folders.length > 0) {
        const folderMenu: MenuEntry[] = [
          {
            label: "All folders",
            checked: snippetFolder === null,
            onSelect: () => setSnippetFolder(null),
          },
          ...folders.map((folder) => ({
            label: folder,
            checked: snippetFolder === folder,
            onSelect: () => setSnippetFolder(folder),
          })),
        ];
        entries.push({ kind: "submenu", label: "Folder", items: folderMenu });
      }
      entries.push(
        { label: "Import snippets…", onSelect: () => void importSnippets() },
        { label: "Export snippets…", onSelect: () => void exportSnippets() },
      );
    }
    if (view.kind === "collection") {
      const open = shown.filter((c) => !c.concealed);
      entries.push({ kind: "separator" });
      if (open.length > 0) {
        entries.push({ label: "Summarize collection", onSelect: () => setAiCards(open) });
      }
      entries.push({ label: "Add collection to stack", onSelect: () => actions.addToStack(shown) });
    }
    if (
      (view.kind === "collection" || view.kind === "label" || view.kind === "snippets") &&
      shown.length > 0
    ) {
      entries.push(
        { kind: "separator" },
        { label: exporting ? "Exporting…" : "Export…", disabled: true },
        {
          label: shown.length === 1 ? "Copy the 1 clip" : `Copy all ${shown.length} clips`,
          onSelect: () => {
            setExporting(true);
            void copyMany(shown).finally(() => setExporting(false));
          },
        },
        {
          label: "Save as text file…",
          onSelect: () => {
            setExporting(true);
            void saveMany(shown).finally(() => setExporting(false));
          },
        },
      );
    }
    menu.openAt(at, entries, { label: "View options" });
  };

  const onChipWheel = (event: WheelEvent<HTMLDivElement>) => {
    if (event.deltaY === 0 || Math.abs(event.deltaX) > Math.abs(event.deltaY)) return;
    const bar = event.currentTarget;
    const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? bar.clientWidth : 1;
    bar.scrollLeft += event.deltaY * unit;
  };

  const dropOnCollection = (id: string) => (event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    let ids = dragged.current;
    try {
      const carried = event.dataTransfer.getData("application/x-tarno-clips");
      if (carried) ids = JSON.parse(carried) as string[];
    } catch {
      // The remembered ids stand.
    }
    if (ids.length > 0) actions.setCollection(ids, id, true);
  };

  const typeOrLabelChip =
    view.kind === "type" || view.kind === "label" ? (
      <button
        type="button"
        className="library-chip"
        data-active="true"
        title={`Showing ${title} only`}
        aria-label={`Clear the ${title} filter`}
        onClick={() => props.onViewChange(ALL_VIEW)}
      >
        <Icon name={view.kind === "type" ? "type" : "hash"} size={12} />
        {title}
        <Icon name="x" size={11} />
      </button>
    ) : null;

  const moreCanLoad = canLoadMore;
  const chipBar = (
    <div className="library-chipbar">
      <div className="library-chip-track" onWheel={onChipWheel}>
        {props.queryChips}
        {(
          [
            [{ kind: "all" }, "All", undefined],
            [{ kind: "pinned" }, "Pinned", "#2563eb"],
            [{ kind: "snippets" }, "Snippets", "#0891b2"],
          ] as const
        ).map(([target, label, accent]) => (
          <button
            key={label}
            type="button"
            className="library-chip"
            data-active={sameView(view, target) ? "true" : undefined}
            aria-pressed={sameView(view, target)}
            style={accent ? ({ "--chip-accent": accent } as React.CSSProperties) : undefined}
            onClick={() => chooseView(target)}
          >
            {label}
          </button>
        ))}
        {typeOrLabelChip}
        {props.smartChips}
        {props.collections.map((collection) => (
          <CollectionChip
            key={collection.id}
            collection={collection}
            active={view.kind === "collection" && view.id === collection.id}
            onToggleView={() => chooseView({ kind: "collection", id: collection.id })}
            onRename={(name) => actions.renameCollection?.(collection.id, name)}
            onAction={(action) => actions.collectionAction?.(collection.id, action)}
            onDropClips={dropOnCollection(collection.id)}
          />
        ))}
        {props.savedSearchChips}
      </div>
      <div className="library-chipbar-end">
        {(queryActive || filterCount > 0) && shown.length > 0 && (
          <>
            <Button variant="ghost" onClick={selectAll}>
              {allSelected ? "Clear selection" : selectAllLabel(shown.length, moreCanLoad)}
            </Button>
            <Button variant="ghost" onClick={() => actions.addToStack(shown)}>
              {`Add ${shown.length} to stack`}
            </Button>
            {actions.saveSearch && (
              <Button variant="ghost" onClick={() => setNaming(savedSearchName(trimmed, filters))}>
                Save search
              </Button>
            )}
          </>
        )}
        <Button
          variant="ghost"
          aria-haspopup="menu"
          aria-label={filterCount > 0 ? `View options (${filterCount} active)` : "View options"}
          onClick={(event) => {
            const box = event.currentTarget.getBoundingClientRect();
            viewOptions({ x: Math.max(8, box.right - 220), y: box.bottom + 4 });
          }}
        >
          View options
          {filterCount > 0 && <span className="library-filter-count">{filterCount}</span>}
        </Button>
      </div>
    </div>
  );

  // Selection bar.
  const everyPinned = selectedCards.length > 0 && selectedCards.every((c) => c.pinned);
  const everyConcealed = selectedCards.length > 0 && selectedCards.every((c) => c.concealed);
  const selectionBar = selecting ? (
    <div
      className="library-bulk-bar"
      role="toolbar"
      aria-label={`${selected.size} ${plural(selected.size, "clip")} selected`}
    >
      <strong>{`${selected.size} selected`}</strong>
      {!allSelected && (
        <Button variant="ghost" onClick={selectAll}>
          {selectAllLabel(shown.length, moreCanLoad)}
        </Button>
      )}
      <Button variant="ghost" onClick={clearSelection}>
        Clear
      </Button>
      <span className="library-bulk-gap" />
      <Button
        onClick={() => {
          actions.addToStack(selectedCards);
          clearSelection();
        }}
      >
        Add to stack
      </Button>
      <Button
        onClick={() =>
          void undoable(
            services.bulkSetPinned(
              selectedCards.map((c) => c.id),
              !everyPinned,
            ),
          )
        }
      >
        {everyPinned ? "Unpin" : "Pin"}
      </Button>
      <BulkAddToCollection
        collections={props.collections}
        selected={selectedCards}
        onChoose={(id, member) => {
          actions.setCollection(
            selectedCards.map((c) => c.id),
            id,
            member,
          );
          clearSelection();
        }}
      />
      <Button onClick={() => void copyMany(selectedCards)}>
        {`Copy all ${selectedCards.length} ${plural(selectedCards.length, "clip")}`}
      </Button>
      <Button onClick={() => void saveMany(selectedCards)}>Save as text file</Button>
      <Button
        disabled={everyConcealed}
        onClick={() => setAiCards(selectedCards.filter((c) => !c.concealed))}
      >
        Local AI
      </Button>
      <Button
        aria-haspopup="menu"
        onClick={(event) => {
          const box = event.currentTarget.getBoundingClientRect();
          const ids = selectedCards.map((c) => c.id);
          menu.openAt(
            { x: box.left, y: box.bottom + 4 },
            [
              { label: "Set expiry…", onSelect: () => setExpiryFor(ids) },
              { kind: "separator" },
              {
                label: everyConcealed ? "Stop concealing" : "Conceal",
                onSelect: () => setPrivacy({ change: everyConcealed ? "reveal" : "conceal", ids }),
              },
              {
                label: "Keep on this device only",
                onSelect: () => setPrivacy({ change: "keep-local", ids }),
              },
            ],
            { label: "More actions" },
          );
        }}
      >
        More actions
      </Button>
      <Button
        variant="danger"
        onClick={() => {
          const ids = selectedCards.map((c) => c.id);
          clearSelection();
          void actions.remove(ids);
        }}
      >
        Delete
      </Button>
    </div>
  ) : null;

  // What the grid area shows.
  const syncNotice =
    props.syncStatus === "offline" || props.syncStatus === "paused" ? (
      <div className="library-notice" role="status">
        <strong>{props.syncStatus === "offline" ? "You're offline" : "Sync paused"}</strong>
        <span>New clips are saved locally and will sync when you reconnect.</span>
      </div>
    ) : null;

  let notice: ReactNode = null;
  if (queryActive && searchFailed) {
    notice = (
      <div className="library-notice" role="alert">
        <strong>Search index unavailable</strong>
        <span>
          Your clips are still safe. Clear the search or retry after the local index finishes
          recovering.
        </span>
      </div>
    );
  } else if (queryActive && props.indexing) {
    notice = (
      <div className="library-notice" role="status">
        <strong>Search index still building</strong>
        <span>{`Showing exact-word matches for now. Search by meaning covers ${props.indexing.indexed} of ${props.indexing.indexable} clips so far.`}</span>
      </div>
    );
  }

  const onCardToggle = (card: ClipCard, index: number, range: boolean) => {
    setFocusIndex(index);
    toggle(card, range);
  };
  const renderCard = (card: ClipCard, index: number, place?: { top: number; left: number }) => (
    <LibraryCard
      key={card.id}
      card={card}
      index={index}
      place={place}
      query={trimmed}
      open={props.openClipId === card.id}
      focused={index === Math.min(focusIndex, shown.length - 1)}
      selecting={selecting}
      selected={selected.has(card.id)}
      entering={enteringKey === key && index < ENTERING_CARDS}
      arriving={arriving.has(card.id)}
      onClick={onCardClick}
      onDoubleClick={onCardDoubleClick}
      onToggle={onCardToggle}
      onMenu={cardMenu}
      onPin={actions.pin}
      onCopy={actions.copy}
      onOpenLink={actions.openLink}
      onPrefetch={actions.prefetch}
      onFocusCard={setFocusIndex}
      onPrepareDrag={prepareDrag}
      onDragStart={onDragStart}
      onDropOn={view.kind === "pinned" ? dropOnPinned : undefined}
    />
  );

  const pinnedHint =
    view.kind === "pinned" && shown.length >= 2 ? (
      <p className="library-hint">Drag to reorder, or focus a clip and press Alt + ↑ ↓</p>
    ) : null;

  let content: ReactNode;
  if (pending && shown.length === 0) {
    content = (
      <div className="library-pending" role="status">
        <span className="library-spinner" aria-hidden="true" /> Searching…
      </div>
    );
  } else if (shown.length === 0 && !canLoadMore) {
    const state = emptyState({
      view,
      title,
      query: queryActive ? trimmed : "",
      filtersActive: filterCount > 0,
      libraryEmpty: (props.totalCount ?? props.cards.length) === 0,
      capturePaused: props.capturePaused ?? false,
    });
    content = (
      <EmptyState
        state={state}
        onAction={() => {
          if (state.action === "search-all") {
            props.onFiltersChange(DEFAULT_FILTERS);
            props.onViewChange(ALL_VIEW);
            actions.showAll();
          } else if (state.action === "clear-filters") {
            props.onFiltersChange(DEFAULT_FILTERS);
          } else if (state.action === "new-clip") {
            actions.createSnippet();
          }
        }}
        onLink={actions.pairDevice}
      />
    );
  } else {
    content = (
      <LibraryGrid
        ref={grid}
        cards={shown}
        viewKey={`${key}\n${debounced}`}
        renderCard={renderCard}
        canLoadMore={canLoadMore}
        onLoadMore={loadMore}
        onReportVisible={actions.reportVisible}
        onKeyDown={onGridKey}
        footer={
          canLoadMore ? (
            <p className="library-more" role="status">
              {loading ? "Loading more clips" : "More clips load as you scroll"}
            </p>
          ) : null
        }
      />
    );
  }

  return (
    <section className="library-view" aria-label={title} data-view={key} data-query={debounced}>
      {props.showSearchField && (
        <SearchSlot>
          <SearchBox
            value={props.query}
            onChange={props.onQueryChange}
            searching={pending}
            fullTextSearch={props.fullTextSearch ?? false}
            total={props.totalCount ?? null}
          />
        </SearchSlot>
      )}
      {chipBar}
      {syncNotice}
      {notice}
      {pinnedHint}
      <div className="library-body">
        <div className="library-main">{content}</div>
        {aiCards && (
          <LocalAiPanel
            cards={aiCards}
            service={services.languageModel ?? transformModel}
            enabled={props.aiTransformsEnabled ?? false}
            onClose={() => setAiCards(null)}
            onCopy={(text) => void services.writeClipboard(text)}
            onSave={async (text, ids, operation, model) => {
              await services.createGeneratedClip(text, ids, operation, model);
            }}
          />
        )}
        {groupsOpen && services.groupMaker && (
          <div className="library-groups">
            <header className="library-ai-header">
              <strong>Suggested groups</strong>
              <Button variant="ghost" onClick={() => setGroupsOpen(false)}>
                Close
              </Button>
            </header>
            <SuggestedGroupsPanel
              groups={suggestedGroups(
                shown.map((c) => ({ id: c.id, labels: c.labels ?? [] })),
                props.collections.map((c) => c.name),
              )}
              store={services.groupMaker}
            />
          </div>
        )}
        {props.detail}
      </div>
      {selectionBar}
      {menu.menu}
      {privacy && (
        <PrivacyConfirm
          change={privacy.change}
          count={privacy.ids.length}
          onClose={() => setPrivacy(null)}
          onConfirm={() =>
            undoable(
              privacy.change === "keep-local"
                ? services.bulkSetLocalOnly(privacy.ids)
                : services.bulkSetSensitive(privacy.ids, privacy.change === "conceal"),
            )
          }
        />
      )}
      {naming !== null && (
        <Dialog title="Name this search" onClose={() => setNaming(null)} width={380}>
          <form
            className="library-expiry"
            onSubmit={(event) => {
              event.preventDefault();
              const name = naming.trim();
              if (name === "") return;
              actions.saveSearch?.(name, trimmed, filters);
              setNaming(null);
            }}
          >
            <input
              className="tarno-field"
              aria-label="Name this search"
              value={naming}
              onChange={(event) => setNaming(event.target.value)}
            />
            <div className="library-dialog-actions">
              <Button variant="ghost" onClick={() => setNaming(null)}>
                Cancel
              </Button>
              <Button variant="primary" type="submit" disabled={naming.trim() === ""}>
                Save search
              </Button>
            </div>
          </form>
        </Dialog>
      )}
      {expiryFor && (
        <BulkExpiryDialog
          count={expiryFor.length}
          rules={services.expiry ?? defaultExpiryRules}
          otherDevices={props.otherDeviceCount ?? 0}
          onClose={() => setExpiryFor(null)}
          onChoose={(at) => void undoable(services.bulkSetExpiry(expiryFor, at))}
        />
      )}
    </section>
  );
}

export { LIBRARY_TYPES, typeByKey };
