// The paste stack in the pages: the list and its run state, starting a run and its outcomes, what
// the windows do with the core's progress, importing files, and the page driven as a user would.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import type { PasteStackSession } from "@tarno/core/records";
import { PasteStackStore, type PasteStackStoreDeps } from "../../store/pasteStackStore";
import {
  followPasteStackProgress,
  startPasteStack,
  type PasteStackProgress,
  type PasteStackRunDeps,
} from "../../paste/pasteStackRun";
import { AUTHENTICATION_CANCELLED, type PasteDeps } from "../../paste/clipboardActions";
import { columnValues, parseImport, UNCLOSED_QUOTE } from "./importFile";
import { PasteStack, startStackRun, type PasteStackServices } from "./PasteStack";

const card = (id: string, extra: Partial<ClipCard> = {}): ClipCard =>
  ({
    id,
    kind: "text",
    title: id.toUpperCase(),
    preview: id,
    body: `text of ${id}`,
    concealed: false,
    collectionIds: [],
    ...extra,
  }) as unknown as ClipCard;

/** The kv table one process's windows share. */
function sharedKv() {
  const kv = new Map<string, unknown>();
  const read = async (key: string) => (kv.has(key) ? structuredClone(kv.get(key)) : null);
  const write = async (key: string, value: unknown) => void kv.set(key, structuredClone(value));
  const storage: PasteStackStoreDeps["storage"] = {
    getPasteStack: async () => ((await read("pasteStack")) as string[] | null) ?? [],
    savePasteStack: (ids) => write("pasteStack", ids),
    getPasteStackSession: (async () => read("pasteStackSession")) as never,
    savePasteStackSession: (s) => write("pasteStackSession", s),
    getPasteStackHistory: (async () =>
      ((await read("pasteStackHistory")) as unknown[]) ?? []) as never,
    savePasteStackHistory: (h) => write("pasteStackHistory", h),
  };
  return { kv, storage };
}

function stackOver(
  storage: PasteStackStoreDeps["storage"],
  cards: readonly ClipCard[] = [],
  extra: Partial<PasteStackStoreDeps> = {},
) {
  const broadcast = vi.fn();
  const store = new PasteStackStore({
    storage,
    loaded: (id) => cards.find((c) => c.id === id),
    fetch: async () => [],
    broadcast,
    now: () => new Date("2026-12-17T06:00:00.000Z"),
    ...extra,
  });
  return { store, broadcast };
}

function pasteDeps(extra: Partial<PasteDeps> = {}): PasteDeps {
  return {
    commands: {
      pasteText: vi.fn(),
      pasteImage: vi.fn(),
      copyText: vi.fn(),
      copyImage: vi.fn(),
      targetApp: async () => null,
      authUnavailable: async () => null,
      authenticate: async () => true,
    },
    source: () => ({ plaintextOf: async () => "", recordPaste: vi.fn(async () => undefined) }),
    platform: () => "linux",
    settings: () => ({}),
    ...extra,
  };
}

function runDeps(store: PasteStackStore | null, extra: Partial<PasteStackRunDeps> = {}) {
  const start = vi.fn(async (_texts: readonly string[], _index: number) => true);
  const deps: PasteStackRunDeps = {
    paste: pasteDeps(),
    state: () => store,
    start,
    applyTransform: (text, id) => (id === "upper" ? text.toUpperCase() : id === "none" ? "" : null),
    newRunId: () => "run-1",
    ...extra,
  };
  return { deps, start };
}

const progress = (
  currentIndex: number,
  total: number,
  active: boolean,
  paused = false,
): PasteStackProgress => ({
  remaining: Math.max(total - currentIndex, 0),
  total,
  active,
  paused,
  currentIndex,
  targetChanged: false,
});

describe("the stack list", () => {
  it("changes through replace: the order, the reset run state and the broadcast", async () => {
    const { storage, kv } = sharedKv();
    const { store, broadcast } = stackOver(storage, [card("a"), card("b"), card("c")]);
    const steps: [string, () => Promise<void>, string[]][] = [
      ["add", () => store.add("a"), ["a"]],
      ["add again", () => store.add("a"), ["a"]],
      ["addMany", () => store.addMany(["b", "a", "c"]), ["a", "b", "c"]],
      ["move down", () => store.move("a", 1), ["b", "a", "c"]],
      ["move past the end", () => store.move("c", 1), ["b", "a", "c"]],
      ["reorder before", () => store.reorder("c", "b"), ["c", "b", "a"]],
      ["reorder to the end", () => store.reorder("c", null), ["b", "a", "c"]],
      ["reorder unknown before", () => store.reorder("b", "zz"), ["a", "c", "b"]],
      ["reorder no change", () => store.reorder("b", null), ["a", "c", "b"]],
      ["remove", () => store.remove("c"), ["a", "b"]],
      ["clear", () => store.clear(), []],
    ];
    let broadcasts = 0;
    for (const [name, step, ids] of steps) {
      const before = store.getIdsSnapshot();
      await step();
      expect([name, store.getIdsSnapshot()]).toEqual([name, ids]);
      expect(kv.get("pasteStack")).toEqual(ids);
      const changed = before.join() !== ids.join();
      broadcasts += changed ? 1 : 0;
      expect([name, broadcast.mock.calls.length]).toEqual([name, broadcasts]);
      expect(store.getSnapshot().map((c) => c.id)).toEqual(ids);
    }
  });

  it("shows cards of missing ids once fetched, and only the newest fetch counts", async () => {
    const { storage } = sharedKv();
    const answers: ((cards: ClipCard[]) => void)[] = [];
    const { store } = stackOver(storage, [card("a")], {
      fetch: () => new Promise((resolve) => answers.push(resolve)),
    });
    await store.replace(["a", "gone"]);
    expect(store.getSnapshot().map((c) => c.id)).toEqual(["a"]);
    await store.replace(["a", "gone", "late"]);
    answers[0]!([card("gone", { title: "stale" })]);
    await Promise.resolve();
    expect(store.getSnapshot().map((c) => c.id)).toEqual(["a"]);
    answers[1]!([card("gone"), card("late")]);
    await waitFor(() =>
      expect(store.getSnapshot().map((c) => c.id)).toEqual(["a", "gone", "late"]),
    );
  });

  it("keeps a clip's transform with the list and forgets it when the clip leaves", async () => {
    const { storage } = sharedKv();
    const { store } = stackOver(storage);
    await store.replace(["a", "b"]);
    await store.saveSession({ ids: ["a", "b"], currentIndex: 1, paused: true, runId: "r" });
    await store.setTransform("a", "upper");
    expect(await store.getSession()).toEqual({
      ids: ["a", "b"],
      currentIndex: 1,
      paused: true,
      transforms: { a: "upper" },
    });
    await store.remove("b");
    expect(await store.getSession()).toEqual({
      ids: ["a"],
      currentIndex: 0,
      paused: false,
      transforms: { a: "upper" },
    });
    await store.setTransform("a", null);
    expect(await store.getSession()).toEqual({ ids: ["a"], currentIndex: 0, paused: false });
  });

  it("keeps the newest 20 runs and runs one again without starting it", async () => {
    const { storage } = sharedKv();
    const { store } = stackOver(storage);
    for (let i = 0; i < 22; i++) {
      await store.recordRun({ ids: ["a"], currentIndex: 1, paused: false, runId: `r${i}` });
    }
    await store.recordRun({ ids: ["a"], currentIndex: 1, paused: false, runId: "r21" });
    await store.recordRun({ ids: ["a", "b"], currentIndex: 1, paused: false, runId: "half" });
    await store.recordRun({ ids: ["a"], currentIndex: 1, paused: false });
    const history = await store.getHistory();
    expect(history.map((run) => run.id)).toEqual(
      Array.from({ length: 20 }, (_, i) => `r${21 - i}`),
    );
    await store.runAgain({
      id: "x",
      completedAt: "2026-12-17T06:00:00.000Z",
      steps: [{ clipId: "b", transformId: "upper" }, { clipId: "a" }],
    });
    expect(store.getIdsSnapshot()).toEqual(["b", "a"]);
    expect(await store.getSession()).toEqual({
      ids: ["b", "a"],
      currentIndex: 0,
      paused: false,
      transforms: { b: "upper" },
    });
  });
});

describe("starting a run", () => {
  it.each([
    ["a picture", [card("a"), card("p", { kind: "image" })], {}, "pictures"],
    [
      "a refused proof of presence",
      [card("s", { concealed: true })],
      {
        paste: pasteDeps({
          platform: () => "windows",
          commands: {
            ...pasteDeps().commands,
            authenticate: async () => false,
          },
        }),
      },
      "cancelled",
    ],
    ["a secret not here yet", [card("s", { concealed: true, body: undefined })], {}, "missing"],
    [
      "a cancelled fill-in",
      [card("t", { kind: "template", body: "Hi {{input:Name}}" })],
      { paste: pasteDeps({ fillIn: async () => null }) },
      "cancelled",
    ],
    ["Ctrl+V held elsewhere", [card("a")], { start: async () => false }, "unavailable"],
  ] as const)("%s answers %s and starts nothing", async (_name, cards, extra, outcome) => {
    const { storage } = sharedKv();
    const { store } = stackOver(storage);
    const { deps } = runDeps(store, extra as Partial<PasteStackRunDeps>);
    expect(await startPasteStack(cards, deps)).toBe(outcome);
    expect(await store.getSession()).toBeNull();
    expect(AUTHENTICATION_CANCELLED).toBeTruthy();
  });

  it("types each clip's text after its transform and saves the run with a new id", async () => {
    const { storage } = sharedKv();
    const { store } = stackOver(storage);
    await store.replace(["a", "b", "c", "t"]);
    await store.setTransform("a", "upper");
    await store.setTransform("b", "none");
    const recordPaste = vi.fn(async () => undefined);
    const { deps, start } = runDeps(store, {
      paste: pasteDeps({
        source: () => ({ plaintextOf: async () => "", recordPaste }),
        fillIn: async (_card, text) => ({
          text: text.replace("{{input:Name}}", "Ana"),
          cursorOffset: 3,
        }),
      }),
    });
    const cards = ["a", "b", "c"].map((id) => card(id));
    cards.push(card("t", { kind: "template", body: "Hi {{input:Name}}" }));
    expect(await startPasteStack(cards, deps)).toBe("started");
    expect(start).toHaveBeenCalledWith(["TEXT OF A", "text of b", "text of c", "Hi Ana"], 0);
    expect(await store.getSession()).toEqual({
      ids: ["a", "b", "c", "t"],
      currentIndex: 0,
      paused: false,
      transforms: { a: "upper", b: "none" },
      runId: "run-1",
    });
    expect(recordPaste).toHaveBeenCalledTimes(4);
  });

  it("continues a stopped run where it stopped, and starts afresh once the list changed", async () => {
    const { storage } = sharedKv();
    const { store } = stackOver(storage);
    const ids = ["a", "b", "c", "d", "e"];
    await store.replace(ids);
    const { deps, start } = runDeps(store);
    const cards = () => store.getIdsSnapshot().map((id) => card(id));
    await startPasteStack(cards(), deps);
    // Stopped after two of five: no history, the position is kept.
    await followPasteStackProgress(progress(2, 5, true), store);
    await followPasteStackProgress(progress(2, 5, false), store);
    expect(await store.getHistory()).toEqual([]);
    expect(await store.getSession()).toMatchObject({ currentIndex: 2, paused: false });
    expect((await store.getSession())?.runId).toBeUndefined();
    await startPasteStack(cards(), deps);
    expect(start.mock.calls.at(-1)![1]).toBe(2);
    for (const change of [
      () => store.add("f"),
      () => store.remove("f"),
      () => store.reorder("e", "a"),
    ]) {
      await followPasteStackProgress(progress(3, 5, false), store);
      await change();
      await startPasteStack(cards(), deps);
      expect(start.mock.calls.at(-1)![1]).toBe(0);
    }
  });
});

describe("the windows following a run", () => {
  it("record one run however many windows listen, and the position goes back to 0", async () => {
    const { storage } = sharedKv();
    const windows = [stackOver(storage).store, stackOver(storage).store, stackOver(storage).store];
    await windows[0]!.replace(["a", "b", "c"]);
    const { deps } = runDeps(windows[0]!);
    await startPasteStack(
      ["a", "b", "c"].map((id) => card(id)),
      deps,
    );
    await Promise.all(windows.map((w) => followPasteStackProgress(progress(2, 3, true), w)));
    await Promise.all(windows.map((w) => followPasteStackProgress(progress(3, 3, false), w)));
    const history = await windows[1]!.getHistory();
    expect(history).toEqual([
      {
        id: "run-1",
        completedAt: "2026-12-17T06:00:00.000Z",
        steps: [{ clipId: "a" }, { clipId: "b" }, { clipId: "c" }],
      },
    ]);
    expect(await windows[2]!.getSession()).toEqual({
      ids: ["a", "b", "c"],
      currentIndex: 0,
      paused: false,
    });
  });

  it("keep paused runs paused and ignore a missing or unreadable run state", async () => {
    const { storage, kv } = sharedKv();
    const { store } = stackOver(storage);
    await followPasteStackProgress(progress(1, 2, true, true), store);
    expect(kv.has("pasteStackSession")).toBe(false);
    kv.set("pasteStackSession", { ids: "nope" });
    await followPasteStackProgress(progress(1, 2, true, true), null);
    await followPasteStackProgress(progress(1, 2, true, true), store);
    expect(kv.get("pasteStackSession")).toEqual({ ids: "nope" });
    const session: PasteStackSession = {
      ids: ["a", "b"],
      currentIndex: 0,
      paused: false,
      runId: "r",
    };
    await store.saveSession(session);
    await followPasteStackProgress(progress(1, 2, true, true), store);
    expect(await store.getSession()).toEqual({ ...session, currentIndex: 1, paused: true });
  });
});

describe("import files", () => {
  it.each([
    ["empty", "", "", ["Line"], []],
    ["lines with a mark and CRLF", "\uFEFF one \r\n\r\ntwo\n", "", ["Line"], [["one"], ["two"]]],
    ["a .md file with commas", "a, b\nc", "notes.MD", ["Line"], [["a, b"], ["c"]]],
    [
      "TSV",
      "a\tb\nc\td\te",
      "x.tsv",
      ["Column 1", "Column 2", "Column 3"],
      [
        ["a", "b"],
        ["c", "d", "e"],
      ],
    ],
    [
      "CSV with quotes",
      'name,note\n"Smith, J","said ""hi""\nthen left"\n , \r\nx,y',
      "x.csv",
      ["Column 1", "Column 2"],
      [
        ["name", "note"],
        ["Smith, J", 'said "hi"\nthen left'],
        ["x", "y"],
      ],
    ],
  ])("%s", (_name, text, file, columns, rows) => {
    expect(parseImport(text, file)).toEqual({ columns, rows });
  });

  it("refuses an unclosed quote, and reads a column's non-empty cells", () => {
    expect(() => parseImport('a,"b\nc', "x.csv")).toThrow(UNCLOSED_QUOTE);
    const table = parseImport("a,,\n,b,\nc,d,", "x.csv");
    expect([columnValues(table, 0), columnValues(table, 1), columnValues(table, 2)]).toEqual([
      ["a", "c"],
      ["b", "d"],
      [],
    ]);
  });
});

function services(extra: Partial<PasteStackServices> = {}): PasteStackServices {
  return {
    getSession: async () => null,
    getHistory: async () => [],
    setTransform: vi.fn(async () => undefined),
    reorder: vi.fn(async () => undefined),
    runAgain: vi.fn(async () => undefined),
    importLines: vi.fn(async (lines: readonly string[]) => lines.length),
    textOf: async (c) => c.body ?? "",
    ...extra,
  };
}

function renderStack(props: Partial<Parameters<typeof PasteStack>[0]> = {}) {
  const clips = props.clips ?? [card("a"), card("b")];
  return render(
    <PasteStack
      clips={clips}
      ids={props.ids ?? clips.map((c) => c.id)}
      onRemove={vi.fn()}
      onClear={vi.fn()}
      onBrowseLibrary={vi.fn()}
      onBack={vi.fn()}
      onMove={vi.fn()}
      services={services()}
      {...props}
    />,
  );
}

async function importText(text: string, name: string) {
  const input = screen.getByTestId("stack-import");
  await act(async () => {
    fireEvent.change(input, { target: { files: [new File([text], name)] } });
  });
}

describe("the stack page", () => {
  it("asks which column of a two-column CSV and imports exactly that column", async () => {
    const imported = services();
    const text = "Name,Email\nAna,ana@example.com\n,bo@example.com";
    renderStack({ services: imported, readFile: async () => text });
    await importText(text, "people.csv");
    expect(screen.getByText("Which column?")).toBeTruthy();
    expect(
      screen.getByText(
        "Each row of the file becomes one clip in the stack, taken from the column you pick.",
      ),
    ).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Column 2: Email" }));
    });
    expect(imported.importLines).toHaveBeenCalledWith([
      "Email",
      "ana@example.com",
      "bo@example.com",
    ]);
    expect(screen.queryByText("Which column?")).toBeNull();
  });

  it.each([
    [
      'a,"b\nc',
      "x.csv",
      "The CSV contains an unclosed quoted field. Fix the file and import it again.",
    ],
    ["   ", "x.txt", "That file has no lines to add."],
  ])("shows why %j could not be imported", async (text, name, message) => {
    const imported = services();
    renderStack({ services: imported, readFile: async () => text });
    await importText(text, name);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(imported.importLines).not.toHaveBeenCalled();
  });

  it("says why a stack with a picture cannot start, from the page and from the hotkey", async () => {
    const stack = [card("a"), card("p", { kind: "image" })];
    const start = (cards: readonly ClipCard[]) => startPasteStack(cards, runDeps(null).deps);
    const sentence =
      "Sequential paste types text, and this stack holds a picture. Remove it, or paste it on its own.";
    expect(await startStackRun(stack, "Ctrl+V", start)).toBe(sentence);
    renderStack({ clips: stack, start });
    expect(
      screen.getByText(
        "Start, then press Ctrl+V in any app: each press pastes the next clip. You can also start with Ctrl+Alt+S from any app.",
      ),
    ).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Start pasting" }));
    });
    expect(screen.getByRole("alert").textContent).toBe(sentence);
  });

  it("lists missing clips and will not start until they are removed", () => {
    const onRemove = vi.fn();
    renderStack({ clips: [card("a")], ids: ["a", "x", "y"], onRemove });
    expect(screen.getByText("2 clips in the stack are missing")).toBeTruthy();
    expect(
      screen.getByText(
        "They were deleted or expired, or haven't reached this computer yet. Remove them to start.",
      ),
    ).toBeTruthy();
    const startButton = screen.getByRole("button", { name: "Start pasting" }) as HTMLButtonElement;
    expect([startButton.disabled, startButton.title]).toEqual([
      true,
      "Remove the missing clips first",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Remove them" }));
    expect(onRemove.mock.calls).toEqual([["x"], ["y"]]);
  });

  it("moves a clip with the arrow keys on its grip and offers the original and the fitting transforms", () => {
    const onMove = vi.fn();
    renderStack({ onMove });
    const grip = screen.getByRole("button", {
      name: "Reorder B. Press the up or down arrow key to move it.",
    });
    fireEvent.keyDown(grip, { key: "ArrowUp" });
    fireEvent.keyDown(grip, { key: "ArrowDown" });
    expect(onMove.mock.calls).toEqual([
      ["b", -1],
      ["b", 1],
    ]);
    const menus = screen.getAllByTitle("Change how this clip pastes");
    const labels = [...(menus[1] as HTMLSelectElement).options].map((o) => o.text);
    expect(labels[0]).toBe("Original");
    expect(labels).toContain("SHA-256");
    expect(labels).not.toContain("Plain text");
    expect(screen.getByText("Pastes top to bottom. Drag to change the order.")).toBeTruthy();
  });
});
