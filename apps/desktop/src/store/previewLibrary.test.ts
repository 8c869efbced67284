// The sample library outside the desktop application: given to an empty library through capture,
// never to one that holds or once held clips, and not seeded twice.
import { beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../blobs/blobStore";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { PAST, makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "./clipRepo";
import { PREVIEW_CLIPS } from "./previewLibrary";
import { testEngine } from "./testing/engine";

describe("the sample library", () => {
  let group: GroupKey;
  let storage: MemoryStorage;

  beforeEach(() => {
    group = generateGroupKey();
    storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  });

  async function started(previewLibrary: boolean) {
    const repo = new ClipRepo({
      engine: testEngine(storage, memoryBlobStore(), group),
      surface: "main",
      desktop: false,
      previewLibrary,
    });
    await repo.start();
    repo.close();
    return repo;
  }

  it("fills an empty library with ten captured clips of several kinds and three paired devices", async () => {
    const repo = await started(true);
    expect(PREVIEW_CLIPS).toHaveLength(10);
    expect(repo.items).toHaveLength(10);
    expect(new Set(repo.items.map((card) => card.kind))).toEqual(
      new Set(["text", "link", "code", "color", "email", "phone", "address", "template"]),
    );
    // Captured as this device, the last sample on top.
    expect(repo.items[0]?.title).toBe("Meeting notes");
    expect((await storage.listClips()).every((clip) => clip.meta.sourceDevice === "Linux PC")).toBe(
      true,
    );
    const devices = await storage.listDevices();
    expect(devices.map((d) => [d.paired, d.isCurrent])).toEqual([
      [true, false],
      [true, false],
      [true, false],
    ]);
    // Started again, the library is not empty and nothing is added.
    expect((await started(true)).items).toHaveLength(10);
  });

  it.each([
    ["a live clip", {}],
    ["only a clip in Trash", { deletedAt: PAST }],
  ])("leaves a library holding %s as it is", async (_, fields) => {
    await storage.upsertClip(makeClip(group, "mine", fields));
    await started(true);
    expect((await storage.listClips({ includeDeleted: true })).map((c) => c.id)).toEqual(["mine"]);
    expect(await storage.listDevices()).toEqual([]);
  });

  it("is not given where the page does not ask for it", async () => {
    expect((await started(false)).items).toEqual([]);
  });
});
