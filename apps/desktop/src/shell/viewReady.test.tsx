// The main window's page says it is ready only once its view, loaded on demand, has mounted; keys
// typed on the loading shell meanwhile reach the view afterwards, in order.
import { act, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { Root } from "react-dom/client";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { MainPage } from "../views/pages";
import { renderSurface } from "./renderSurface";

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
