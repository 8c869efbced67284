// The library view as the main window's library slot: the window's props and callbacks on one
// side, the page's clip store, native list and feedback on the other. The filters and the
// collection dialogs live here, since the window keeps only the view and the query.
import { useCallback, useEffect, useMemo, useState, type DragEvent, type ReactNode } from "react";
import type { ClipCard } from "@tarno/core/card";
import type { CollectionSummary } from "@tarno/core/records";
import { isDesktopHost } from "../../bridge";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { useFeedback } from "../../feedback";
import { libraryApi } from "../../library/libraryApi";
import { platform } from "../../platform/adapter";
import { useCollections, useSettings, useStoreCards } from "../../store/hooks";
import { pageClipRepo } from "../../store/pageStore";
import type { ClipRepo } from "../../store/clipRepo";
import type { UndoableResult } from "../../store/mutations";
import type { LibrarySlotProps } from "../main/slots";
import {
  AppearanceDialog,
  CHANGE_FAILED,
  DeleteCollectionDialog,
  DUPLICATE_FAILED,
  LocalOnlyCollectionDialog,
  failureText,
} from "../collections";
import { LibraryView, type LibraryActions, type LibraryServices } from "./LibraryView";
import { useLibrarySearch } from "../search/useLibrarySearch";
import { transformModel } from "../../llm/transformModel";
import { DEFAULT_FILTERS, type LibraryFilters, type LibraryViewKind } from "./model";
import { snippetFileCodec } from "../snippets/snippetFile";

/** The chip menu's choices that ask before they act. */
type CollectionDialog = { kind: "delete" | "local-only" | "appearance"; id: string };

function loadedRepo(): ClipRepo {
  const repo = pageClipRepo();
  if (!repo?.loaded) throw new Error("The library is still opening. Try again in a moment.");
  return repo;
}

const CLIP_TYPES_OF_KIND: Record<string, readonly string[]> = {
  text: ["text"],
  template: ["text"],
  secret: ["password"],
};

/** The clip types present among the cards, as the view options list them. */
function liveTypesOf(...lists: (readonly ClipCard[])[]): string[] {
  const types = new Set<string>();
  for (const list of lists)
    for (const card of list)
      for (const t of CLIP_TYPES_OF_KIND[card.kind] ?? [card.kind]) types.add(t);
  return [...types];
}

/**
 * Runs a membership change and brings the main list along: the main list skips this window's
 * own membership changes, so the collection's count and the affected cards follow here, and so
 * does the undo, which would otherwise leave the list as the change left it.
 */
async function followMembership(
  change: () => Promise<UndoableResult>,
  ids: readonly string[],
  collectionId: string,
  member: boolean,
): Promise<UndoableResult> {
  const result = await change();
  libraryApi.adjustCollectionCount(collectionId, member ? result.changed : -result.changed);
  await libraryApi.refreshMainItems(ids);
  await libraryApi.reloadMainCounts();
  const revert = result.revert;
  if (!revert) return result;
  return { ...result, revert: () => followMembership(revert, ids, collectionId, !member) };
}

/** The views that show clips from the whole library rather than the native list's pages. */
const WHOLE_LIBRARY_VIEWS: ReadonlySet<string> = new Set(["label", "snippets", "smart"]);

/**
 * The store's cards, or, while the store holds only the first ones, every clip the view can
 * show, asked of storage when such a view opens and again after each library change.
 */
function useViewCards(
  storeCards: readonly ClipCard[],
  view: LibraryViewKind,
  revision: number,
): readonly ClipCard[] {
  const repo = pageClipRepo();
  const light = repo?.light === true;
  const wanted = light && WHOLE_LIBRARY_VIEWS.has(view.kind) ? view.kind : null;
  const [listed, setListed] = useState<{ kind: string; cards: readonly ClipCard[] } | null>(null);
  useEffect(() => {
    if (!repo || wanted === null) return;
    let current = true;
    // Snippets are text or code clips whose text makes them one.
    const types = wanted === "snippets" ? ["text", "code"] : undefined;
    repo.libraryCards(types).then(
      (cards) => current && setListed({ kind: wanted, cards }),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [repo, wanted, revision]);
  return wanted !== null && listed?.kind === wanted ? listed.cards : storeCards;
}

export default function LibrarySlot(props: LibrarySlotProps) {
  const feedback = useFeedback();
  const settings = useSettings() as Record<string, unknown>;
  const collections = useCollections() as unknown as readonly CollectionSummary[];
  const loadedCards = useStoreCards();
  const [filters, setFilters] = useState<LibraryFilters>(DEFAULT_FILTERS);
  const [collectionDialog, setCollectionDialog] = useState<CollectionDialog | null>(null);
  const [libraryRevision, setLibraryRevision] = useState(0);
  useEffect(() => libraryApi.onChange(() => setLibraryRevision((n) => n + 1)), []);
  const { callbacks, cards, selectedId } = props;
  const view = props.view as LibraryViewKind;
  const storeCards = useViewCards(loadedCards, view, libraryRevision);
  const searching = useLibrarySearch({
    repo: pageClipRepo(),
    query: props.query,
    onQueryChange: props.onQuery,
    cards: storeCards,
    collections,
    settings,
    smartView: view.kind === "smart" ? view.id : null,
    onSmartView: (id) => props.onView((id ? { kind: "smart", id } : { kind: "all" }) as never),
    onFiltersChange: setFilters,
    toast: (text, options) => feedback.toast(text, options),
    pushUndo: (result) => feedback.pushUndo(result),
    llm: transformModel,
  });

  const undoable = useCallback(
    async (work: (repo: ClipRepo) => Promise<UndoableResult>) => work(loadedRepo()),
    [],
  );

  /** A collection change that asks nothing first: a failure is said as a toast. */
  const changeCollection = useCallback(
    (work: (repo: ClipRepo) => Promise<unknown>, failure: string) =>
      void (async () => {
        try {
          await work(loadedRepo());
        } catch (error) {
          feedback.toast(failureText(error, failure));
        }
      })(),
    [feedback],
  );

  const actions: LibraryActions = useMemo(
    () => ({
      open(card) {
        if (card) callbacks.open(card);
        else {
          const open = cards.find((c) => c.id === selectedId);
          if (open) callbacks.open(open);
        }
      },
      copy: callbacks.copy,
      paste: (card, plain) => (plain ? callbacks.pastePlain(card) : callbacks.paste(card)),
      copyPlain: callbacks.copyPlain,
      pin: (card) => void callbacks.pin(card),
      addToStack(list) {
        for (const card of list) void callbacks.addToStack(card);
      },
      remove: (ids) => callbacks.remove(ids),
      setCollection(ids, collectionId, member) {
        void (async () => {
          try {
            const repo = loadedRepo();
            const change = () => repo.bulkSetCollection(ids, collectionId, member);
            feedback.pushUndo(await followMembership(change, ids, collectionId, member));
          } catch (error) {
            feedback.toast(
              error instanceof Error && error.message ? error.message : "That didn’t work",
            );
          }
        })();
      },
      createSnippet: callbacks.newSnippet,
      showAll: callbacks.showAll,
      pairDevice: callbacks.pairDevice,
      prefetch: (card) => void libraryApi.prefetch(card.id),
      reportVisible: (ids) => void libraryApi.previewMainCards(ids).catch(() => undefined),
      search: searching.search,
      saveSearch: searching.saveSearch,
      loadMore: () => props.loadMore(),
      openLink(url) {
        // The opener accepts only web and mail addresses; the card's address is one already.
        if (isDesktopHost())
          void invokeNative("__opener_open_url", { url }, NO_PREVIEW, { announce: false }).catch(
            () => undefined,
          );
        else window.open(url, "_blank", "noopener");
      },
      dragOut: (card: ClipCard, event: DragEvent<HTMLElement>) => {
        const carried = event.dataTransfer.getData("application/x-tarno-clips");
        callbacks.drag(carried ? (JSON.parse(carried) as string[]) : [card.id]);
      },
      duplicate: (card) => void pageClipRepo()?.duplicateClip(card.id),
      setPinnedOrder: (ids) => void pageClipRepo()?.updateSetting("pinnedOrder", [...ids]),
      renameCollection: (id, name) =>
        changeCollection((repo) => repo.renameCollection(id, name), CHANGE_FAILED),
      collectionAction(id, action) {
        if (action === "duplicate") {
          changeCollection(async (repo) => {
            const copy = await repo.duplicateCollection(id);
            if (copy) props.onView({ kind: "collection", id: copy });
          }, DUPLICATE_FAILED);
        } else if (action === "allow-sync") {
          changeCollection((repo) => repo.setCollectionLocalOnly(id, false), CHANGE_FAILED);
        } else {
          setCollectionDialog({ kind: action, id });
        }
      },
      setSetting: (key, value) => void pageClipRepo()?.updateSetting(key as never, value as never),
    }),
    [
      callbacks,
      cards,
      selectedId,
      feedback,
      props,
      searching.search,
      searching.saveSearch,
      changeCollection,
    ],
  );

  const services: LibraryServices = useMemo(
    () => ({
      bulkSetPinned: (ids, pinned) => undoable((repo) => repo.bulkSetPinned(ids, pinned)),
      bulkSetExpiry: (ids, at) => undoable((repo) => repo.bulkSetExpiry(ids, at)),
      bulkSetSensitive: (ids, on) => undoable((repo) => repo.bulkSetSensitive(ids, on)),
      bulkSetLocalOnly: (ids) => undoable((repo) => repo.bulkSetLocalOnly(ids)),
      plaintextOfMany: (ids) => loadedRepo().plaintextOfMany(ids),
      dragFlavours: (card) => platform.clipboard.dragFlavours(card),
      snippetsForExport: () => loadedRepo().snippetsForExport(),
      importSnippets: (list) => loadedRepo().importSnippets(list),
      snippetFiles: snippetFileCodec,
      createGeneratedClip: (text, ids, operation, model) =>
        loadedRepo().createGeneratedClip(text, ids, operation, model),
      writeClipboard: (text) => platform.clipboard.copyText(text),
      pushUndo: (result) => feedback.pushUndo(result),
      toast: (text) => feedback.toast(text),
      groupMaker: {
        createCollection: (name) => loadedRepo().createCollection(name),
        setClipCollection: (clipId, collectionId, member) =>
          loadedRepo().setClipCollection(clipId, collectionId, member),
      },
    }),
    [feedback, undoable],
  );

  // A dialog closes with its collection, which another window or device may delete meanwhile.
  const asked = collectionDialog
    ? collections.find((c) => c.id === collectionDialog.id)
    : undefined;
  const closeDialog = () => setCollectionDialog(null);
  let dialog: ReactNode = null;
  if (collectionDialog?.kind === "delete" && asked) {
    dialog = (
      <DeleteCollectionDialog
        name={asked.name}
        count={asked.count}
        onClose={closeDialog}
        onConfirm={async () => {
          await loadedRepo().deleteCollection(asked.id);
          if (view.kind === "collection" && view.id === asked.id) props.onView({ kind: "all" });
        }}
      />
    );
  } else if (collectionDialog?.kind === "local-only" && asked) {
    dialog = (
      <LocalOnlyCollectionDialog
        name={asked.name}
        count={asked.count}
        onClose={closeDialog}
        onConfirm={() => loadedRepo().setCollectionLocalOnly(asked.id, true)}
      />
    );
  } else if (collectionDialog?.kind === "appearance" && asked) {
    dialog = (
      <AppearanceDialog
        name={asked.name}
        icon={asked.icon}
        color={asked.color}
        onClose={closeDialog}
        onSave={(icon, color) => loadedRepo().updateCollectionAppearance(asked.id, icon, color)}
      />
    );
  }

  return (
    <>
      <LibraryView
        cards={cards}
        storeCards={storeCards}
        liveTypes={liveTypesOf(cards, storeCards)}
        view={view}
        onViewChange={props.onView}
        query={props.query}
        onQueryChange={props.onQuery}
        filters={filters}
        onFiltersChange={setFilters}
        openClipId={selectedId}
        syncStatus="local"
        collections={collections}
        hasMore={props.hasMore}
        capturePaused={props.capturePaused}
        fullTextSearch={settings.fullTextSearchEnabled === true}
        keywordOnly={settings.keywordOnlySearch === true}
        pinnedOrder={(settings.pinnedOrder as string[] | undefined) ?? []}
        aiTransformsEnabled={settings.aiTransformsEnabled === true}
        actions={actions}
        services={services}
        onShownCount={props.onShownCount}
        showSearchField={props.searchInView}
        totalCount={props.total}
        onSearching={props.onSearching}
        onShownClips={props.onShownClips}
        queryChips={searching.queryChips}
        smartChips={searching.smartChips}
        savedSearchChips={searching.savedSearchChips}
        smart={searching.smart}
        planHasTime={searching.planHasTime}
        libraryRevision={libraryRevision}
      />
      {dialog}
    </>
  );
}
