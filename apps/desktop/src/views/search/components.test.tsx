// The main window's search pieces in the DOM: the box's keys and events, saving a search, the
// chip menu's moves and rename, and the smart collections' actions and their messages.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { DEFAULT_SAVED_SEARCH_FILTERS, type SavedSearch } from "@tarno/core/saved";
import { deterministicSearchPlan } from "@tarno/core/search";
import {
  FOCUS_GRID_EVENT,
  FOCUS_SEARCH_EVENT,
  PlanChips,
  SaveSearch,
  SavedSearchChips,
  SearchBox,
  proposedSearchName,
  runSmartCollectionAction,
  type SmartActionDeps,
} from "./index";

const NOW = new Date("2026-12-17T12:00:00.000Z");

function Box() {
  const [value, setValue] = useState("");
  return (
    <SearchBox
      value={value}
      onChange={setValue}
      fullTextSearch
      total={12345}
      searching={false}
      locale="en-US"
    />
  );
}

describe("search box", () => {
  it("takes a query from the focus event, clears on Escape and sends Arrow Down to the grid", () => {
    render(<Box />);
    const input = screen.getByRole("searchbox", { name: "Search clips" }) as HTMLInputElement;
    expect(input.placeholder).toBe("Search 12,345 clips, or describe one…");
    act(() => void window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT, { detail: "links" })));
    expect(input.value).toBe("links");
    expect(document.activeElement).toBe(input);
    const grid = vi.fn();
    window.addEventListener(FOCUS_GRID_EVENT, grid);
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown", shiftKey: true });
    expect(grid).toHaveBeenCalledTimes(1);
    const outer = vi.fn();
    document.addEventListener("keydown", outer);
    fireEvent.keyDown(input, { key: "Escape" });
    expect(input.value).toBe("");
    expect(outer).not.toHaveBeenCalled();
    document.removeEventListener("keydown", outer);
    window.removeEventListener(FOCUS_GRID_EVENT, grid);
  });

  it("removes a chip's words from the query", () => {
    const change = vi.fn();
    const query = "Screenshots invoices yesterday";
    render(
      <PlanChips
        query={query}
        plan={deterministicSearchPlan(query, { now: NOW })}
        onQueryChange={change}
      />,
    );
    expect(screen.getByText("matching “invoices”")).toBeDefined();
    fireEvent.click(screen.getByRole("button", { name: "Remove the Yesterday filter" }));
    expect(change).toHaveBeenCalledWith("Screenshots invoices");
  });
});

function search(id: string, fields: Partial<SavedSearch> = {}): SavedSearch {
  return {
    id,
    name: id,
    query: `q ${id}`,
    filters: DEFAULT_SAVED_SEARCH_FILTERS,
    pinned: false,
    ...fields,
  };
}

describe("saved searches", () => {
  it("proposes a name and saves without the date filter when the query names a time", () => {
    expect(
      proposedSearchName("  ", {
        ...DEFAULT_SAVED_SEARCH_FILTERS,
        date: "week",
        app: "Slack",
        device: "Desk",
      }),
    ).toBe("Last 7 days · Slack · Desk");
    expect(proposedSearchName("", DEFAULT_SAVED_SEARCH_FILTERS)).toBe("Saved search");
    const change = vi.fn();
    const filters = { ...DEFAULT_SAVED_SEARCH_FILTERS, date: "week" as const };
    render(
      <SaveSearch
        query="notes today"
        filters={filters}
        plan={deterministicSearchPlan("notes today", { now: NOW })}
        list={[]}
        onChange={change}
        newId={() => "id-1"}
        now={() => NOW}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Save search/ }));
    const name = screen.getByRole("textbox", { name: "Name this search" }) as HTMLInputElement;
    expect(name.value).toBe("notes today");
    fireEvent.change(name, { target: { value: "   " } });
    fireEvent.submit(name.form!);
    expect(change).not.toHaveBeenCalled();
    fireEvent.change(name, { target: { value: " Today's notes " } });
    fireEvent.submit(name.form!);
    expect(change).toHaveBeenCalledWith([
      expect.objectContaining({
        id: "id-1",
        name: "Today's notes",
        query: "notes today",
        filters: { ...filters, date: "any" },
        order: 0,
      }),
    ]);
  });

  it("moves through the menu within the group and renames", () => {
    let list = [
      search("p", { pinned: true, order: 0 }),
      search("a", { order: 1 }),
      search("b", { order: 2 }),
    ];
    const change = vi.fn((next: SavedSearch[]) => void (list = next));
    const { rerender } = render(
      <SavedSearchChips list={list} onChange={change} onApply={() => {}} />,
    );
    fireEvent.contextMenu(screen.getByTitle("q b. Right-click to rename, pin, reorder or delete"));
    const left = screen.getByRole("menuitem", { name: "Move left" });
    fireEvent.click(left);
    expect(list.map((s) => s.id)).toEqual(["p", "b", "a"]);
    rerender(<SavedSearchChips list={list} onChange={change} onApply={() => {}} />);
    fireEvent.contextMenu(screen.getByTitle("q p. Right-click to rename, pin, reorder or delete"));
    expect(screen.getByRole("menuitem", { name: "Move left" }).getAttribute("aria-disabled")).toBe(
      "true",
    );
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename…" }));
    const name = screen.getByRole("textbox", { name: "Rename saved search" });
    fireEvent.change(name, { target: { value: "Pinned one" } });
    fireEvent.submit((name as HTMLInputElement).form!);
    expect(list[0]!.name).toBe("Pinned one");
  });
});

function actionDeps(
  overrides: Partial<SmartActionDeps> = {},
): SmartActionDeps & { notes: unknown[] } {
  const notes: unknown[] = [];
  return {
    notes,
    activeId: "app:slack.exe",
    showAll: vi.fn(),
    removeClips: vi.fn(async () => {}),
    installedApps: async () => [{ name: "Slack", identifier: "SLACK.EXE" }],
    addIgnoreRule: vi.fn(async () => {}),
    notify: (message, options) => void notes.push(options ? [message, options] : message),
    ...overrides,
  };
}

describe("smart collection actions", () => {
  const collection = { id: "app:slack.exe", label: "Slack" };
  const action = (id: "delete-all" | "ignore-app", sourceApp = "slack.exe") => ({
    id,
    label: "",
    disabled: false,
    destructive: id === "delete-all",
    clipIds: ["1", "2"],
    sourceApp,
  });

  it("deletes the members and returns the view to All", async () => {
    const deps = actionDeps();
    await runSmartCollectionAction(collection, action("delete-all"), deps);
    expect(deps.showAll).toHaveBeenCalled();
    expect(deps.removeClips).toHaveBeenCalledWith(["1", "2"]);
  });

  it.each([
    ["slack.exe", "SLACK.EXE", "New clips from Slack won’t be saved"],
    ["Slack", "SLACK.EXE", "New clips from Slack won’t be saved"],
    [
      "zed",
      "zed",
      [
        "Added an ignore rule for Slack. Tarno couldn’t confirm its app identifier. If clips keep arriving, pick the app in the ignore list under Settings › Capture.",
        { durationMs: 6000 },
      ],
    ],
  ])("ignores %s by %s", async (sourceApp, match, note) => {
    const deps = actionDeps();
    await runSmartCollectionAction(collection, action("ignore-app", sourceApp), deps);
    expect(deps.addIgnoreRule).toHaveBeenCalledWith({
      kind: "app",
      match,
      label: "Slack",
      action: "ignore",
    });
    expect(deps.notes).toEqual([note]);
  });

  it("reports a failed rule", async () => {
    const deps = actionDeps({
      addIgnoreRule: async () => {
        throw new Error("");
      },
    });
    await runSmartCollectionAction(collection, action("ignore-app"), deps);
    expect(deps.notes).toEqual([["Could not add that rule", { tone: "error" }]]);
  });
});
