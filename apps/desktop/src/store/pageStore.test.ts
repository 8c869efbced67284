// The main page's clip store opens its keys and storage only once its start is let go (the
// window's first frame drawn), whichever route asks it to start before then.
import { beforeEach, expect, it, vi } from "vitest";

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
});

it("opens no keys or storage while its start is held, then starts for every caller", async () => {
  const { registerPageServices } = await import("../pageServices");
  const { startPageClipStore } = await import("./pageStore");
  const { clipStore } = await import("./clipStore");
  registerPageServices();
  let letGo!: () => void;
  const repo = startPageClipStore(new Promise<void>((resolve) => (letGo = resolve)));
  // A view asking for the library, and the agent host waiting for the store.
  const asked = [clipStore().start(), repo.whenStarted()];
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(localStorage.getItem("tarno.identity")).toBeNull();
  expect(repo.loaded).toBe(false);
  letGo();
  await Promise.all(asked);
  expect(repo.loaded).toBe(true);
  expect(localStorage.getItem("tarno.identity")).not.toBeNull();
  expect(clipStore().getSnapshot("status")).toEqual({ phase: "ready" });
});
