import { describe, expect, it, vi } from "vitest";
import { ActivationQueue, parseDeepLink, RepeatFilter } from "./deepLinks";
import { explorerDrainer } from "./explorer";
import { hotkeySync, stackStartHud, type HotkeySetting } from "./hotkeys";
import {
  INITIAL_NAVIGATION,
  applyRoute,
  escapeNavigation,
  navigate,
  type Navigation,
} from "./navigation";
import { initialOnboardingStep, ONBOARDING_KEY } from "./onboarding";
import { defaultShortcutResolver } from "./shortcutSeam";

describe("links", () => {
  it.each([
    ["tarno://search?q=" + "x".repeat(600), { kind: "search", query: "x".repeat(500) }],
    ["tarno://clips/abc-1", { kind: "clip", id: "abc-1" }],
    ["tarno://clip", null],
    ["tarno://v1/action/save-clipboard", null],
    ["tarno://v1/action/pause", { kind: "action", action: "pause" }],
    ["tarno://v1/action/copy-clip?id=c1", { kind: "copy", id: "c1" }],
    ["tarno://v1/view/settings", { kind: "settings" }],
    ["tarno://send", { kind: "transfers" }],
    ["tarno://clips/%E0%A4%A", null],
    ["https://example.com/clips/1", null],
    ["not a link", null],
  ])("%s", (link, route) => {
    expect(parseDeepLink(link)).toEqual(route);
  });

  it("a route closes settings and navigates; copying and pausing are left to confirm", () => {
    const open: Navigation = { ...INITIAL_NAVIGATION, settingsOpen: true, selectedId: "x" };
    expect(applyRoute(open, { kind: "clip", id: "c9" }).navigation).toMatchObject({
      settingsOpen: false,
      view: { kind: "all" },
      selectedId: "c9",
    });
    expect(applyRoute(open, { kind: "collection", id: "k" }).navigation).toMatchObject({
      selectedId: null,
      view: { kind: "collection", id: "k" },
    });
    expect(applyRoute(open, { kind: "action", action: "pause" })).toMatchObject({
      navigation: { settingsOpen: false, view: { kind: "all" } },
      effect: { kind: "capture", paused: true },
    });
    expect(applyRoute(open, { kind: "view", view: "latest" }).effect).toEqual({
      kind: "select-latest",
    });
  });

  it("the same link within 750 ms is dropped, after it is handled again", () => {
    let now = 0;
    const filter = new RepeatFilter(() => now);
    expect(filter.admit("a")).toBe(true);
    now = 749;
    expect(filter.admit("a")).toBe(false);
    expect(filter.admit("b")).toBe(true);
    now = 1499;
    expect(filter.admit("a")).toBe(true);
  });

  it("drains the core's queue, then the start links once, then delivered links, in order", async () => {
    const handled: string[] = [];
    let pending: unknown = ["tarno://one", 7, "tarno://two"];
    const startLinks = vi.fn(async () => ["tarno://two", "tarno://three"]);
    const queue = new ActivationQueue(
      {
        takePending: async () => {
          const answer = pending;
          pending = [];
          return answer;
        },
        startLinks,
      },
      (link) => {
        if (link === "tarno://three") throw new Error("bad route");
        handled.push(link);
      },
      () => 0,
    );
    void queue.drain();
    void queue.deliver(["tarno://four", "tarno://one"]);
    await queue.drain();
    expect(handled).toEqual(["tarno://one", "tarno://two", "tarno://four"]);
    expect(startLinks).toHaveBeenCalledTimes(1);
    pending = null;
    await expect(queue.drain()).resolves.toBeUndefined();
  });
});

describe("navigation", () => {
  it("Escape closes settings, then leaves transfers, then hides the window", () => {
    const settings = navigate(INITIAL_NAVIGATION, { kind: "settings", tab: "Shortcuts" });
    const transfers = navigate(INITIAL_NAVIGATION, { kind: "transfers" });
    expect(escapeNavigation(settings)?.settingsOpen).toBe(false);
    expect(escapeNavigation(transfers)?.view).toEqual({ kind: "all" });
    expect(escapeNavigation(INITIAL_NAVIGATION)).toBeNull();
  });

  it("Send files toggles the transfers view; Settings toggles at General; Trash falls back", () => {
    const once = navigate(INITIAL_NAVIGATION, { kind: "toggle-transfers" });
    expect(once.view).toEqual({ kind: "transfers" });
    expect(navigate(once, { kind: "toggle-transfers" }).view).toEqual({ kind: "all" });
    const opened = navigate(
      { ...INITIAL_NAVIGATION, settingsTab: "Sync" },
      { kind: "toggle-settings" },
    );
    expect(opened).toMatchObject({ settingsOpen: true, settingsTab: "General" });
    expect(navigate(opened, { kind: "toggle-settings" }).settingsOpen).toBe(false);
    const trash = navigate(
      { ...INITIAL_NAVIGATION, view: { kind: "trash" } },
      { kind: "settings", tab: "Trash", checkUpdates: true },
    );
    expect(trash).toMatchObject({ view: { kind: "all" }, settingsTab: "Trash", updateToken: 1 });
  });
});

describe("global hotkeys", () => {
  it("registers the four in order and writes back only a differing binding", async () => {
    const registered: string[] = [];
    const written: [HotkeySetting, string][] = [];
    const sync = hotkeySync({
      register: async (setting, accelerator) => {
        registered.push(`${setting}=${accelerator}`);
        if (setting === "hotkey") return "Ctrl+Alt+V";
        if (setting === "createClipHotkey") throw new Error("taken");
        return setting === "startStackHotkey" ? "" : accelerator;
      },
      writeBack: async (setting, bound) => void written.push([setting, bound]),
    });
    await sync({ hotkey: "CmdOrCtrl+Alt+V" });
    expect(registered).toEqual([
      "hotkey=CmdOrCtrl+Alt+V",
      "pastePlainHotkey=CmdOrCtrl+Alt+Shift+V",
      "createClipHotkey=CmdOrCtrl+Alt+N",
      "startStackHotkey=CmdOrCtrl+Alt+S",
    ]);
    expect(written).toEqual([["hotkey", "Ctrl+Alt+V"]]);
  });

  it("a newer change stops an older run from writing back", async () => {
    let release: (value: string) => void = () => {};
    const written: string[] = [];
    let calls = 0;
    const sync = hotkeySync({
      register: (_setting, accelerator) =>
        ++calls === 1 ? new Promise((done) => (release = done)) : Promise.resolve(accelerator),
      writeBack: async (_setting, bound) => void written.push(bound),
    });
    const older = sync({ hotkey: "Ctrl+Alt+X" });
    await sync({ hotkey: "Ctrl+Alt+Y" });
    release("Alt+X");
    await older;
    expect(written).toEqual([]);
  });

  it("stack starts say what happened", () => {
    expect(stackStartHud({ kind: "started", count: 1 })?.detail).toBe(
      "1 clip. Each paste puts in the next one.",
    );
    expect(stackStartHud({ kind: "started", count: 3 })?.kind).toBe("saved");
    expect(stackStartHud({ kind: "empty" })?.title).toBe("The paste stack is empty");
    expect(stackStartHud({ kind: "cancelled" })).toBeNull();
  });
});

describe("file-manager requests", () => {
  it("captures files in order, toasts errors, skips failures, and drains once at a time", async () => {
    const seen: string[] = [];
    let answer: (value: unknown) => void = () => {};
    const take = vi.fn(() => new Promise<never>((done) => (answer = done as never)));
    const drain = explorerDrainer({
      take,
      toast: (message) => void seen.push(`toast ${message}`),
      captureFile: async (path) => {
        if (path === "/bad") throw new Error("unreadable");
        seen.push(`file ${path}`);
      },
      showLatest: () => void seen.push("latest"),
    });
    const first = drain();
    await drain();
    expect(take).toHaveBeenCalledTimes(1);
    answer([
      { id: 1, kind: "save-file", payload: "/a" },
      { id: 2, kind: "error", payload: "That file is gone" },
      { id: 3, kind: "save-file", payload: "/bad" },
      { id: 4, kind: "save-to-collection", payload: "/b" },
    ]);
    await first;
    expect(seen).toEqual(["file /a", "toast That file is gone", "file /b", "latest"]);
  });
});

describe("onboarding gate", () => {
  const storage = (value: unknown) => ({
    getItem: (key: string) => (key === ONBOARDING_KEY ? JSON.stringify(value) : null),
  });
  it.each([
    ["", true, null, "welcome"],
    ["?onboarding=1", true, { version: 2, dismissed: true, step: "how" }, "welcome"],
    ["", true, { version: 2, dismissed: true, step: "how" }, null],
    ["", true, { version: 2, dismissed: false, step: "models" }, "models"],
    ["?onboarding=1", false, null, null],
  ])("%s with the view %s and %j starts at %s", (search, available, stored, step) => {
    expect(initialOnboardingStep(search, available, storage(stored))).toBe(step);
  });
});

describe("default shortcuts", () => {
  const press = (
    key: string,
    mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey", boolean>> = {},
  ) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  const context = { inEditable: false, paletteOrHelpOpen: false };
  it("matches defaults and overrides; an empty override clears; fields only take modified keys", () => {
    expect(defaultShortcutResolver.match(press("f", { ctrlKey: true }), {}, context)).toBe(
      "search",
    );
    expect(
      defaultShortcutResolver.match(press("f", { ctrlKey: true }), { search: "" }, context),
    ).toBeNull();
    expect(defaultShortcutResolver.match(press("?", { shiftKey: true }), {}, context)).toBe("help");
    expect(
      defaultShortcutResolver.match(
        press("?", { shiftKey: true }),
        {},
        { ...context, inEditable: true },
      ),
    ).toBeNull();
    expect(
      defaultShortcutResolver.match(
        press("n", { ctrlKey: true }),
        {},
        { ...context, paletteOrHelpOpen: true },
      ),
    ).toBeNull();
  });
});
