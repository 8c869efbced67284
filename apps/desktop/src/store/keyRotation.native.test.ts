// The group-key rotation over the real encrypted database of the bridge harness: the library
// re-sealed and the outbox emptied, a failed write rolled back, and a rotation left prepared
// finished by the next start.
import { afterEach, describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../runtime/runtimeContext";
import { TRANSITION_ENTRY } from "../keys/keyStore";
import { recoverRotation, rotationOver } from "./keyRotation";
import { harnessLibraryWorld, type LibraryWorld } from "./testing/libraryWorlds";
import {
  devices,
  GONE,
  installation,
  keysOf,
  library,
  NOW,
  PEER,
  RESTORED,
  rotate,
  type RotationStores,
} from "./testing/rotationWorld";

describe("group-key rotation (encrypted database)", { timeout: 60_000 }, () => {
  let world: LibraryWorld | null = null;
  afterEach(() => world?.close());

  const harness = async (groups: () => GroupKey[]): Promise<RotationStores> => {
    world = await harnessLibraryWorld({
      groupKey: () => groups()[0],
      decryptClip: (value) => clipOpener(groups())(value),
      schemaMaintenance: false,
    });
    await world.storage.init();
    return { storage: world.storage, blobs: world.blobStore };
  };

  it("re-seals every clip, empties the outbox and survives a failed write", async () => {
    const at = await installation(harness, { lostClip: false });
    const before = await library(at, [at.old]);
    const keys = keysOf(at.keys);
    const storage = Object.create(at.storage) as typeof at.storage;
    storage.discardOutbox = () => Promise.reject(new Error("disk full"));
    await expect(rotate({ ...at, storage }, keys)).rejects.toThrow(RESTORED);
    expect(await library(at, [at.old])).toEqual(before);
    expect(await world!.outbox()).toHaveLength(1);

    const next = generateGroupKey();
    const result = await rotate(at, keys, { next });
    expect(result).toMatchObject({ clips: 3, unreadableClips: 0, retainedBlobs: 2 });
    expect(await library(at, [next])).toEqual(before);
    expect(await world!.outbox()).toEqual([]);
    expect((await devices(at))[GONE]).toMatchObject({ trustState: "revoked", revokedAt: NOW });
    expect((await devices(at))[PEER]!.trustState).toBe("recovery-required");
  });

  it("a rotation left prepared is finished at start with the same new key", async () => {
    const at = await installation(harness, { lostClip: false });
    const before = await library(at, [at.old]);
    const next = generateGroupKey();
    const keys = keysOf(at.keys);
    keys.saveCheckpoint = async (record) => {
      await at.keys.saveRotationCheckpoint(record);
      if (record?.phase === "prepared") throw new Error("process ended");
    };
    await rotate(at, keys, { next }).catch(() => undefined);
    const restarted = await at.open();
    await recoverRotation(rotationOver(at.storage, at.blobs, keysOf(restarted)));
    expect(restarted.getGroupKey()).toEqual(next);
    expect(at.entries.has(TRANSITION_ENTRY)).toBe(false);
    expect(await library(at, [next])).toEqual(before);
  });
});
