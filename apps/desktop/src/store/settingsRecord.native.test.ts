// Two windows' clip stores over one encrypted database of the bridge harness: changes to
// different settings made at the same moment both stay in the stored record.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../runtime/runtimeContext";
import { nativeSqlBridge } from "../storage/sqlBridge";
import { SqliteStorage } from "../storage/sqliteStorage";
import type { StorageConfig } from "../storage/types";
import { ClipRepo, type ClipRepoEngine } from "./clipRepo";
import { harnessLibraryWorld, type LibraryWorld } from "./testing/libraryWorlds";
import { testEngine } from "./testing/engine";

describe(
  "settings changed by two windows at once (encrypted database)",
  { timeout: 60_000 },
  () => {
    const group = generateGroupKey();
    const config: StorageConfig = {
      groupKey: () => group,
      decryptClip: clipOpener([group]),
      schemaMaintenance: false,
    };
    let world: LibraryWorld;
    const repos: ClipRepo[] = [];

    const open = async (surface: string, storage: ClipRepoEngine["storage"]) => {
      const repo = new ClipRepo({
        engine: testEngine(storage, world.blobStore, group),
        surface,
        desktop: true,
        localStore: null,
        emit: async () => undefined,
      });
      repos.push(repo);
      await repo.start();
      return repo;
    };

    beforeEach(async () => {
      world = await harnessLibraryWorld(config);
    });

    afterEach(() => {
      for (const repo of repos.splice(0)) repo.close();
      world.close();
    });

    it("keeps both changes, each written as its own key", async () => {
      await world.storage.saveSettings({
        hudOffByDefault: true,
        mcpAllowWrite: true,
        theme: "dark",
      });
      const main = await open("main", world.storage);
      const strip = await open(
        "strip",
        new SqliteStorage({ ...config, bridge: nativeSqlBridge() }),
      );
      await Promise.all([
        main.updateSetting("mcpAllowWrite", false),
        strip.updateSetting("hudPosition", "bottom"),
      ]);
      expect(await world.storage.getSettings()).toMatchObject({
        mcpAllowWrite: false,
        hudPosition: "bottom",
        theme: "dark",
      });
      await main.getSettings();
      await strip.getSettings();
      for (const repo of [main, strip]) {
        expect(repo.getSettingsSnapshot()).toMatchObject({
          mcpAllowWrite: false,
          hudPosition: "bottom",
        });
      }
    });
  },
);
