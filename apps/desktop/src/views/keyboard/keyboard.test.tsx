// The keyboard help, the recording rows and the page's shortcut dispatch, driven as a user would.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { keyboardHelpSections, type ShortcutSettings } from "@tarno/core/shortcuts";
import {
  KeyboardHelp,
  shortcutRegistryResolver,
  ShortcutsSettings,
  ShortcutsTab,
  useAppShortcuts,
} from ".";
import { createStandInStore, installClipStore } from "../../store/clipStore";

function Dispatch({ settings, run }: { settings: ShortcutSettings; run: (id: string) => void }) {
  useAppShortcuts({
    overrides: settings.appShortcuts,
    platform: "linux",
    enabled: true,
    paletteOrHelpOpen: false,
    run,
  });
  return (
    <>
      <input aria-label="field" />
      <button className="shortcut-capture">capture</button>
    </>
  );
}

const keydown = (target: Element | Window, init: KeyboardEventInit) => {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};

describe("shortcut dispatch in the page", () => {
  it("an empty override for search makes Ctrl+F do nothing and the help read Not set", () => {
    const run = vi.fn();
    const settings = { appShortcuts: { search: "" } };
    const { unmount } = render(<Dispatch settings={settings} run={run} />);
    const ctrlF = keydown(document.body, { key: "f", code: "KeyF", ctrlKey: true });
    expect(run).not.toHaveBeenCalled();
    expect(ctrlF.defaultPrevented).toBe(false);
    unmount();

    render(
      <KeyboardHelp
        sections={keyboardHelpSections(settings, "linux")}
        onClose={() => {}}
        onCustomize={() => {}}
      />,
    );
    const row = document.querySelector('[data-shortcut-id="search"]')!;
    expect(row.textContent).toBe("Search clipsNot set");
  });

  it.each([
    ["Ctrl+F anywhere", () => document.body, { key: "f", code: "KeyF", ctrlKey: true }, "search"],
    [
      "Ctrl+F in a field",
      () => screen.getByLabelText("field"),
      { key: "f", code: "KeyF", ctrlKey: true },
      "search",
    ],
    ["? anywhere", () => document.body, { key: "?", code: "Slash", shiftKey: true }, "help"],
    [
      "? in a field is typed",
      () => screen.getByLabelText("field"),
      { key: "?", code: "Slash", shiftKey: true },
      null,
    ],
    [
      "Ctrl+K in a recorder",
      () => screen.getByText("capture"),
      { key: "k", code: "KeyK", ctrlKey: true },
      null,
    ],
  ] as const)("%s", (_what, target, init, id) => {
    const run = vi.fn();
    render(<Dispatch settings={{}} run={run} />);
    const event = keydown(target(), init);
    expect(run.mock.calls).toEqual(id ? [[id]] : []);
    expect(event.defaultPrevented).toBe(id !== null);
  });
});

describe("keyboard help", () => {
  it("shows every section, key caps, and its two buttons", () => {
    const onClose = vi.fn();
    const onCustomize = vi.fn();
    render(
      <KeyboardHelp
        sections={keyboardHelpSections({}, "linux")}
        onClose={onClose}
        onCustomize={onCustomize}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(within(dialog).getByText("Press ? at any time to bring this back.")).toBeTruthy();
    expect(within(dialog).getAllByRole("heading", { level: 3 }).length).toBe(10);
    const palette = dialog.querySelector('[data-shortcut-id="palette"]')!;
    expect([...palette.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "K"]);
    expect(document.activeElement?.textContent).toBe("Done");
    fireEvent.click(within(dialog).getByRole("button", { name: "Change shortcuts" }));
    expect(onCustomize).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

function Settings({
  initial = {},
  log,
  suspend,
}: {
  initial?: ShortcutSettings;
  log: unknown[];
  suspend?: (on: boolean) => void;
}) {
  const [settings, setSettings] = useState<ShortcutSettings>(initial);
  return (
    <ShortcutsSettings
      settings={settings}
      platform="linux"
      suspendGlobalHotkeys={suspend}
      onChange={(key, value) => {
        log.push([key, value]);
        setSettings((s) => ({ ...s, [key]: value }));
      }}
    />
  );
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-shortcut-row="${id}"]`)!;

function record(id: string, init: KeyboardEventInit) {
  const r = row(id);
  fireEvent.click(within(r).getByRole("button", { name: /^Change/ }));
  const capture = r.querySelector<HTMLElement>(".shortcut-capture")!;
  expect(document.activeElement).toBe(capture);
  fireEvent.keyDown(capture, init);
}

const message = (id: string) => row(id).querySelector('[role="alert"]')?.textContent ?? null;

describe("recording shortcuts", () => {
  it.each([
    ["Shift+/ records ?", "help", { key: "?", code: "Slash", shiftKey: true }, { help: "?" }, null],
    [
      "Ctrl+Enter is allowed",
      "search",
      { key: "Enter", code: "Enter", ctrlKey: true },
      { search: "CmdOrCtrl+Enter" },
      null,
    ],
    [
      "Enter alone is refused",
      "search",
      { key: "Enter", code: "Enter" },
      undefined,
      "Enter belongs to whatever is focused. Lists, dialogs and buttons all use it. Add a modifier or pick another key.",
    ],
    [
      "Alt+F4 is refused with the system sentence",
      "search",
      { key: "F4", code: "F4", altKey: true },
      undefined,
      "Alt+F4 is the system shortcut for Close window. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    ],
    [
      "Ctrl+Shift+Z is Redo",
      "new-clip",
      { key: "Z", code: "KeyZ", ctrlKey: true, shiftKey: true },
      undefined,
      "Ctrl+Shift+Z is the system shortcut for Redo. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    ],
    ["Escape stops without a change", "search", { key: "Escape", code: "Escape" }, undefined, null],
  ] as const)("%s", (_what, id, init, stored, sentence) => {
    const log: unknown[] = [];
    render(<Settings log={log} />);
    record(id, init);
    expect(log).toEqual(stored ? [["appShortcuts", stored]] : []);
    expect(message(id)).toBe(sentence);
    expect(row(id).querySelector(".shortcut-capture")).toBeNull();
  });

  it("a lone modifier keeps recording; Clear sets empty and Reset removes the override", () => {
    const log: unknown[] = [];
    render(<Settings log={log} initial={{ appShortcuts: { trash: "CmdOrCtrl+J" } }} />);
    record("search", { key: "Control", code: "ControlLeft", ctrlKey: true });
    expect(row("search").querySelector(".shortcut-capture")).not.toBeNull();
    fireEvent.keyDown(row("search").querySelector(".shortcut-capture")!, { key: "Escape" });
    fireEvent.click(within(row("search")).getByRole("button", { name: /^Clear/ }));
    expect(row("search").textContent).toContain("Not set");
    fireEvent.click(within(row("trash")).getByRole("button", { name: /^Reset/ }));
    expect(log).toEqual([
      ["appShortcuts", { trash: "CmdOrCtrl+J", search: "" }],
      ["appShortcuts", { search: "" }],
    ]);
    expect([...row("trash").querySelectorAll("kbd")].map((k) => k.textContent)).toEqual([
      "Ctrl",
      "Shift",
      "T",
    ]);
  });

  it("Reset refuses a default that another shortcut now holds", () => {
    const log: unknown[] = [];
    render(
      <Settings
        log={log}
        initial={{ appShortcuts: { search: "CmdOrCtrl+J", trash: "CmdOrCtrl+F" } }}
      />,
    );
    fireEvent.click(within(row("search")).getByRole("button", { name: /^Reset/ }));
    expect(log).toEqual([]);
    expect(message("search")).toBe(
      "Ctrl+F is already the in-app shortcut for “Open trash”. Pick a different combo.",
    );
  });

  it("a global hotkey needs a modifier, suspends the hotkeys while recording and refuses Alt+F4", () => {
    const log: unknown[] = [];
    const suspend = vi.fn();
    render(<Settings log={log} suspend={suspend} />);
    record("hotkey", { key: "a", code: "KeyA" });
    expect(message("hotkey")).toBe("Global shortcuts need a modifier such as Ctrl or Alt.");
    const capture = row("hotkey").querySelector(".shortcut-capture")!;
    fireEvent.keyDown(capture, { key: "F4", code: "F4", altKey: true });
    expect(message("hotkey")).toBe(
      "Alt+F4 is the system shortcut for Close window. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    );
    record("hotkey", { key: "b", code: "KeyB", ctrlKey: true, altKey: true });
    expect(log).toEqual([["hotkey", "CmdOrCtrl+Alt+B"]]);
    expect(suspend.mock.calls).toEqual([[true], [false], [true], [false]]);
  });

  it("closing the settings while recording gives the global hotkeys back", () => {
    const suspend = vi.fn();
    const { unmount } = render(<Settings log={[]} suspend={suspend} />);
    record("pastePlainHotkey", { key: "Shift", code: "ShiftLeft", shiftKey: true });
    unmount();
    expect(suspend.mock.calls).toEqual([[true], [false]]);
  });
});

describe("the registry as the main window asks it", () => {
  it("matches presses and reads keys with overrides", () => {
    const resolver = shortcutRegistryResolver(() => "linux");
    const idle = { inEditable: false, paletteOrHelpOpen: false };
    const ctrlK = {
      key: "k",
      code: "KeyK",
      ctrlKey: true,
      metaKey: false,
      altKey: false,
      shiftKey: false,
    };
    expect(resolver.match(ctrlK, {}, idle)).toBe("palette");
    expect(resolver.match(ctrlK, { palette: "" }, idle)).toBeNull();
    expect(
      resolver.match(
        { ...ctrlK, key: "?", code: undefined, ctrlKey: false, shiftKey: true },
        {},
        idle,
      ),
    ).toBe("help");
    const domEvent = new KeyboardEvent("keydown", { key: "f", code: "KeyF", ctrlKey: true });
    expect(resolver.match(domEvent, {}, idle)).toBe("search");
    expect(resolver.keys("paste-stack", {})).toBe("Ctrl+Shift+S");
    expect(resolver.keys("send-files", {})).toBe("");
    expect(
      shortcutRegistryResolver(() => "macos").keys("settings", { settings: "CmdOrCtrl+J" }),
    ).toBe("⌘J");
  });
});

describe("the Shortcuts tab over the page's clip store", () => {
  it("stores a cleared shortcut in the settings", async () => {
    const store = createStandInStore({ settings: { hotkey: "CmdOrCtrl+Alt+B" } });
    installClipStore(store);
    try {
      render(<ShortcutsTab />);
      expect([...row("hotkey").querySelectorAll("kbd")].map((k) => k.textContent)).toEqual([
        "Ctrl",
        "Alt",
        "B",
      ]);
      fireEvent.click(within(row("search")).getByRole("button", { name: /^Clear/ }));
      await waitFor(() =>
        expect(store.getSnapshot("settings")).toEqual({
          hotkey: "CmdOrCtrl+Alt+B",
          appShortcuts: { search: "" },
        }),
      );
      expect(row("search").textContent).toContain("Not set");
    } finally {
      installClipStore(createStandInStore());
    }
  });
});

describe("registering recorded global hotkeys", () => {
  function Registering(props: {
    log: unknown[];
    answer: (accelerator: string) => string;
    typing?: boolean;
    bound?: Record<string, string>;
  }) {
    const [settings, setSettings] = useState<ShortcutSettings>({});
    return (
      <ShortcutsSettings
        settings={settings}
        platform="linux"
        bound={props.bound ?? null}
        registerGlobal={async (key, accelerator) => {
          props.log.push(["register", key, accelerator]);
          return props.answer(accelerator);
        }}
        typesCharacter={async () => props.typing ?? false}
        onChange={(key, value) => {
          props.log.push([key, value]);
          setSettings((s) => ({ ...s, [key]: value }));
        }}
      />
    );
  }
  const ctrlAltE = { key: "e", code: "KeyE", ctrlKey: true, altKey: true };

  it.each([
    ["bound as asked", (a: string) => a, false, null, true],
    [
      "taken by another app",
      () => "CmdOrCtrl+Alt+V",
      false,
      "Ctrl+Alt+E is taken by another app. Still using Ctrl+Alt+V.",
      false,
    ],
    [
      "typing a character, nothing bound",
      () => "",
      true,
      "Ctrl+Alt+E types a character on your keyboard (AltGr), so Tarno leaves it to the keyboard. Choose another shortcut.",
      false,
    ],
  ] as const)("%s", async (_what, answer, typing, sentence, stored) => {
    const log: unknown[] = [];
    render(<Registering log={log} answer={answer} typing={typing} />);
    record("hotkey", ctrlAltE);
    await waitFor(() => expect(log[0]).toEqual(["register", "hotkey", "CmdOrCtrl+Alt+E"]));
    if (sentence) await waitFor(() => expect(message("hotkey")).toBe(sentence));
    else await waitFor(() => expect(log).toHaveLength(2));
    expect(log.slice(1)).toEqual(stored ? [["hotkey", "CmdOrCtrl+Alt+E"]] : []);
  });

  it("marks a set hotkey that nothing is bound to", async () => {
    render(
      <Registering
        log={[]}
        answer={(a) => a}
        bound={{
          hotkey: "",
          pastePlainHotkey: "CmdOrCtrl+Shift+V",
          createClipHotkey: "CmdOrCtrl+Alt+N",
          startStackHotkey: "CmdOrCtrl+Alt+S",
        }}
      />,
    );
    await waitFor(() =>
      expect(row("hotkey").querySelector('[role="status"]')?.textContent).toBe(
        "Not active: another app is using Ctrl+Alt+V. Choose another shortcut.",
      ),
    );
    expect(row("pastePlainHotkey").querySelector('[role="status"]')).toBeNull();
  });
});
