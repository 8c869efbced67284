// The paste strip: a rail of recent clips with type filters and a search field, pasting the chosen
// clip into the application that was in front when the strip was summoned. Passive until the
// native side hands it the keyboard; everything resets when the strip is hidden.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type ReactNode,
} from "react";
import type { ClipCard } from "@tarno/core/card";
import { stripPreviewAccelerator } from "@tarno/core/shortcuts";
import { clipTypeColors } from "@tarno/design-tokens";
import { isDesktopHost } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import { platform, type PasteStackProgress } from "../platform/adapter";
import { runHudAction, showHud } from "../platform/hud";
import { logInfo, logWarn } from "../errors/log";
import { formatAccelerator } from "../shell/accelerator";
import { pagePlatform } from "../foundations/detect";
import { defaultHotkeyFor } from "../foundations/hotkeys";
import type { Platform } from "../foundations/platform";
import { useDevices, usePasteStack, usePasteStackIds, useSettings } from "../store/hooks";
import {
  CARD_ESTIMATE_PX,
  CARD_WIDTH_PX,
  LOAD_MORE_THRESHOLD_PX,
  OVERSCAN_CARDS,
  QUERY_DEBOUNCE_MS,
  SEARCH_LIMIT,
  SEARCH_SHOWN,
  STRIP_FILTERS,
  clampIndex,
  digitOf,
  failureMessage,
  filterByKey,
  isSearching,
  pasteFailureOutcome,
  searchedKey,
  shownList,
  stackStatusLine,
} from "./strip/stripModel";
import {
  installStripClipStore,
  installStripPasteSources,
  startedStripRepo,
  stripRepo,
  useStripSource,
  type StripSource,
} from "./strip/stripSource";
import {
  followStripEvents,
  stripHiddenCount,
  stripInteractive,
  subscribeStripEvents,
} from "./strip/stripEvents";
import { CardDragTexts, startCardDrag } from "./cardDrag";
import { QuickPreview } from "./preview/QuickPreview";
import { CardFace, PREFETCH_DELAY_MS } from "./kit/ClipCardView";
import { concealedLabel } from "./kit/cardModel";
import { CodeView } from "./kit/CodeView";
import { EmptyState } from "./kit/EmptyState";
import { syncDisplay } from "../foundations/syncDisplay";
import { displayedSync } from "../feedback/notices";
import { useSyncStatus } from "../store/syncStatus";
import { useContextMenu, type MenuEntry } from "./kit/contextMenu";
import "./strip/strip.css";

installStripPasteSources();
// The settings, stack and devices the strip shows are its own clip store's, which starts only when
// something needs it.
installStripClipStore();

const hideStrip = () => void platform.hotkey.hideStrip().catch(() => undefined);

function keyLabel(accelerator: string, os: Platform): string {
  return formatAccelerator(accelerator, os);
}

interface Pending {
  plain: boolean;
  keepOpen: boolean;
}

export default function PasteStripWindow() {
  followStripEvents();
  const generation = useSyncExternalStore(subscribeStripEvents, stripHiddenCount);
  const interactive = useSyncExternalStore(subscribeStripEvents, stripInteractive);
  return <StripView key={generation} interactive={interactive} />;
}

function StripView({ interactive }: { interactive: boolean }) {
  const os = pagePlatform();
  const source = useStripSource();
  const settings = useSettings();
  const devices = useDevices();
  const stackIds = usePasteStackIds();
  const stackCards = usePasteStack() as readonly ClipCard[];
  const [query, setQuery] = useState("");
  const [debounced, setDebounced] = useState("");
  const [filterKey, setFilterKey] = useState("all");
  const [selected, setSelected] = useState(0);
  const [previewed, setPreviewed] = useState<ClipCard | null>(null);
  const [moreHints, setMoreHints] = useState(false);
  const [results, setResults] = useState<readonly ClipCard[] | null>(null);
  const [running, setRunning] = useState(false);
  const [searched, setSearched] = useState("");
  const [searchFailed, setSearchFailed] = useState(false);
  const [moreThan80, setMoreThan80] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [stack, setStack] = useState<PasteStackProgress | null>(null);
  const menu = useContextMenu();
  const pending = useRef<Pending | null>(null);
  const searchToken = useRef(0);
  const field = useRef<HTMLInputElement>(null);

  const trimmed = query.trim();
  const filter = filterByKey(filterKey);
  const shown = useMemo(
    () => shownList(results, source.clips, filterKey),
    [results, source.clips, filterKey],
  );
  const index = clampIndex(selected, shown.length);
  const current = shown[index];
  const searching = isSearching(trimmed, running, searched, filterKey);
  // Enter waits for the list it pastes from: a search's, or the first list of a fresh page.
  const listPending = searching || (results === null && !source.loaded);

  // Query and filter: back to the first card, no error, and the trimmed query after a pause.
  useEffect(() => {
    setSelected(0);
    setErrorText(null);
  }, [trimmed, filterKey]);
  useEffect(() => {
    pending.current = null;
  }, [filterKey]);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(trimmed), QUERY_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [trimmed]);

  useEffect(() => {
    const token = ++searchToken.current;
    if (debounced === "" && filterKey === "all") {
      setResults(null);
      setRunning(false);
      setSearchFailed(false);
      setMoreThan80(false);
      return;
    }
    if (debounced === "") setResults(null);
    setRunning(true);
    setSearchFailed(false);
    const key = searchedKey(filterKey, debounced);
    const wanted = filterByKey(filterKey);
    source.search(debounced, wanted.types, wanted.kinds, SEARCH_LIMIT).then(
      (found) => {
        if (token !== searchToken.current) return;
        setMoreThan80(found.length > SEARCH_SHOWN);
        setResults(found.slice(0, SEARCH_SHOWN));
        setSearched(key);
        setRunning(false);
      },
      () => {
        if (token !== searchToken.current) return;
        setSearched(key);
        setRunning(false);
        setSearchFailed(true);
        setResults([]);
      },
    );
    // The source object changes with every list update; the search follows query and filter.
  }, [debounced, filterKey]);

  const closePreview = useCallback(() => setPreviewed(null), []);
  const paste = useCallback(
    async (card: ClipCard | undefined, plain = false, keepOpen = false) => {
      if (!card) {
        logWarn("strip.paste.skipped", { reason: "indexed-clip-unavailable" });
        return;
      }
      logInfo("strip.paste.started", {
        clipId: card.id,
        kind: card.kind,
        plainText: plain,
        keepOpen,
      });
      setErrorText(null);
      try {
        const full = source.kind === "native" ? await source.resolve(card) : null;
        const resolved = full ?? card;
        logInfo("strip.paste.resolved", { clipId: card.id, hydrated: resolved !== card });
        await platform.clipboard.paste(resolved, { plainText: plain });
        logInfo("strip.paste.completed", { clipId: card.id });
        if (!keepOpen) hideStrip();
      } catch (error) {
        logWarn("strip.paste.failed", { clipId: card.id }, error);
        const outcome = pasteFailureOutcome(failureMessage(error));
        if (outcome.kind === "ignored") return;
        if (outcome.kind === "error") setErrorText(outcome.errorText);
        showHud({ ...outcome.hud });
      }
    },
    [source],
  );

  const copy = useCallback(
    async (card: ClipCard) => {
      setErrorText(null);
      try {
        const full = source.kind === "native" ? await source.resolve(card) : null;
        await platform.clipboard.copy(full ?? card);
        hideStrip();
      } catch (error) {
        logWarn("strip.copy.failed", { clipId: card.id }, error);
        const message = failureMessage(error);
        if (message !== "Authentication cancelled")
          setErrorText(message || "Couldn’t copy that clip");
      }
    },
    [source],
  );

  const addToStack = useCallback(async (card: ClipCard | undefined) => {
    if (!card) return;
    setErrorText(null);
    try {
      await (await startedStripRepo()).addToStack(card.id);
    } catch (error) {
      setErrorText(failureMessage(error) || "Couldn’t add that to the stack");
    }
  }, []);

  const remove = useCallback(async (card: ClipCard | undefined) => {
    if (!card) return;
    setResults((list) => list?.filter((item) => item.id !== card.id) ?? null);
    try {
      await (await startedStripRepo()).remove([card.id]);
    } catch (error) {
      logWarn("strip.delete.failed", { clipId: card.id }, error);
    }
  }, []);

  const togglePin = useCallback(async (card: ClipCard | undefined) => {
    if (!card) return;
    try {
      await (await startedStripRepo()).togglePin(card.id);
    } catch (error) {
      logWarn("strip.pin.failed", { clipId: card.id }, error);
    }
  }, []);

  // Enter pressed while the list is pending pastes its first card once it has come.
  useEffect(() => {
    if (listPending || pending.current === null) return;
    const { plain, keepOpen } = pending.current;
    pending.current = null;
    if (shown.length > 0) void paste(shown[0], plain, keepOpen);
  }, [listPending, shown, paste]);

  useEffect(
    () =>
      platform.hotkey.onPasteIndex((payload) => {
        const digit = Number(payload);
        logInfo("strip.paste-index.received", { digit, resultCount: shown.length });
        void paste(shown[digit - 1]);
      }),
    [shown, paste],
  );

  useEffect(() => {
    let live = true;
    platform.clipboard.getPasteStackProgress().then(
      (progress) => live && setStack(progress),
      () => undefined,
    );
    const stop = platform.clipboard.onPasteStackProgress((progress) => setStack(progress));
    return () => {
      live = false;
      stop();
    };
  }, []);

  useEffect(() => {
    if (
      interactive &&
      (document.activeElement === null || document.activeElement === document.body)
    ) {
      field.current?.focus({ preventScroll: true });
    }
  }, [interactive]);

  const menuActions: MenuActions = {
    paste: (card) => void paste(card),
    plain: (card) => void paste(card, true),
    keepOpen: (card) => void paste(card, false, true),
    copy: (card) => void copy(card),
    preview: (card) => setPreviewed(card),
    open: (card) => {
      hideStrip();
      runHudAction("open", card.id);
    },
    pin: (card) => void togglePin(card),
    stack: (card) => void addToStack(card),
    remove: (card) => void remove(card),
  };

  // Keyboard: one capture-phase listener on the window, ignored while the menu is open.
  const keyState = useRef({
    shown,
    index,
    searching,
    listPending,
    current,
    menuOpen: menu.isOpen,
    paste,
    remove,
    addToStack,
    togglePin,
    previewed,
  });
  keyState.current = {
    shown,
    index,
    searching,
    listPending,
    current,
    menuOpen: menu.isOpen,
    paste,
    remove,
    addToStack,
    togglePin,
    previewed,
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const s = keyState.current;
      const alt = event.altKey;
      const previewKey =
        alt &&
        (stripPreviewAccelerator(os) === "Alt+P" ? event.code === "KeyP" : event.key === " ");
      // The preview's own key closes it again; the preview passes it on.
      if (s.previewed && previewKey) {
        event.preventDefault();
        setPreviewed(null);
        return;
      }
      // A modal dialog over the strip (a snippet's fill-in) owns its keys: a digit typed into
      // its field must not paste another clip, nor Enter paste again.
      if (document.querySelector('[role="dialog"][aria-modal="true"]')) return;
      // The menu takes its own keys, Escape among them.
      if (s.menuOpen) return;
      const inField = document.activeElement === field.current && field.current !== null;
      const digit = digitOf(event);
      const key = event.key;
      let handled = true;
      if (key === "Escape") {
        hideStrip();
      } else if (key === "ArrowRight" && !inField) {
        setSelected(clampIndex(s.index + 1, s.shown.length));
      } else if (key === "ArrowLeft" && !inField) {
        setSelected(clampIndex(s.index - 1, s.shown.length));
      } else if (key === "Tab") {
        setSelected(clampIndex(s.index + (event.shiftKey ? -1 : 1), s.shown.length));
      } else if (key === "Enter" && s.listPending) {
        pending.current = { plain: alt || event.ctrlKey, keepOpen: event.shiftKey };
      } else if (key === "Enter") {
        void s.paste(s.current, alt || event.ctrlKey, event.shiftKey);
      } else if ((key === " " && !inField && !alt) || previewKey) {
        setPreviewed(s.current ?? null);
      } else if (digit !== null && (alt || !inField)) {
        if (!s.searching) void s.paste(s.shown[digit - 1]);
      } else if (event.code === "KeyS" && (alt || !inField) && !event.ctrlKey) {
        void s.addToStack(s.current);
      } else if (key === "Delete" && (alt || !inField)) {
        void s.remove(s.current);
      } else if (key === "?" && !inField) {
        setMoreHints((on) => !on);
      } else if (event.code === "KeyP" && !inField && !alt) {
        void s.togglePin(s.current);
      } else if (key === "Home" && !inField) {
        setSelected(0);
      } else if (key === "End" && !inField) {
        setSelected(clampIndex(s.shown.length - 1, s.shown.length));
      } else {
        handled = false;
      }
      if (handled) event.preventDefault();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [os]);

  const summonLabel = keyLabel(
    typeof settings.hotkey === "string" && settings.hotkey !== ""
      ? settings.hotkey
      : defaultHotkeyFor(os),
    os,
  );
  const stackActive = stack?.active === true;
  // A running stack names the clip it pastes next; its list is the clip store's.
  useEffect(() => {
    if (stackActive)
      void stripRepo()
        .start()
        .catch(() => undefined);
  }, [stackActive]);
  const repoLoaded = stripRepo().loaded;
  // The main window's status, which it sends when asked; one device reads as local.
  const syncStatus = useSyncStatus();
  const sync = syncDisplay(displayedSync(syncStatus, devices.length));

  return (
    <div
      className="paste-strip-page"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) hideStrip();
      }}
    >
      <div
        className="paste-strip-grab"
        aria-hidden="true"
        onMouseDown={(event) => {
          if (event.button !== 0 || !isDesktopHost()) return;
          event.preventDefault();
          invokeNative("__window_start_drag", {}, NO_PREVIEW, { announce: false }).catch(
            () => undefined,
          );
        }}
      />
      <div
        role="dialog"
        aria-label="Paste strip"
        className="paste-strip"
        data-interactive={interactive ? "true" : "false"}
        data-searched={running ? "" : searched.slice(searched.indexOf("\u0000") + 1)}
        style={{ transform: `scale(${interactive ? 1 : 0.8})` }}
      >
        <header className="paste-strip-header">
          <span className="paste-strip-brand" aria-hidden="true">
            T
          </span>
          <label className="paste-strip-search">
            {searching ? (
              <span className="spinner" role="status" aria-label="Searching" />
            ) : (
              <span className="paste-strip-glyph" aria-hidden="true">
                ⌕
              </span>
            )}
            <input
              ref={field}
              type="text"
              value={query}
              placeholder="Type to search…"
              aria-label="Search clips"
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              onChange={(event) => setQuery(event.target.value)}
            />
          </label>
          <div className="paste-strip-filters" role="toolbar" aria-label="Filters">
            {STRIP_FILTERS.map((entry) => (
              <button
                key={entry.key}
                type="button"
                className="paste-strip-chip"
                aria-pressed={entry.key === filterKey}
                onClick={() => setFilterKey(entry.key)}
              >
                {entry.key !== "all" && (
                  <span
                    className="paste-strip-dot"
                    style={{ background: accentOf(entry.key) }}
                    aria-hidden="true"
                  />
                )}
                {entry.label}
              </button>
            ))}
          </div>
          <span className="paste-strip-spacer" />
          <span className="paste-strip-repeat-hint">repeat {summonLabel} or click to search</span>
          {stackActive && stack && <StackStatus stack={stack} cards={stackCards} />}
        </header>
        {errorText && (
          <p role="alert" className="paste-strip-error">
            {errorText}
          </p>
        )}
        <RailArea
          source={source}
          shown={shown}
          index={index}
          query={trimmed}
          filterLabel={filter.label}
          filterKey={filterKey}
          searching={searching}
          running={running}
          failed={searchFailed}
          onSelect={setSelected}
          onPaste={(card) => void paste(card)}
          onDragNotice={setErrorText}
          onMenu={(card, x, y) => {
            setSelected(shown.indexOf(card));
            // The strip is a low bar along the screen's bottom: the menu rises from the pointer.
            menu.openAt({ x, y }, cardMenuEntries(card, menuActions), {
              above: true,
              label: "Clip actions",
            });
          }}
        />
        <footer className="paste-strip-footer">
          <div className="paste-strip-hints">
            <Hint keys="tab" label="navigate" />
            <Hint keys={keyLabel("Enter", os)} label="paste" />
            <Hint
              keys={`${keyLabel(os === "windows" ? "Shift+Alt" : "Alt", os)} 1-9`}
              label="paste by number"
            />
            <Hint keys={keyLabel(stripPreviewAccelerator(os), os)} label="preview" />
            {moreHints ? (
              <>
                <Hint keys={keyLabel("Shift+Enter", os)} label="paste, keep open" />
                <Hint keys={keyLabel("Alt+Enter", os)} label="paste plain" />
                <Hint keys={keyLabel("Alt+S", os)} label="add to stack" />
                <Hint keys="P" label="pin" />
                <Hint keys="Delete" label="delete" />
              </>
            ) : (
              <Hint keys="?" label="more" />
            )}
          </div>
          <div className="paste-strip-status">
            {moreThan80 && (
              <span className="paste-strip-refine">{SEARCH_SHOWN}+ matches · refine</span>
            )}
            {source.loadingMore && results === null && <span>Loading more…</span>}
            <button
              type="button"
              className="paste-strip-stack-button"
              disabled={!current}
              title={`Add to stack (${keyLabel("Alt+S", os)})`}
              onClick={() => void addToStack(current)}
              style={{
                color: repoLoaded && stackIds.length > 0 ? "var(--stack-accent)" : undefined,
              }}
            >
              + Stack{repoLoaded ? ` ${stackIds.length}` : ""}
            </button>
            {stackActive && stack && (
              <>
                <button type="button" onClick={() => void platform.clipboard.repeatPasteStack()}>
                  Repeat
                </button>
                <button type="button" onClick={() => void platform.clipboard.skipPasteStack()}>
                  Skip
                </button>
                <button
                  type="button"
                  onClick={() => void platform.clipboard.pausePasteStack(!stack.paused)}
                >
                  {stack.paused ? "Resume" : "Pause"}
                </button>
              </>
            )}
            {(repoLoaded || source.kind === "native") && (
              <span className="paste-strip-sync" data-sync-status={syncStatus ?? undefined}>
                <span className="paste-strip-dot" style={{ background: sync.color }} />
                {sync.short}
                {` ${source.clips.length}${source.hasMore ? "+" : ""} recent · ${summonLabel}`}
              </span>
            )}
          </div>
        </footer>
        {previewed && (
          <StripPreview
            card={shown.find((clip) => clip.id === previewed.id) ?? previewed}
            source={source}
            onClose={closePreview}
            onPaste={() => {
              setPreviewed(null);
              void paste(previewed);
            }}
          />
        )}
      </div>
      {menu.menu}
    </div>
  );
}

function accentOf(key: string): string {
  const colors = clipTypeColors as Record<string, { accent: string } | undefined>;
  return colors[key]?.accent ?? "var(--text-faint)";
}

function Hint({ keys, label }: { keys: string; label: string }) {
  return (
    <span className="paste-strip-hint">
      <kbd>{keys}</kbd> {label}
    </span>
  );
}

function StackStatus({ stack, cards }: { stack: PasteStackProgress; cards: readonly ClipCard[] }) {
  const line = stackStatusLine(stack, cards);
  return (
    <span className="paste-strip-stack-status" title={line.tooltip}>
      {line.text}
    </span>
  );
}

function Panel({ kind, title, body }: { kind: string; title: string; body: string }) {
  return (
    <div className="paste-strip-empty" data-empty={kind}>
      <strong>{title}</strong>
      <span>{body}</span>
    </div>
  );
}

interface RailProps {
  source: StripSource;
  shown: readonly ClipCard[];
  index: number;
  query: string;
  filterKey: string;
  filterLabel: string;
  searching: boolean;
  running: boolean;
  failed: boolean;
  onSelect(index: number): void;
  onPaste(card: ClipCard): void;
  /** What a refused drag says; null once a drag has started, which clears it. */
  onDragNotice(message: string | null): void;
  onMenu(card: ClipCard, x: number, y: number): void;
}

function RailArea(props: RailProps): ReactNode {
  const { shown, source, query } = props;
  if (props.failed) {
    return (
      <div className="paste-strip-rail-viewport">
        <Panel
          kind="search-failed"
          title="Search index unavailable"
          body="Your clips are still safe. Clear the search and try again once the local index recovers."
        />
      </div>
    );
  }
  if (shown.length === 0) {
    if (props.searching || props.running || !source.loaded) {
      return <div className="paste-strip-rail-viewport" />;
    }
    const kind =
      query !== "" ? "no-results" : props.filterKey === "all" ? "empty-library" : "empty-type";
    return (
      <div className="paste-strip-rail-viewport">
        <EmptyState kind={kind} query={query} name={props.filterLabel} compact />
      </div>
    );
  }
  return <Rail {...props} />;
}

function Rail({ shown, index, source, query, onSelect, onPaste, onDragNotice, onMenu }: RailProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  const [width, setWidth] = useState(1000);

  useLayoutEffect(() => {
    const element = viewport.current;
    if (!element) return;
    setWidth(element.clientWidth || 1000);
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => setWidth(element.clientWidth || 1000));
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);

  // The selected card scrolls into view.
  useEffect(() => {
    const element = viewport.current;
    if (!element) return;
    const left = index * CARD_ESTIMATE_PX;
    const right = left + CARD_WIDTH_PX;
    if (left < element.scrollLeft) element.scrollLeft = left;
    else if (right > element.scrollLeft + element.clientWidth) {
      element.scrollLeft = right - element.clientWidth;
    }
  }, [index, shown.length]);

  const maybeLoadMore = useCallback(() => {
    const element = viewport.current;
    if (!element || query !== "" || !source.canPage || !source.hasMore || source.loadingMore)
      return;
    if (element.scrollLeft + element.clientWidth >= element.scrollWidth - LOAD_MORE_THRESHOLD_PX) {
      source.loadMore();
    }
  }, [query, source]);

  useEffect(() => maybeLoadMore(), [shown.length, maybeLoadMore]);

  const first = Math.max(0, Math.floor(scroll / CARD_ESTIMATE_PX) - OVERSCAN_CARDS);
  const last = Math.min(
    shown.length,
    Math.ceil((scroll + width) / CARD_ESTIMATE_PX) + OVERSCAN_CARDS,
  );
  const cards: ReactNode[] = [];
  for (let at = first; at < last; at += 1) {
    const card = shown[at]!;
    cards.push(
      <StripCard
        key={card.id}
        card={card}
        position={at}
        total={shown.length}
        selected={at === index}
        query={query}
        onSelect={() => onSelect(at)}
        onPaste={() => onPaste(card)}
        onMenu={(x, y) => onMenu(card, x, y)}
        onPrefetch={() => source.prefetch(card)}
        onResolve={source.kind === "native" ? () => source.resolve(card) : undefined}
        onDragNotice={onDragNotice}
      />,
    );
  }
  return (
    <div
      ref={viewport}
      className="paste-strip-rail-viewport"
      onScroll={(event) => {
        setScroll(event.currentTarget.scrollLeft);
        maybeLoadMore();
      }}
      onWheel={(event) => {
        if (Math.abs(event.deltaY) > Math.abs(event.deltaX)) {
          event.currentTarget.scrollLeft += event.deltaY;
        }
      }}
    >
      <div
        role="listbox"
        aria-label="Clips"
        aria-orientation="horizontal"
        className="paste-strip-rail"
        style={{ width: shown.length * CARD_ESTIMATE_PX - (CARD_ESTIMATE_PX - CARD_WIDTH_PX) }}
      >
        {cards}
      </div>
    </div>
  );
}

interface CardProps {
  card: ClipCard;
  position: number;
  total: number;
  selected: boolean;
  /** The search whose terms the card marks. */
  query: string;
  onSelect(): void;
  onPaste(): void;
  onMenu(x: number, y: number): void;
  onPrefetch(): void;
  /** The whole clip behind the card, for a drag out of a file or an image. */
  onResolve?(): Promise<ClipCard | null>;
  /** What a refused drag says; null once a drag has started, which clears it. */
  onDragNotice(message: string | null): void;
}

const stripDragTexts = new CardDragTexts((card) => platform.clipboard.dragFlavours(card));

function StripCard({
  card,
  position,
  total,
  selected,
  query,
  onSelect,
  onPaste,
  onMenu,
  onPrefetch,
  onResolve,
  onDragNotice,
}: CardProps) {
  const os = pagePlatform();
  // A card the pointer only passes over is not fetched.
  const hover = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(hover.current), []);
  const badge = selected ? keyLabel("Enter", os) : position < 9 ? String(position + 1) : null;
  const style: CSSProperties = { left: position * CARD_ESTIMATE_PX, width: CARD_WIDTH_PX };
  return (
    <div
      role="option"
      aria-selected={selected}
      aria-posinset={position + 1}
      aria-setsize={total}
      aria-label={card.concealed ? concealedLabel(card.sensitiveReason) : card.title}
      tabIndex={-1}
      className="clip-card paste-strip-card"
      data-kind={card.kind}
      data-concealed={card.concealed ? "true" : undefined}
      style={style}
      draggable={!card.concealed}
      onDragStart={(event) => {
        const native = !card.concealed && platform.clipboard.dragOut(card, onResolve);
        if (native) {
          event.preventDefault();
          onDragNotice(null);
          native.catch((error: unknown) =>
            logWarn("strip.file-drag.failed", { clipId: card.id }, error),
          );
        } else if (startCardDrag(card, event, stripDragTexts, onDragNotice)) onDragNotice(null);
      }}
      onClick={onSelect}
      onDoubleClick={onPaste}
      onContextMenu={(event) => {
        event.preventDefault();
        onMenu(event.clientX, event.clientY);
      }}
      onPointerEnter={() => {
        clearTimeout(hover.current);
        hover.current = setTimeout(onPrefetch, PREFETCH_DELAY_MS);
      }}
      onPointerLeave={() => clearTimeout(hover.current)}
      onPointerDown={() => {
        clearTimeout(hover.current);
        onPrefetch();
        stripDragTexts.warm(card);
      }}
      onFocus={onPrefetch}
    >
      <CardFace card={card} hotkey={badge} query={query} />
    </div>
  );
}

function StripPreview({
  card,
  source,
  onClose,
  onPaste,
}: {
  card: ClipCard;
  source: StripSource;
  onClose(): void;
  onPaste(): void;
}) {
  useEffect(() => source.prefetch(card), [card, source]);
  // A secret shows its masked preview; a card of the native list its longer card text until the
  // prefetch brings the body.
  const clip = { ...card, body: card.concealed ? undefined : (card.body ?? card.cardPreview) };
  return (
    <QuickPreview
      clip={clip}
      onClose={onClose}
      onPaste={onPaste}
      renderCode={(code, language, wrap) => (
        <CodeView code={code} language={language} wrap={wrap} lineNumbers />
      )}
    />
  );
}

type Action = (card: ClipCard) => void;
type MenuActions = Record<
  "paste" | "plain" | "keepOpen" | "copy" | "preview" | "open" | "pin" | "stack" | "remove",
  Action
>;

function cardMenuEntries(card: ClipCard, actions: MenuActions): MenuEntry[] {
  const item = (label: string, action: Action, danger = false): MenuEntry => ({
    label,
    danger,
    onSelect: () => action(card),
  });
  const separator: MenuEntry = { kind: "separator" };
  return [
    item("Paste", actions.paste),
    ...(card.concealed ? [] : [item("Paste as plain text", actions.plain)]),
    item("Paste and keep open", actions.keepOpen),
    item("Copy", actions.copy),
    separator,
    item("Preview", actions.preview),
    item("Open in Tarno", actions.open),
    separator,
    item(card.pinned ? "Unpin" : "Pin", actions.pin),
    ...(card.kind === "image" ? [] : [item("Add to stack", actions.stack)]),
    separator,
    item("Delete", actions.remove, true),
  ];
}
