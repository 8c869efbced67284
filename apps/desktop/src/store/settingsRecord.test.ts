// The settings record in the clip store: start takes the stored record as it is, a reload
// upgrades it, each change is saved, announced and sets off what its key needs, and other
// windows' announcements reload it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { downloadFullImagesOn, SETTINGS_DEFAULTS } from "@tarno/core/shared";
import { memoryBlobStore } from "../blobs/blobStore";
import { pageLogEntries } from "../errors/log";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { makeClip } from "../storage/testing/fixtures";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { ClipRepo, SETTINGS_EVENT, type ClipRepoOptions } from "./clipRepo";
import { testEngine } from "./testing/engine";

const DAY = 86_400_000;
const now = new Date("2026-05-01T10:00:00.000Z");
const group = generateGroupKey();

let shell: FakeShell | null = null;
const repos: ClipRepo[] = [];

afterEach(() => {
  for (const repo of repos.splice(0)) repo.close();
  shell?.restore();
  shell = null;
});

function memoryStorage(stored?: Record<string, unknown>): MemoryStorage {
  const storage = new MemoryStorage({
    groupKey: () => group,
    decryptClip: clipOpener([group]),
    now: () => now.getTime(),
  });
  if (stored) void storage.saveSettings(stored);
  return storage;
}

/** A window's clip store over `storage`, inside the desktop app, its broadcasts recorded. */
async function open(storage: MemoryStorage, extra: Partial<ClipRepoOptions> = {}) {
  shell ??= fakeShell({ database_revision: () => 1 });
  const emitted: unknown[] = [];
  const repo = new ClipRepo({
    engine: testEngine(storage, memoryBlobStore(), group),
    surface: "main",
    desktop: true,
    now: () => now,
    localStore: null,
    emit: async (event, payload) => void emitted.push([event, payload]),
    ...extra,
  });
  repos.push(repo);
  await repo.start();
  return { repo, emitted };
}

describe("reading the settings record", () => {
  it("keeps alerts as stored at start; the first reload turns them off and saves", async () => {
    const storage = memoryStorage({ hudEnabled: true });
    const { repo } = await open(storage);
    expect(repo.getSettingsSnapshot().hudEnabled).toBe(true);
    await repo.getSettings();
    expect(repo.getSettingsSnapshot()).toMatchObject({ hudEnabled: false, hudOffByDefault: true });
    expect(await storage.getSettings()).toMatchObject({ hudEnabled: false, hudOffByDefault: true });
    await repo.updateSetting("hudEnabled", true);
    await repo.getSettings();
    expect(repo.getSettingsSnapshot().hudEnabled).toBe(true);
  });

  it("reloads the older Drive switch as the backup switch", async () => {
    const storage = memoryStorage({ googleDriveSyncEnabled: true, hudOffByDefault: true });
    const { repo } = await open(storage);
    const reloaded = await repo.getSettings();
    expect(reloaded).toMatchObject({
      googleDriveBackupEnabled: true,
      googleDriveSyncEnabled: false,
    });
    expect(await storage.getSettings()).toMatchObject({
      googleDriveBackupEnabled: true,
      googleDriveSyncEnabled: false,
    });
  });

  it("answers the default of every key the stored record lacks, in the defaults' order", async () => {
    const { repo } = await open(memoryStorage({ retentionDays: 30, hudOffByDefault: true }));
    const settings = repo.getSettingsSnapshot();
    expect(settings.retentionDays).toBe(30);
    expect(settings.semanticMinScore).toBe(0.35);
    expect(settings.windowsIntegration).toEqual({ requireHello: true });
    expect(Object.keys(settings).slice(0, 5)).toEqual([
      "theme",
      "hudEnabled",
      "hudOffByDefault",
      "hudPosition",
      "pasteStripOpensFocused",
    ]);
    expect(Object.keys(SETTINGS_DEFAULTS).at(-1)).toBe("mcpAllowContent");
  });

  it("counts an absent downloadFullImages as on", async () => {
    const { repo } = await open(memoryStorage());
    expect(repo.getSettingsSnapshot().downloadFullImages).toBeUndefined();
    expect(downloadFullImagesOn(repo.getSettingsSnapshot())).toBe(true);
    expect(downloadFullImagesOn({ downloadFullImages: false })).toBe(false);
  });

  it("answers the current record when none is stored", async () => {
    const storage = memoryStorage();
    const { repo } = await open(storage, { desktop: false });
    expect(repo.freshInstall).toBe(true);
    const before = repo.getSettingsSnapshot();
    expect(await repo.getSettings()).toBe(before);
    expect(await storage.getSettings()).toBeNull();
  });
});

describe("a window that reads its library late", () => {
  it("follows the settings record before its library, without keys", async () => {
    shell ??= fakeShell({});
    const records = memoryStorage({ hudOffByDefault: true, smartPasteEnabled: false });
    const repo = new ClipRepo({
      engine: () => Promise.reject(new Error("keys are not loaded")),
      surface: "strip",
      desktop: true,
      emit: async () => undefined,
      settingsStorage: () => records,
    });
    repos.push(repo);
    expect(repo.settingsKnown).toBe(false);
    await repo.followSettings();
    expect(repo.settingsKnown).toBe(true);
    expect(repo.settings.smartPasteEnabled).toBe(false);
    await records.saveSettingsKeys({ hotkey: "Ctrl+Shift+Space" });
    const heard = new Promise<void>((resolve) => repo.subscribeSettings(resolve));
    shell.deliver(SETTINGS_EVENT, { origin: "main" });
    await heard;
    expect(repo.settings.hotkey).toBe("Ctrl+Shift+Space");
    await repo.updateSetting("theme", "dark");
    expect(await records.getSettings()).toMatchObject({ theme: "dark", smartPasteEnabled: false });
  });
});

describe("the low-power defaults", () => {
  it("turn a stored 0 into 20 at the first start, and never again", async () => {
    const storage = memoryStorage({ aiMinimumBatteryPercent: 0, aiPauseOnThermalPressure: false });
    const logged = () => pageLogEntries().filter((e) => e.event === "lowPower.defaults.restored");
    const before = logged().length;
    const first = await open(storage);
    expect(first.repo.getSettingsSnapshot()).toMatchObject({
      aiMinimumBatteryPercent: 20,
      aiPauseOnThermalPressure: true,
      lowPowerDefaultsRestored: true,
    });
    expect(logged().slice(before)).toEqual([
      expect.objectContaining({
        fields: { aiMinimumBatteryPercent: 20, aiPauseOnThermalPressure: true },
      }),
    ]);
    await first.repo.updateSetting("aiMinimumBatteryPercent", 0);
    const second = await open(storage);
    expect(second.repo.getSettingsSnapshot().aiMinimumBatteryPercent).toBe(0);
    expect(logged().length).toBe(before + 1);
    expect(await storage.getSettings()).toMatchObject({ aiMinimumBatteryPercent: 0 });
  });

  it("are left alone outside the desktop app", async () => {
    const storage = memoryStorage({ aiMinimumBatteryPercent: 0 });
    const { repo } = await open(storage, { desktop: false });
    expect(repo.getSettingsSnapshot().aiMinimumBatteryPercent).toBe(0);
  });
});

describe("announcements between windows", () => {
  it("reloads on another window's change, not on its own", async () => {
    const storage = memoryStorage({ hudOffByDefault: true });
    const { repo } = await open(storage);
    const reload = vi.spyOn(storage, "getSettings");
    await storage.saveSettings({ hudOffByDefault: true, theme: "dark" });
    shell!.deliver(SETTINGS_EVENT, { origin: "main" });
    await Promise.resolve();
    expect(reload).not.toHaveBeenCalled();
    expect(repo.getSettingsSnapshot().theme).toBe("system");
    const heard = new Promise<void>((resolve) => repo.subscribeSettings(resolve));
    shell!.deliver(SETTINGS_EVENT, { origin: "strip" });
    await heard;
    expect(repo.getSettingsSnapshot().theme).toBe("dark");
  });

  it("keeps its own change whose save is on its way when another window's change reloads it", async () => {
    const storage = memoryStorage({ hudOffByDefault: true });
    const { repo } = await open(storage);
    const save = storage.saveSettingsKeys.bind(storage);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    vi.spyOn(storage, "saveSettingsKeys").mockImplementationOnce(async (changes) => {
      await held;
      await save(changes);
    });
    const changed = repo.updateSetting("hudPosition", "bottom");
    await storage.saveSettingsKeys({ theme: "dark" });
    await repo.getSettings();
    expect(repo.getSettingsSnapshot()).toMatchObject({ hudPosition: "bottom", theme: "dark" });
    release();
    await changed;
    expect(await storage.getSettings()).toMatchObject({ hudPosition: "bottom", theme: "dark" });
  });

  it("announces each change with the window's name", async () => {
    const { repo, emitted } = await open(memoryStorage(), { surface: "strip" });
    await repo.updateSetting("theme", "light");
    expect(emitted.at(-1)).toEqual([SETTINGS_EVENT, { origin: "strip" }]);
  });

  it("traces a change from the window that announced it to the window that reloaded it", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    const traced = (event: string) =>
      debug.mock.calls
        .filter(([line]) => line === `[tarno] ${event}`)
        .map(([, fields]) => fields as Record<string, unknown>);
    const storage = memoryStorage({ hudOffByDefault: true });
    const failing = { emit: () => Promise.reject(new Error("no shell")) };
    const { repo: silent } = await open(storage, failing);
    await silent.updateSetting("theme", "light");
    expect(traced("settings.announced")).toEqual([]);
    silent.close();

    const { repo: strip } = await open(storage, { surface: "strip" });
    await strip.updateSetting("theme", "dark");
    const [announced] = traced("settings.announced");
    expect(announced).toMatchObject({ setting: "theme", window: "strip" });
    const { startedAt, sentAt } = announced as Record<string, number>;
    expect(sentAt).toBeGreaterThanOrEqual(startedAt!);

    const { repo: main } = await open(storage);
    const applied = new Promise<void>((resolve) => main.subscribeSettings(resolve));
    shell!.deliver(SETTINGS_EVENT, { origin: "strip" });
    await applied;
    await vi.waitFor(() => expect(traced("settings.reloaded")).not.toEqual([]));
    // The strip's own page heard its own announcement too, and passed it over.
    const reloaded = traced("settings.reloaded");
    expect(reloaded).toEqual([
      expect.objectContaining({
        origin: "strip",
        window: "main",
        heardAt: expect.any(Number),
        appliedAt: expect.any(Number),
      }),
    ]);
    const { heardAt, appliedAt } = reloaded[0] as Record<string, number>;
    expect(appliedAt).toBeGreaterThanOrEqual(heardAt!);
    expect(heardAt).toBeGreaterThanOrEqual(sentAt!);
  });
});

describe("changing a setting", () => {
  it("changes the record in memory and tells listeners before a failed save rejects", async () => {
    const storage = memoryStorage();
    const { repo, emitted } = await open(storage);
    const before = emitted.length;
    vi.spyOn(storage, "saveSettingsKeys").mockRejectedValueOnce(new Error("disk full"));
    const heard: unknown[] = [];
    repo.subscribeSettings(() => heard.push(repo.getSettingsSnapshot().hudPosition));
    await expect(repo.updateSetting("hudPosition", "bottom")).rejects.toThrow("disk full");
    expect(heard).toEqual(["bottom"]);
    expect(repo.getSettingsSnapshot().hudPosition).toBe("bottom");
    expect(emitted).toHaveLength(before);
  });

  it("refuses a key the record does not have, changing nothing", async () => {
    const storage = memoryStorage();
    const { repo } = await open(storage);
    const snapshot = repo.getSettingsSnapshot();
    await expect(repo.updateSetting("noSuchSetting", true)).rejects.toThrow(
      "“noSuchSetting” is not a Tarno setting.",
    );
    expect(repo.getSettingsSnapshot()).toBe(snapshot);
  });

  it("prunes expired clips but none by age when retention becomes 0", async () => {
    const storage = memoryStorage();
    const { repo } = await open(storage);
    const old = new Date(now.getTime() - 400 * DAY).toISOString();
    await storage.upsertClips([
      makeClip(group, "old", { createdAt: old, updatedAt: old }),
      makeClip(group, "expired", { expiresAt: new Date(now.getTime() - 1).toISOString() }),
    ]);
    await repo.updateSetting("retentionDays", 0);
    expect(await storage.getClip("old")).not.toBeNull();
    expect(await storage.getClip("expired")).toBeNull();
  });

  it.each([
    // [key, value, inside the desktop app, what it sets off]
    ["localOnlyMode", true, true, ["restart:local-only"]],
    ["localOnlyMode", false, false, []],
    ["downloadFullImages", true, true, ["prefetch"]],
    ["downloadFullImages", false, true, []],
    ["concealSecretsByDefault", false, true, ["refresh"]],
    ["theme", "dark", true, []],
  ] as const)("%s = %s (desktop %s) sets off %o", async (key, value, desktop, expected) => {
    const calls: string[] = [];
    const { repo } = await open(memoryStorage(), {
      desktop,
      sync: {
        push: () => undefined,
        restart: async (reason) => void calls.push(`restart:${reason}`),
        prefetchImages: () => void calls.push("prefetch"),
      },
    });
    const refresh = vi.spyOn(repo, "refresh").mockImplementation(async () => {
      calls.push("refresh");
    });
    await repo.updateSetting(key, value);
    refresh.mockRestore();
    expect(calls).toEqual(expected);
  });
});

describe("sync switches and whole records", () => {
  it("sets a sync switch from the stored record, announces it and restarts sync", async () => {
    const storage = memoryStorage({ relaySyncEnabled: false, theme: "dark" });
    const restarts: string[] = [];
    const { repo, emitted } = await open(storage, {
      sync: { push: () => undefined, restart: async (reason) => void restarts.push(reason) },
    });
    expect(await repo.getSyncPreferences()).toEqual({
      p2pSyncEnabled: true,
      relaySyncEnabled: false,
    });
    const listener = vi.fn();
    repo.subscribeSettings(listener);
    expect(await repo.setSyncPreference("p2pSyncEnabled", false)).toBe(true);
    expect(listener).not.toHaveBeenCalled();
    expect(repo.getSettingsSnapshot()).toMatchObject({ p2pSyncEnabled: false, theme: "dark" });
    expect(await repo.getSyncPreferences()).toEqual({
      p2pSyncEnabled: false,
      relaySyncEnabled: false,
    });
    expect(restarts).toEqual(["sync-preference"]);
    expect(emitted.at(-1)).toEqual([SETTINGS_EVENT, { origin: "main" }]);
  });

  it("commits a whole record, and tells listeners once emitted", async () => {
    const storage = memoryStorage({ theme: "dark", retentionDays: 7 });
    const { repo } = await open(storage);
    const listener = vi.fn();
    repo.subscribeSettings(listener);
    await repo.commitSettings({ retentionDays: 30 });
    expect(await storage.getSettings()).toEqual({ retentionDays: 30 });
    expect(repo.getSettingsSnapshot()).toMatchObject({ retentionDays: 30, theme: "system" });
    expect(listener).not.toHaveBeenCalled();
    const committed = repo.getSettingsSnapshot();
    repo.emitSettings();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(repo.getSettingsSnapshot()).not.toBe(committed);
    expect(repo.getSettingsSnapshot()).toEqual(committed);
  });
});
