// The main window's page says it is ready only once its view, loaded on demand, has mounted; keys
// typed on the loading shell meanwhile reach the view afterwards, in order; and when its first
// frame counts as drawn.
import { act, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { Root } from "react-dom/client";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { MainPage } from "../views/pages";
import { renderSurface } from "./renderSurface";
import { holdEarlyKeys } from "./viewReady";

let root: Root | null = null;
let shell: FakeShell | null = null;

afterEach(() => {
  act(() => root?.unmount());
  shell?.restore();
});

const type = (key: string, init: KeyboardEventInit = {}) =>
  window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...init }));

it("Ctrl+K and a word typed on the loading shell open the palette holding the word", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  // The shell releases the events it held when told: the view listening for them must be there.
  let viewAtReady: boolean | null = null;
  shell = fakeShell({
    window_presented: () => true,
    __bridge_ready: () => {
      viewAtReady = document.querySelector(".top-search") !== null;
      return null;
    },
  });
  act(() => {
    root = renderSurface(MainPage, "main");
  });
  expect(screen.getByRole("status").className).toBe("main-shell-loading");
  type("k", { code: "KeyK", ctrlKey: true });
  for (const key of "pause") type(key, { code: `Key${key.toUpperCase()}` });
  // The view is compiled on its first import, which on a busy machine takes seconds.
  const field = await screen.findByRole(
    "combobox",
    { name: "Filter commands" },
    { timeout: 15_000 },
  );
  await vi.waitFor(() => expect((field as HTMLInputElement).value).toBe("pause"));
  expect(document.activeElement).toBe(field);
  expect(viewAtReady).toBe(true);
}, 20_000);

it("the keys wait for the events the shell flushed, even when its answer overtakes them", async () => {
  // A page load of its own: readiness is said once per load.
  vi.resetModules();
  const { fakeShell: freshShell } = await import("../test/fakeShell");
  const { MainPage: FreshMainPage } = await import("../views/pages");
  const { renderSurface: freshRender } = await import("./renderSurface");
  document.body.innerHTML = '<div id="root"></div>';
  // The window was shown while the page loaded: its "shown" event was held, and reaches the page
  // only after the answer to its readiness.
  let shown = false;
  shell = freshShell({
    window_presented: () => true,
    __bridge_ready: () => {
      setTimeout(() => {
        shell?.deliver("navigate://window-shown", null);
        shown = true;
      });
      return 1;
    },
  });
  act(() => {
    root = freshRender(FreshMainPage, "main");
  });
  type("k", { code: "KeyK", ctrlKey: true });
  for (const key of "pause") type(key, { code: `Key${key.toUpperCase()}` });
  const field = await screen.findByRole(
    "combobox",
    { name: "Filter commands" },
    { timeout: 15_000 },
  );
  await vi.waitFor(() => expect((field as HTMLInputElement).value).toBe("pause"));
  // Once the window has been told it was shown, and a frame later, the palette is still open,
  // holding the word, and keeps the keyboard.
  await vi.waitFor(() => expect(shown).toBe(true));
  await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  expect(screen.getByRole("combobox", { name: "Filter commands" })).toBe(field);
  expect(document.activeElement).toBe(field);
}, 20_000);

it("held keys replayed move the focus with Tab and Shift+Tab inside a modal, then type", () => {
  document.body.innerHTML = `
    <input aria-label="behind" />
    <div role="dialog" aria-modal="true">
      <button>Snippet</button><input aria-label="title" /><textarea aria-label="text"></textarea>
    </div>`;
  const text = screen.getByRole("textbox", { name: "text" });
  text.focus();
  const keys = holdEarlyKeys();
  type("Tab", { shiftKey: true });
  type("Tab", { shiftKey: true });
  type("Tab", { shiftKey: true });
  type("Tab");
  expect(document.activeElement).toBe(text);
  keys.replay();
  // Past the dialog's first and last stops the focus wraps; the field behind is never reached.
  expect(document.activeElement).toBe(screen.getByRole("button", { name: "Snippet" }));
  text.focus();
  const more = holdEarlyKeys();
  type("Tab", { shiftKey: true });
  type("x");
  more.replay();
  expect((screen.getByRole("textbox", { name: "title" }) as HTMLInputElement).value).toBe("x");
});

it.each([
  { visibility: "hidden", drawnBeforeTheView: true },
  { visibility: "visible", drawnBeforeTheView: false },
] as const)(
  "a page $visibility at start: the view counts as drawn before it mounts: $drawnBeforeTheView",
  async ({ visibility, drawnBeforeTheView }) => {
    vi.resetModules();
    const ready = await import("./viewReady");
    const state = vi.spyOn(document, "visibilityState", "get").mockReturnValue(visibility);
    try {
      let drawn = false;
      void ready.viewDrawn().then(() => (drawn = true));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(drawn).toBe(drawnBeforeTheView);
      await ready.viewMounted(ready.holdEarlyKeys());
      await vi.waitFor(() => expect(drawn).toBe(true));
    } finally {
      state.mockRestore();
    }
  },
);
