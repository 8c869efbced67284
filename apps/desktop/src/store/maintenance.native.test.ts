// The same upkeep and type changes over the real encrypted database of the bridge harness, and
// the duplicate merge of real pictures with the core's own pixel hashes and fingerprints.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { encodePng } from "@tarno/core/node-surface";
import { storeBlobRef } from "../blobs/blobRefs";
import { clipOpener } from "../runtime/runtimeContext";
import { makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "./clipRepo";
import { describeMaintenanceSuite } from "./testing/maintenanceSuite";
import { harnessLibraryWorld, type LibraryWorld } from "./testing/libraryWorlds";
import { testEngine } from "./testing/engine";

describeMaintenanceSuite("SqliteStorage (encrypted database)", harnessLibraryWorld);

/** A 160×90 picture: a gradient with a bar, `noise` added to every third pixel, or a checkerboard. */
function screen(kind: "gradient" | "checker", noise = 0): Uint8Array {
  const width = 160;
  const height = 90;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const bump = (x + y) % 3 === 0 ? noise : 0;
      const value =
        kind === "checker"
          ? ((x >> 3) + (y >> 3)) % 2 === 0
            ? 255
            : 0
          : y > 40 && y < 50
            ? 30
            : Math.round((x / width) * 200) + 20;
      data[i] = value + bump;
      data[i + 1] = value + bump;
      data[i + 2] = 255 - value;
      data[i + 3] = 255;
    }
  }
  return encodePng({ width, height, data });
}

describe("duplicate merge of real pictures (encrypted database)", { timeout: 60_000 }, () => {
  let group: GroupKey;
  let world: LibraryWorld;
  let repo: ClipRepo;
  const now = new Date("2026-05-01T10:00:00.000Z");

  beforeEach(async () => {
    group = generateGroupKey();
    world = await harnessLibraryWorld({
      groupKey: () => group,
      decryptClip: clipOpener([group]),
      fullTextEnabled: () => true,
      schemaMaintenance: false,
      now: () => now.getTime(),
    });
    repo = new ClipRepo({
      engine: testEngine(world.storage, world.blobStore, group),
      surface: "main",
      desktop: true,
      now: () => now,
      localStore: null,
      emit: async () => undefined,
    });
    await repo.start();
  });

  afterEach(() => {
    repo.close();
    world.close();
  });

  it("joins the same screen from two devices, keeps another picture and one device's re-encoding", async () => {
    const shots = [
      // [device, minutes after the first, picture]
      ["laptop", 0, screen("gradient")],
      ["phone", 30, screen("gradient", 2)],
      ["tablet", 40, screen("checker")],
      ["laptop", 50, screen("gradient", 1)],
    ] as const;
    const clips = [];
    for (const [index, [device, minutes, bytes]] of shots.entries()) {
      const blob = await storeBlobRef(world.blobStore, group, bytes, "image/png");
      clips.push(
        makeClip(group, `0190d000-0000-7000-8000-00000000000${index}`, {
          type: "image",
          hash: `sha256:${blob.id}`,
          blob,
          text: "",
          createdAt: new Date(now.getTime() - 3 * 3_600_000 + minutes * 60_000).toISOString(),
          meta: { sourceDevice: device, dimensions: "160x90", mime: "image/png" },
        }),
      );
    }
    await world.storage.upsertClips(clips);
    await repo.refresh();
    expect(await repo.dedupeLibrary()).toMatchObject({ groups: 1, removed: 1 });
    const left = (await world.storage.listClips({ types: ["image"] })).map((c) => c.id).sort();
    expect(left).toEqual([clips[0]!.id, clips[2]!.id, clips[3]!.id]);
    // The pixel hashes found are kept for the next run.
    const stored = await world.storage.loadImagePixelHashes();
    expect(Object.keys(stored)).toHaveLength(4);
    expect(new Set(Object.values(stored)).size).toBe(4);
  });
});
