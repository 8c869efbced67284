import { describe, expect, it } from "vitest";
import {
  DEFAULT_SAVED_SEARCH_FILTERS,
  IMPORT_NOT_JSON,
  IMPORT_TOO_NEW,
  IMPORT_WRONG_KIND,
  addSavedSearch,
  exportSavedSearches,
  mergeSavedSearches,
  moveSavedSearch,
  newSavedSearch,
  parseSavedSearchExport,
  removeSavedSearch,
  renameSavedSearch,
  savedSearchExportName,
  sortSavedSearches,
  toggleSavedSearchPin,
  type SavedSearch,
} from "./savedSearches";
import {
  deviceLabel,
  inSmartCollection,
  listSmartCollections,
  smartCollectionActions,
  smartCollectionClips,
  smartCollectionKind,
  type SmartDoc,
} from "./smartCollections";
import { appDisplayName, appPlatformOf } from "../shared/appNames";
import type { IgnoreRule } from "../capture/rules";

const NOW = new Date("2026-12-17T12:00:00.000Z");
const DAY = 86_400_000;

function search(id: string, fields: Partial<SavedSearch> = {}): SavedSearch {
  return {
    id,
    name: id,
    query: id,
    filters: DEFAULT_SAVED_SEARCH_FILTERS,
    pinned: false,
    ...fields,
  };
}

const ids = (list: readonly SavedSearch[]) => list.map((s) => s.id);

describe("saved searches", () => {
  it("sorts pinned first, then by place, time and name", () => {
    const list = [
      search("zeta", { order: 1, createdAt: "2026-01-01" }),
      search("alpha", { order: 1, createdAt: "2026-01-01" }),
      search("later", { order: 1, createdAt: "2026-02-01" }),
      search("unplaced", {}),
      search("pin", { pinned: true, order: 9 }),
      search("first", { order: 0, createdAt: "2026-12-01" }),
    ];
    expect(ids(sortSavedSearches(list))).toEqual([
      "pin",
      "first",
      "alpha",
      "zeta",
      "later",
      "unplaced",
    ]);
  });

  it("moves within a search's own group and clamps the place", () => {
    const list = addSavedSearch(
      [
        search("p1", { pinned: true, order: 0 }),
        search("p2", { pinned: true, order: 1 }),
        search("p3", { pinned: true, order: 2 }),
        search("u1", { order: 3 }),
      ],
      search("u2", { order: 4 }),
    );
    const moved = moveSavedSearch(list, "p2", 5);
    expect(ids(moved)).toEqual(["p1", "p3", "p2", "u1", "u2"]);
    expect(moved.map((s) => s.order)).toEqual([0, 1, 2, 3, 4]);
    expect(ids(moveSavedSearch(list, "u2", -3))).toEqual(["p1", "p2", "p3", "u2", "u1"]);
    expect(ids(moveSavedSearch(list, "missing", 0))).toEqual(ids(list));
  });

  it("adds, pins, removes and renames", () => {
    let list = addSavedSearch(
      [],
      newSavedSearch({
        id: "a",
        name: "  Big \n  invoices ",
        query: "invoice",
        filters: DEFAULT_SAVED_SEARCH_FILTERS,
        now: NOW,
      }),
    );
    list = addSavedSearch(
      list,
      newSavedSearch({
        id: "b",
        name: "x".repeat(80),
        query: "",
        filters: DEFAULT_SAVED_SEARCH_FILTERS,
        now: NOW,
      }),
    );
    expect(list.map((s) => [s.name.length, s.createdAt, s.pinned])).toEqual([
      [12, NOW.toISOString(), false],
      [60, NOW.toISOString(), false],
    ]);
    list = toggleSavedSearchPin(list, "b");
    expect(ids(list)).toEqual(["b", "a"]);
    expect(renameSavedSearch(list, "a", "   \t ")).toEqual(list);
    expect(renameSavedSearch(list, "a", " Bills ").find((s) => s.id === "a")!.name).toBe("Bills");
    expect(ids(removeSavedSearch(list, "b"))).toEqual(["a"]);
  });

  it("exports with two-space indentation and reads its own export back", () => {
    const list = [search("a", { pinned: true, order: 0, createdAt: "2026-12-01T00:00:00.000Z" })];
    const text = exportSavedSearches(list, NOW);
    expect(text.split("\n")[1]).toBe('  "kind": "tarno.saved-searches",');
    expect(JSON.parse(text)).toMatchObject({ version: 1, exportedAt: NOW.toISOString() });
    expect(parseSavedSearchExport(text)).toEqual({
      ok: true,
      value: [{ ...list[0], order: undefined }].map(({ order: _o, ...s }) => s),
    });
    expect(savedSearchExportName(NOW)).toBe("tarno-saved-searches-2026-12-17.json");
  });

  it.each([
    ["{oops", IMPORT_NOT_JSON],
    ['{"kind":"tarno.snippets","version":1,"searches":[]}', IMPORT_WRONG_KIND],
    ['{"kind":"tarno.saved-searches","version":1,"searches":{}}', IMPORT_WRONG_KIND],
    ['{"kind":"tarno.saved-searches","version":2,"searches":[]}', IMPORT_TOO_NEW],
    ['{"kind":"tarno.saved-searches","version":"1","searches":[]}', IMPORT_TOO_NEW],
  ])("refuses %s", (text, message) => {
    expect(parseSavedSearchExport(text)).toEqual({ ok: false, error: message });
  });

  it("imports the first 500 entries, skips bad ones and replaces known ids", () => {
    const entries: unknown[] = Array.from({ length: 600 }, (_, i) => ({
      id: `s${i}`,
      name: `Search ${i}`,
      query: `q${i}`,
      filters: { date: "week", app: "Slack" },
    }));
    entries[1] = { id: "s1", name: "Bad date", query: "", filters: { date: "fortnight" } };
    entries[2] = { id: "s2", name: "   ", query: "", filters: {} };
    entries[3] = { id: "", name: "No id", query: "", filters: {} };
    entries[4] = { id: "s4", name: "Bad sensitive", query: "", filters: { sensitive: "maybe" } };
    entries[5] = { id: "known", name: "Replacement", query: "new", filters: {}, pinned: 1 };
    const parsed = parseSavedSearchExport(
      JSON.stringify({ kind: "tarno.saved-searches", version: 1, searches: entries }),
    );
    if (!parsed.ok) throw new Error(parsed.error);
    expect(parsed.value).toHaveLength(496);
    expect(parsed.value[0]!.filters).toEqual({
      ...DEFAULT_SAVED_SEARCH_FILTERS,
      date: "week",
      app: "Slack",
    });
    const merged = mergeSavedSearches(
      [search("known", { name: "Old", query: "old", order: 0 }), search("kept", { order: 1 })],
      parsed.value,
    );
    expect(merged).toHaveLength(497);
    expect(merged[0]).toMatchObject({
      id: "known",
      name: "Replacement",
      query: "new",
      pinned: true,
    });
    expect(merged.find((s) => s.id === "kept")).toBeDefined();
  });
});

function doc(id: string, fields: Partial<SmartDoc> = {}): SmartDoc {
  return { id, createdAt: "2026-12-01T00:00:00.000Z", ...fields };
}

const ago = (ms: number) => new Date(NOW.getTime() - ms).toISOString();

describe("smart collections", () => {
  it("groups applications ignoring case under the most frequent spelling", () => {
    const docs = [
      doc("1", { sourceApp: "notes.exe" }),
      doc("2", { sourceApp: "notes.exe " }),
      doc("3", { sourceApp: "Notes.exe" }),
      doc("4", { sourceApp: "NOTES.EXE" }),
    ];
    expect(listSmartCollections(docs, { now: NOW })).toEqual([
      {
        id: "app:notes.exe",
        label: "Notes",
        description: "Copied from Notes",
        kind: "app",
        count: 4,
      },
    ]);
  });

  it("names the platform when two applications read the same", () => {
    const docs = ["code.exe", "com.microsoft.vscode"].flatMap((app) =>
      [1, 2, 3].map((i) => doc(`${app}${i}`, { sourceApp: app })),
    );
    expect(listSmartCollections(docs, { now: NOW }).map((c) => [c.label, c.description])).toEqual([
      ["Visual Studio Code (Windows)", "Copied from Visual Studio Code (Windows)"],
      ["Visual Studio Code (Android)", "Copied from Visual Studio Code (Android)"],
    ]);
  });

  it("lists a device from 3 clips, at most six, largest first", () => {
    const docs = [
      ...[1, 2].map((i) => doc(`small${i}`, { deviceName: "Phone" })),
      ...Array.from({ length: 7 }, (_, d) =>
        Array.from({ length: 3 + d }, (_, i) =>
          doc(`d${d}-${i}`, { deviceName: `Tarno ${d === 0 ? "linux" : `box ${d}`}` }),
        ),
      ).flat(),
    ];
    const devices = listSmartCollections(docs, { now: NOW });
    expect(devices.map((c) => c.label)).toEqual([
      "Tarno box 6",
      "Tarno box 5",
      "Tarno box 4",
      "Tarno box 3",
      "Tarno box 2",
      "Tarno box 1",
    ]);
    const withLinux = listSmartCollections(docs.slice(0, 5), { now: NOW });
    expect(withLinux).toEqual([
      {
        id: "device:Tarno linux",
        label: "Linux PC",
        description: "Captured on Linux PC",
        kind: "device",
        count: 3,
      },
    ]);
    expect(
      listSmartCollections(docs.slice(0, 5), { now: NOW, hidden: ["device:Tarno linux"] }),
    ).toEqual([]);
  });

  it("counts the fixed collections at their edges and orders their members", () => {
    const docs = [
      doc("pasted-7d", { lastPastedAt: ago(7 * DAY), pasteCount: 1 }),
      doc("pasted-8d", { lastPastedAt: ago(8 * DAY) }),
      doc("pasted-now", { lastPastedAt: ago(0), pasteCount: 3, copyCount: 1 }),
      doc("twice", { pasteCount: 3, copyCount: 5 }),
      doc("expires-7d", { expiresAt: ago(-7 * DAY) }),
      doc("expires-1d", { expiresAt: ago(-DAY) }),
      doc("expired", { expiresAt: ago(1) }),
      doc("expires-later", { expiresAt: ago(-7 * DAY - 1) }),
      doc("secret", { sensitive: true, localOnly: true, unsynced: true }),
    ];
    expect(listSmartCollections(docs, { now: NOW }).map((c) => [c.id, c.count])).toEqual([
      ["recent-paste", 2],
      ["frequent", 2],
      ["sensitive", 1],
      ["local-only", 1],
      ["unsynced", 1],
      ["expiring", 2],
    ]);
    expect(smartCollectionClips(docs, "recent-paste", NOW).map((d) => d.id)).toEqual([
      "pasted-now",
      "pasted-7d",
    ]);
    expect(smartCollectionClips(docs, "frequent", NOW).map((d) => d.id)).toEqual([
      "twice",
      "pasted-now",
    ]);
    expect(smartCollectionClips(docs, "expiring", NOW).map((d) => d.id)).toEqual([
      "expires-1d",
      "expires-7d",
    ]);
    expect(inSmartCollection(doc("x"), "nonsense", NOW)).toBe(false);
  });

  it.each([
    ["app:com.example:tool", "app", "com.example:tool"],
    ["device:", "static", "device:"],
    ["recent-paste", "static", "recent-paste"],
  ])("reads the id %s", (id, kind, value) => {
    expect(smartCollectionKind(id)).toEqual({ kind, value });
  });

  it("offers delete-all and ignore-app for application collections only", () => {
    const clips = [
      doc("1", { sourceApp: "Slack" }),
      doc("2", { sourceApp: "slack" }),
      doc("3", { sourceApp: "Mail" }),
    ];
    const rule: IgnoreRule = {
      id: "r",
      label: "Slack",
      match: "slack",
      kind: "app",
      enabled: true,
      action: "ignore",
    };
    expect(
      smartCollectionActions(
        { id: "app:Slack", label: "Slack" },
        { clips, ignoreRules: [] },
        { canIgnoreApps: true },
      ),
    ).toEqual([
      {
        id: "delete-all",
        label: "Delete 2 clips from Slack",
        disabled: false,
        destructive: true,
        clipIds: ["1", "2"],
        sourceApp: "Slack",
      },
      {
        id: "ignore-app",
        label: "Always ignore Slack",
        disabled: false,
        destructive: false,
        clipIds: ["1", "2"],
        sourceApp: "Slack",
      },
    ]);
    const ignored = smartCollectionActions(
      { id: "app:Mail", label: "Mail" },
      { clips, ignoreRules: [{ ...rule, match: "mail" }] },
      { canIgnoreApps: true },
    );
    expect(ignored.map((a) => [a.label, a.disabled])).toEqual([
      ["Delete 1 clip from Mail", false],
      ["Mail is already ignored", true],
    ]);
    expect(
      smartCollectionActions(
        { id: "app:Zed", label: "Zed" },
        { clips, ignoreRules: [] },
        { canIgnoreApps: false },
      ).map((a) => [a.label, a.disabled]),
    ).toEqual([["Delete 0 clips from Zed", true]]);
    expect(
      smartCollectionActions(
        { id: "sensitive", label: "Sensitive" },
        { clips, ignoreRules: [] },
        { canIgnoreApps: true },
      ),
    ).toEqual([]);
  });

  it.each([
    [" Tarno macos ", "Mac"],
    ["Tarno windows", "Windows PC"],
    ["Tarno ios", "iPhone"],
    ["Tarno android", "Android"],
    ["Tarno Linux", "Tarno Linux"],
    ["Kitchen iPad", "Kitchen iPad"],
  ])("deviceLabel(%j) = %s", (name, label) => {
    expect(deviceLabel(name)).toBe(label);
  });

  it.each([
    ["C:\\Program Files\\Slack\\slack.exe", "Slack", "Windows"],
    ["com.tinyspeck.slackmacgap", "Slackmacgap", "Android"],
    ["org.gnome.Nautilus", "Nautilus", "Linux"],
    ["firefox", "Firefox", "Linux"],
    ["Google Chrome", "Chrome", "Linux"],
    ["*.exe", "*.exe", "Windows"],
  ])("application %s reads as %s on %s", (app, name, platform) => {
    expect(appDisplayName(app)).toBe(name);
    expect(appPlatformOf(app)).toBe(platform);
  });
});
