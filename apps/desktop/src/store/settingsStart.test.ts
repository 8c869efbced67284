// The stored settings record at the clip store's start: its listeners hear it, and a change made
// while it is still being read (the main window writes back its hotkeys at once) joins it.
import { describe, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../blobs/blobStore";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { ClipRepo } from "./clipRepo";
import { testEngine } from "./testing/engine";

const STORED = { pasteStripOpensFocused: false, hudPosition: "bottom", theme: "dark" };

function world() {
  const group = generateGroupKey();
  const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  const repo = new ClipRepo({
    engine: testEngine(storage, memoryBlobStore(), group),
    surface: "main",
    desktop: false,
  });
  return { storage, repo };
}

/** Holds the storage's settings read until `release` is called. */
function heldRead(storage: MemoryStorage) {
  const read = storage.getSettings.bind(storage);
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  let asked!: () => void;
  const reading = new Promise<void>((resolve) => (asked = resolve));
  vi.spyOn(storage, "getSettings").mockImplementation(async () => {
    asked();
    await gate;
    return read();
  });
  return { reading, release };
}

describe("the stored settings at start", () => {
  it("tells the settings' listeners once the record is read", async () => {
    const { storage, repo } = world();
    await storage.saveSettings(STORED);
    const heard: unknown[] = [];
    repo.subscribeSettings(() => heard.push(repo.settings.pasteStripOpensFocused));
    await repo.start();
    expect(heard).toEqual([false]);
    expect(repo.settings).toMatchObject(STORED);
  });

  it.each([
    ["before the storage is reached", false],
    ["while the record is read", true],
  ])("keeps the record when a setting changes %s", async (_when, waitForRead) => {
    const { storage, repo } = world();
    await storage.saveSettings(STORED);
    const held = heldRead(storage);
    const started = repo.start();
    if (waitForRead) await held.reading;
    const changed = repo.updateSetting("hotkey", "Ctrl+Alt+V");
    held.release();
    await Promise.all([started, changed]);
    const expected = { ...STORED, hotkey: "Ctrl+Alt+V" };
    expect(repo.settings).toMatchObject(expected);
    expect(await storage.getSettings()).toMatchObject(expected);
  });

  it("still takes changes when the record could not be read", async () => {
    const { storage, repo } = world();
    vi.spyOn(storage, "getSettings").mockRejectedValueOnce(new Error("disk gone"));
    await expect(repo.start()).rejects.toThrow("disk gone");
    await repo.updateSetting("hotkey", "Ctrl+Alt+V");
    expect(await storage.getSettings()).toMatchObject({ hotkey: "Ctrl+Alt+V" });
  });
});
