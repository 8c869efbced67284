// What the store's suites open before each test and close after it: a world sealed with the
// test's group key on the test's clock, and stores on it as the main window's page opens them.
import type { GroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../../runtime/runtimeContext";
import type { ClipRepo, ClipRepoOptions } from "../clipRepo";
import type { LibraryWorld, LibraryWorldFactory } from "./libraryWorlds";
import { testEngine } from "./engine";

export function openSuiteWorld(
  makeWorld: LibraryWorldFactory,
  group: GroupKey,
  now: () => Date,
): Promise<LibraryWorld> {
  return makeWorld({
    groupKey: () => group,
    decryptClip: clipOpener([group]),
    fullTextEnabled: () => true,
    schemaMaintenance: false,
    now: () => now().getTime(),
  });
}

/** The main window's store on `world`, keeping nothing locally and sending no events. */
export function suiteRepoOptions(
  world: Pick<LibraryWorld, "storage" | "blobStore">,
  group: GroupKey,
  now: () => Date,
): ClipRepoOptions {
  return {
    engine: testEngine(world.storage, world.blobStore, group),
    surface: "main",
    desktop: true,
    now,
    localStore: null,
    emit: async () => undefined,
  };
}

export function closeSuiteWorld(repos: ClipRepo[], world: LibraryWorld): void {
  for (const repo of repos.splice(0)) repo.close();
  world.close();
}
