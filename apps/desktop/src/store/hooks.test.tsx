// Store hooks: subscriptions, the library's start and its failure, and the settings pushes.
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../bridge";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { createStandInStore, installClipStore, type ClipStore } from "./clipStore";
import {
  useAiModelInfo,
  useHudSettingsSync,
  useLibrary,
  useSemanticIndex,
  useSettings,
  useStripOpensFocusedSync,
} from "./hooks";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.restore();
  shell = null;
  installClipStore(createStandInStore());
  vi.restoreAllMocks();
});

function use(store: ClipStore) {
  installClipStore(store);
  return store;
}

describe("store hooks", () => {
  it("starts the library on mount and re-renders on changes of its snapshot", async () => {
    const store = use(createStandInStore());
    function Library() {
      const library = useLibrary();
      const settings = useSettings();
      return <p>{`${library.total}/${settings.theme ?? "-"}`}</p>;
    }
    render(<Library />);
    await act(async () => {});
    expect(store.getSnapshot("loaded")).toBe(true);
    expect(screen.getByRole("paragraph").textContent).toBe("0/-");
    await act(() => store.updateSetting("theme", "dark"));
    expect(screen.getByRole("paragraph").textContent).toBe("0/dark");
  });

  it("logs a failed start and tells the window in the words of its category", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    use({
      ...createStandInStore(),
      start: () => Promise.reject(new Error("database disk image is malformed")),
    });
    const told: string[] = [];
    const listener = (e: Event) => told.push((e as CustomEvent<string>).detail);
    window.addEventListener("tarno:native-error", listener);
    function Library() {
      useLibrary();
      return null;
    }
    render(<Library />);
    await act(async () => {});
    window.removeEventListener("tarno:native-error", listener);
    expect(told).toEqual([
      "Tarno could not read or save local data. Open Diagnostics before retrying.",
    ]);
    expect(console.error).toHaveBeenCalledWith("[tarno] library.open.failed", expect.anything());
  });

  it("asks for a semantic index refresh when mounted", () => {
    const refresh = vi.fn();
    use({ ...createStandInStore(), refreshSemanticIndex: refresh });
    function Index() {
      useSemanticIndex();
      return null;
    }
    render(<Index />);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it("reads the AI model report once per page", async () => {
    shell = fakeShell({
      ai_model_info: () => ({
        embeddings: true,
        classification: true,
        ocr: false,
        translation: false,
      }),
    });
    function Info() {
      const info = useAiModelInfo();
      return <p>{info ? String(info.embeddings) : "…"}</p>;
    }
    render(
      <>
        <Info />
        <Info />
      </>,
    );
    await act(async () => {});
    expect(screen.getAllByRole("paragraph").map((p) => p.textContent)).toEqual(["true", "true"]);
    expect(shell.commands()).toEqual(["ai_model_info"]);
  });
});

describe("settings pushes", () => {
  function Sync() {
    useHudSettingsSync();
    useStripOpensFocusedSync();
    return null;
  }

  it("sends the display settings inside the host, again when they change, ignoring failures", async () => {
    shell = fakeShell({
      set_hud_enabled: () => null,
      set_hud_position: () => null,
      set_strip_opens_focused: () => {
        throw "strip window missing";
      },
    });
    const store = use(createStandInStore());
    render(<Sync />);
    await act(() => store.updateSetting("hudPosition", "bottom"));
    await act(() => store.updateSetting("hudEnabled", true));
    await act(() => store.updateSetting("pasteStripOpensFocused", false));
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["set_hud_enabled", { enabled: false }],
      ["set_hud_position", { position: "top" }],
      ["set_strip_opens_focused", { focused: true }],
      ["set_hud_position", { position: "bottom" }],
      ["set_hud_enabled", { enabled: true }],
      ["set_strip_opens_focused", { focused: false }],
    ]);
  });

  it("sends nothing outside the host", () => {
    const call = vi.fn();
    setTransport({ call });
    render(<Sync />);
    setTransport(null);
    expect(call).not.toHaveBeenCalled();
  });
});
