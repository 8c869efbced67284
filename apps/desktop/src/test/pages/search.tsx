// A page for the Chromium tests of the main window's search pieces: the box in its slot, the plan
// chips, banners, Save search, saved-search chips and smart-collection chips over a small
// library searched in memory, wired as the library view wires them.
import "../../styles/app.css";
import { useMemo, useState } from "react";
import type { ClipCard } from "@tarno/core/card";
import {
  DEFAULT_SAVED_SEARCH_FILTERS,
  type SavedSearch,
  type SavedSearchFilters,
  listSmartCollections,
  smartCollectionActions,
} from "@tarno/core/saved";
import { inPlanWindow } from "@tarno/core/search";
import { renderSurface } from "../../shell/renderSurface";
import {
  LoadMoreMarker,
  PlanChips,
  SaveSearch,
  SavedSearchChips,
  SearchBanners,
  SearchBox,
  SearchSlot,
  SmartCollectionChips,
  useSearchFlow,
  type ViewSearchOptions,
} from "../../views/search";

const now = Date.now();
const hour = 3_600_000;
// Clips of the last day land within today's elapsed time, so a run just after midnight still
// finds them under the Today filter.
const midnight = new Date(now).setHours(0, 0, 0, 0);
const createdAt = (hoursAgo: number) =>
  new Date(hoursAgo < 24 ? now - (hoursAgo / 24) * (now - midnight) : now - hoursAgo * hour);
const cards = [
  ["1", "image", "Screenshot of the invoice", "Firefox", 2],
  ["2", "link", "https://example.com/a", "Firefox", 30],
  ["3", "text", "Invoice 2041 for December", "Mail", 26],
  ["4", "text", "hello", "Terminal", 1],
  ["5", "image", "Holiday photo", "Photos", 50],
  ["6", "code", "const plan = parse(query)", "Code.exe", 3],
  ["7", "text", "Meeting notes", "Firefox", 5],
].map(
  ([id, kind, title, sourceApp, hoursAgo]) =>
    ({
      id,
      kind,
      title,
      preview: title,
      sourceApp,
      deviceName: "Tarno linux",
      createdAt: createdAt(Number(hoursAgo)).toISOString(),
      collectionIds: [],
      pasteCount: id === "2" ? 3 : 0,
      lastPastedAt: id === "2" ? new Date(now - hour).toISOString() : undefined,
      concealed: false,
    }) as unknown as ClipCard,
);

const typeOfKind: Record<string, string> = {
  image: "image",
  link: "link",
  code: "code",
  text: "text",
};

async function searchInMemory(text: string, options: ViewSearchOptions): Promise<ClipCard[]> {
  const plan = options.plan;
  const words = (plan?.text ?? text).toLowerCase().split(/\s+/).filter(Boolean);
  return cards
    .filter((card) => !plan?.types || plan.types.includes(typeOfKind[card.kind] as never))
    .filter((card) => !plan || inPlanWindow(card.createdAt, plan))
    .filter((card) => words.every((word) => card.title.toLowerCase().includes(word)))
    .slice(0, options.limit);
}

const log: string[] = [];
(window as unknown as { searchLog: string[] }).searchLog = log;

function Toolbar() {
  const [query, setQuery] = useState("");
  const [filters, setFilters] = useState<SavedSearchFilters>(DEFAULT_SAVED_SEARCH_FILTERS);
  const [saved, setSaved] = useState<SavedSearch[]>([
    {
      id: "s1",
      name: "Invoices",
      query: "invoice",
      filters: DEFAULT_SAVED_SEARCH_FILTERS,
      pinned: true,
      order: 0,
    },
    {
      id: "s2",
      name: "Yesterday's pictures",
      query: "images yesterday",
      filters: DEFAULT_SAVED_SEARCH_FILTERS,
      pinned: false,
      order: 1,
    },
  ]);
  const [view, setView] = useState("all");
  const [hidden, setHidden] = useState<string[]>([]);
  const smart = useMemo(
    () =>
      listSmartCollections(
        cards.map((c) => ({ ...c, sensitive: c.concealed })),
        { now, hidden },
      ),
    [hidden],
  );
  const flow = useSearchFlow({
    query,
    view: { key: view },
    cards,
    collections: [],
    search: searchInMemory,
  });
  const shown = flow.results ?? cards;
  return (
    <main style={{ padding: 16, display: "grid", gap: 10 }}>
      <header style={{ display: "flex", alignItems: "center" }}>
        <strong>Tarno</strong>
        <SearchSlot>
          <SearchBox
            value={query}
            onChange={setQuery}
            fullTextSearch
            total={cards.length}
            searching={flow.searching}
          />
        </SearchSlot>
      </header>
      <div style={{ display: "flex", gap: 6, flexWrap: "wrap", alignItems: "center" }}>
        <SmartCollectionChips
          collections={smart}
          activeId={view.startsWith("smart:") ? view.slice(6) : null}
          onToggleView={(id) => setView(view === `smart:${id}` ? "all" : `smart:${id}`)}
          actionsFor={(c) =>
            smartCollectionActions(c, { clips: cards, ignoreRules: [] }, { canIgnoreApps: true })
          }
          onAction={(c, action) => log.push(`${action.id} ${c.id}`)}
          onHide={(id) => setHidden([...hidden, id])}
        />
        <SavedSearchChips
          list={saved}
          onChange={setSaved}
          onApply={(applied) => {
            setQuery(applied.query);
            setFilters(applied.filters);
          }}
        />
        <SaveSearch
          query={query}
          filters={filters}
          plan={flow.plan}
          list={saved}
          onChange={setSaved}
        />
      </div>
      <PlanChips query={query} plan={flow.plan} onQueryChange={setQuery} />
      <SearchBanners
        query={flow.query}
        failed={flow.failed}
        index={{ state: "indexing", indexed: 1204, indexable: 15000 }}
      />
      <ul aria-label="Results" style={{ margin: 0 }}>
        {shown.map((card) => (
          <li key={card.id}>{card.title}</li>
        ))}
      </ul>
      <LoadMoreMarker hasMore={flow.hasMore} busy={flow.loading} onLoadMore={flow.loadMore} />
    </main>
  );
}

renderSurface(Toolbar, "main");
