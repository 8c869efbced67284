// A page for the Chromium tests of the library view, hosting it as the main window will: the view,
// query, filters and open clip live here, and removals become undo entries listed on the page.
// ?source=bridge (default) reads the native list and searches through the core (the tests install
// a fake one); ?source=memory&count=N&chars=C draws N generated cards of C characters.
// Other parameters: view=all|pinned|snippets|collection|type:<key>, ai=on,
// llm=ready|needs-download, sync=<status>,
// paused=1, query=<text>, folders=1 (every third generated card from the second is a snippet, in
// the folder "Work" or "Home" by turns).
import "../../styles/app.css";
import { useCallback, useMemo, useState } from "react";
import type { ClipCard } from "@tarno/core/card";
import type { CollectionSummary } from "@tarno/core/records";
import { renderSurface } from "../../shell/renderSurface";
import { libraryApi } from "../../library/libraryApi";
import { platform } from "../../platform/adapter";
import { useLibraryView } from "../../library/useLibraryView";
import { trashLabel, type UndoableResult } from "../../store/mutations";
import {
  ClipDetailPanel,
  DEFAULT_FILTERS,
  LibraryView,
  type LanguageModelService,
  type LibraryActions,
  type LibraryFilters,
  type LibraryServices,
  type LibraryViewKind,
} from "../../views/library";

const params = new URLSearchParams(location.search);
const source = params.get("source") ?? "bridge";

function initialView(): LibraryViewKind {
  const v = params.get("view") ?? "all";
  if (v === "pinned" || v === "snippets" || v === "all") return { kind: v };
  if (v === "collection") return { kind: "collection", id: "work" };
  if (v.startsWith("type:")) return { kind: "type", type: v.slice(5) };
  return { kind: "all" };
}

const collections: CollectionSummary[] = [
  {
    id: "work",
    name: "Work",
    icon: "\u{1F4BC}",
    color: "#2563eb",
    order: 0,
    localOnly: false,
    count: 0,
  },
  {
    id: "ideas",
    name: "Ideas",
    icon: "\u{1F4A1}",
    color: "#d97706",
    order: 1,
    localOnly: false,
    count: 0,
  },
];

interface Log {
  calls: { action: string; args: unknown }[];
  undo: string[];
  toasts: string[];
}
const log: Log = { calls: [], undo: [], toasts: [] };
(window as unknown as { libraryLog: Log }).libraryLog = log;
const record = (action: string, args: unknown = null) => log.calls.push({ action, args });

function generated(count: number, chars: number): ClipCard[] {
  const base = Date.UTC(2026, 11, 17, 2, 0, 0);
  return Array.from({ length: count }, (_, i) => {
    const at = new Date(base - i * 60_000).toISOString();
    const text =
      chars > 0
        ? `${i} `.padEnd(chars, "lorem ipsum ")
        : `Generated clip ${i}: a note about item ${i % 97}`;
    const snippet = params.get("folders") === "1" && i % 3 === 1;
    return {
      id: `gen-${String(i).padStart(6, "0")}`,
      kind: snippet ? "template" : i % 7 === 3 ? "code" : i % 5 === 2 ? "link" : "text",
      ...(snippet ? { snippet: { folder: i % 2 === 1 ? "Work" : "Home" } } : {}),
      source: "linux",
      title: `Clip ${i}`,
      preview: text.slice(0, 120),
      body: text,
      createdAt: at,
      copiedAt: at,
      relativeTime: `${i}m`,
      pinned: i % 11 === 0,
      favorite: false,
      sourceApp: "gedit",
      meta: "",
      charCount: text.length,
      concealed: false,
      ephemeral: false,
      collectionIds: i % 4 === 0 ? ["work"] : [],
    } satisfies ClipCard;
  });
}

const readyModel: LanguageModelService = {
  status: async () => "ready",
  model: async () => "test-model",
  async *transform(text, request) {
    record("transform", { chars: text.length, prompt: request.prompt, id: request.id });
    yield "Summary ";
    yield "[SOURCE gen-000000]";
  },
};

const missingModel: LanguageModelService = {
  status: async () => "needs-download",
  model: async () => null,
  transform: () => {
    throw new Error("The transform model is not installed.");
  },
};

function Host({
  cards,
  hasMore,
  loadingMore,
  loadMore,
  total,
}: {
  cards: readonly ClipCard[];
  hasMore: boolean;
  loadingMore: boolean;
  loadMore: () => void;
  total: number | null;
}) {
  const [view, setView] = useState<LibraryViewKind>(initialView);
  const [query, setQuery] = useState(params.get("query") ?? "");
  const [filters, setFilters] = useState<LibraryFilters>(DEFAULT_FILTERS);
  const [openId, setOpenId] = useState<string | null>(null);
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set());
  const [undo, setUndo] = useState<string[]>([]);
  const [toast, setToast] = useState<string | null>(null);

  const pushUndo = useCallback((result: UndoableResult) => {
    log.undo.push(result.label);
    setUndo((list) => [...list, result.label]);
  }, []);
  const say = useCallback((text: string) => {
    log.toasts.push(text);
    setToast(text);
  }, []);

  const visible = useMemo(() => cards.filter((c) => !removed.has(c.id)), [cards, removed]);
  const openCard = visible.find((c) => c.id === openId) ?? null;

  const actions: LibraryActions = {
    open: (card) => {
      record("open", card?.id ?? null);
      setOpenId(card?.id ?? null);
    },
    copy: (card) => record("copy", card.id),
    paste: (card, plain) => record("paste", { id: card.id, plain }),
    copyPlain: (card) => record("copyPlain", card.id),
    pin: (card) => record("pin", card.id),
    addToStack: (list) =>
      record(
        "addToStack",
        list.map((c) => c.id),
      ),
    async remove(ids) {
      record("remove", [...ids]);
      if (source === "bridge") await libraryApi.mutate({ op: "trash", ids: [...ids] });
      setRemoved((set) => new Set([...set, ...ids]));
      pushUndo({ changed: ids.length, label: trashLabel(ids.length) });
    },
    setCollection: (ids, id, member) => record("setCollection", { ids, id, member }),
    createSnippet: () => record("createSnippet"),
    showAll: () => record("showAll"),
    pairDevice: () => record("pairDevice"),
    prefetch: () => undefined,
    reportVisible: (ids) => record("reportVisible", ids.length),
    async search(text, options) {
      record("search", { text, ...options });
      if (source === "bridge") return libraryApi.search(text, options);
      const words = text.toLowerCase().split(/\s+/);
      return cards
        .filter((c) => words.every((w) => (c.body ?? c.preview).toLowerCase().includes(w)))
        .slice(0, options.limit);
    },
    loadMore: () => loadMore(),
    openLink: (url) => record("openLink", url),
    setPinnedOrder: (ids) => record("setPinnedOrder", ids),
  };

  const services: LibraryServices = {
    bulkSetPinned: async (ids, pinned) => ({
      changed: ids.length,
      label: pinned ? "Pinned" : "Unpinned",
    }),
    bulkSetExpiry: async (ids, at) => {
      record("bulkSetExpiry", { ids, at });
      return { changed: ids.length, label: "Expiry set" };
    },
    bulkSetSensitive: async (ids) => ({ changed: ids.length, label: "Concealed" }),
    bulkSetLocalOnly: async (ids) => ({ changed: ids.length, label: "Kept on this device" }),
    plaintextOfMany: async (ids) => ids.join("\n\n"),
    dragFlavours: (card) => platform.clipboard.dragFlavours(card),
    snippetsForExport: async () => [],
    importSnippets: async (list) => list.length,
    createGeneratedClip: async () => "new",
    writeClipboard: async (text) => record("writeClipboard", text.length),
    pushUndo,
    toast: say,
    languageModel:
      params.get("llm") === "ready"
        ? readyModel
        : params.get("llm") === "needs-download"
          ? missingModel
          : undefined,
  };

  return (
    <div
      className="library-host"
      style={{ height: "100vh", display: "flex", flexDirection: "column" }}
    >
      <LibraryView
        cards={visible}
        storeCards={visible}
        liveTypes={["text", "link", "code"]}
        view={view}
        onViewChange={setView}
        query={query}
        onQueryChange={setQuery}
        filters={filters}
        onFiltersChange={setFilters}
        openClipId={openId}
        syncStatus={params.get("sync") ?? "synced"}
        collections={collections}
        totalCount={total}
        hasMore={hasMore}
        loadingMore={loadingMore}
        capturePaused={params.get("paused") === "1"}
        aiTransformsEnabled={params.get("ai") === "on"}
        otherDeviceCount={2}
        showSearchField
        actions={actions}
        services={services}
        detail={
          openCard ? (
            <ClipDetailPanel
              card={openCard}
              onClose={() => setOpenId(null)}
              onPin={() => record("pin", openCard.id)}
              onAddToStack={() => record("addToStack", [openCard.id])}
              onDelete={() => void actions.remove([openCard.id])}
              onConceal={() => record("conceal", openCard.id)}
              onCopy={() => record("copy", openCard.id)}
              onCopyText={() => record("copyPlain", openCard.id)}
              onSave={() => record("save", openCard.id)}
            />
          ) : null
        }
      />
      <ol id="undo-entries" aria-label="Undo entries">
        {undo.map((label, i) => (
          <li key={i}>{label}</li>
        ))}
      </ol>
      {toast && <p id="toast">{toast}</p>}
    </div>
  );
}

function BridgeHost() {
  const native = useLibraryView("main");
  return (
    <Host
      cards={native.clips}
      hasMore={native.hasMore}
      loadingMore={native.loadingMore}
      loadMore={() => void native.loadMore()}
      total={native.totalCount}
    />
  );
}

const memoryCards = generated(
  Number(params.get("count") ?? "0"),
  Number(params.get("chars") ?? "0"),
);

function MemoryHost() {
  return (
    <Host
      cards={memoryCards}
      hasMore={false}
      loadingMore={false}
      loadMore={() => undefined}
      total={memoryCards.length}
    />
  );
}

renderSurface(source === "memory" ? MemoryHost : BridgeHost, "main");
