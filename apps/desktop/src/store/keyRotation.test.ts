// Replacing the group key when a device is removed: the library re-sealed under the new key, the
// devices' trust, the rollback of a failed commit and the recovery at the next start, over the
// memory storage and a real key store kept in a map of entries.
import { afterEach, describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { TRANSITION_ENTRY, type KeyRotationCheckpoint } from "../keys/keyStore";
import type { MemoryStorage } from "../storage/memoryStorage";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { ClipRepo } from "./clipRepo";
import { testEngine } from "./testing/engine";
import {
  recoverRotation,
  rotationOver,
  unpairDevice,
  type RotationKeys,
  type RotationProgress,
} from "./keyRotation";
import {
  device,
  devices,
  EARLIER,
  GONE,
  installation,
  type Installation,
  keysOf,
  library,
  NOW,
  OLD_REVOKED,
  PEER,
  RECOVERY,
  RESTORED,
  rotate,
  SELF,
} from "./testing/rotationWorld";

describe("group-key rotation", () => {
  it("re-seals the library, revokes the device, asks peers to prove the new key", async () => {
    const at = await installation();
    const before = await library(at, [at.old]);
    const lost = (await at.storage.getClip("lost"))!.content;
    const next = generateGroupKey();
    const progress: RotationProgress[] = [];
    const result = await rotate(at, keysOf(at.keys), { next, onProgress: (p) => progress.push(p) });

    expect(result).toEqual({
      oldKeyId: at.old.id,
      newKeyId: next.id,
      revokedDeviceId: GONE,
      recoveryRequiredDeviceIds: [PEER],
      clips: 3,
      retainedBlobs: 2,
      unreadableBlobs: 1,
      unreadableClips: 1,
    });
    expect(at.keys.getGroupKey()).toEqual(next);
    expect(at.keys.getGroupKeys().map((k) => k.id)).toEqual([next.id, at.old.id]);
    expect(at.entries.has(TRANSITION_ENTRY)).toBe(false);
    expect(await library(at, [next])).toEqual({ ...before, lost: `sealed:${lost.keyId}` });
    expect((await at.storage.getClip("lost"))!.content).toEqual(lost);
    expect((await at.storage.getClip("c3"))!.html!.keyId).toBe(next.id);
    expect(await at.storage.pendingClipIds()).toEqual([]);

    const after = await devices(at);
    expect(after[SELF]).toMatchObject({ paired: true, online: true, trustState: "trusted" });
    expect(after[GONE]).toMatchObject({ paired: false, trustState: "revoked", revokedAt: NOW });
    expect(after[PEER]).toMatchObject({ online: false, trustState: "recovery-required" });
    expect(after[PEER]!.revokedAt).toBeUndefined();
    expect(after[OLD_REVOKED]).toMatchObject({ trustState: "revoked", revokedAt: EARLIER });

    const verifying = progress.filter((p) => p.phase === "verifying");
    expect(verifying.map((p) => p.completed)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(verifying.every((p) => p.total === 6)).toBe(true);
    expect(progress.at(-1)).toEqual({ phase: "complete", completed: 5, total: 5 });
  });

  it.each([
    ["revoking itself", SELF, "The current device cannot revoke itself."],
    ["an unknown id", "nobody000000", "The device is no longer in the paired-device list."],
  ])("%s fails before anything is written", async (_, id, message) => {
    const at = await installation();
    const entries = new Map(at.entries);
    const before = { lib: await library(at, [at.old]), dev: await devices(at) };
    await expect(rotate(at, keysOf(at.keys), { revoke: id })).rejects.toThrow(message);
    expect(at.entries).toEqual(entries);
    expect({ lib: await library(at, [at.old]), dev: await devices(at) }).toEqual(before);
  });

  // Each commit step in turn fails once: the previous key, library and devices come back.
  it.each([1, 2, 3, 4, 5])("a failure at commit step %i is rolled back", async (step) => {
    const at = await installation();
    const keys = keysOf(at.keys);
    const before = { lib: await library(at, [at.old]), dev: await devices(at) };
    const boom = new Error(`step ${step}`);
    const once = <A extends unknown[], R>(
      fn: (...a: A) => Promise<R>,
      when: (...a: A) => boolean = () => true,
    ) => {
      let failed = false;
      return (...a: A) => {
        if (!failed && when(...a)) {
          failed = true;
          return Promise.reject(boom);
        }
        return fn(...a);
      };
    };
    const storage = Object.create(at.storage) as MemoryStorage;
    if (step === 1) keys.retainGroup = once(keys.retainGroup);
    if (step === 2) storage.upsertClips = once(at.storage.upsertClips.bind(at.storage));
    if (step === 3) storage.discardOutbox = once(at.storage.discardOutbox.bind(at.storage));
    if (step === 4) keys.installGroup = once(keys.installGroup);
    if (step === 5) keys.saveCheckpoint = once(keys.saveCheckpoint, (r) => r === null);

    const error = await rotate({ ...at, storage }, keys).catch((e: unknown) => e);
    expect(error).toMatchObject({
      name: "KeyRotationError",
      code: "commit-failed",
      message: RESTORED,
      cause: boom,
    });
    expect(at.entries.has(TRANSITION_ENTRY)).toBe(false);
    expect(at.keys.getGroupKey().id).toBe(at.old.id);
    expect(at.storage.currentGroupKey()?.id).toBe(at.old.id);
    expect({ lib: await library(at, [at.old]), dev: await devices(at) }).toEqual(before);
  });

  it("when the rollback fails too, the next start finishes with the same new key", async () => {
    const at = await installation();
    const keys = keysOf(at.keys);
    const before = await library(at, [at.old]);
    const next = generateGroupKey();
    keys.installGroup = () => Promise.reject(new Error("secure store gone"));
    const error = await rotate(at, keys, { next }).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: "commit-failed", message: RECOVERY });
    const causes = (error as Error).cause as { message: string; causes: unknown[] };
    expect(causes.message).toBe("Rotation and rollback both failed.");
    expect(causes.causes).toHaveLength(2);
    const left = JSON.parse(at.entries.get(TRANSITION_ENTRY)!) as KeyRotationCheckpoint;
    expect(left).toMatchObject({ phase: "committing", newGroup: next, revokedDeviceId: GONE });

    const restarted = await at.open();
    expect(await recoverRotation(rotationOver(at.storage, at.blobs, keysOf(restarted)))).toBe(
      "finished",
    );
    expect(restarted.getGroupKey()).toEqual(next);
    expect(at.entries.has(TRANSITION_ENTRY)).toBe(false);
    const { lost: _lost, ...readable } = before;
    expect(await library(at, [next])).toMatchObject(readable);
    expect((await devices(at))[GONE]).toMatchObject({ trustState: "revoked", revokedAt: NOW });
  });

  it("a run stopped after the prepared checkpoint is finished at start with the same key", async () => {
    const at = await installation();
    const next = generateGroupKey();
    const keys = keysOf(at.keys);
    const stop = new Error("process ended");
    keys.saveCheckpoint = async (record) => {
      await at.keys.saveRotationCheckpoint(record);
      if (record?.phase === "prepared") throw stop;
    };
    await expect(rotate(at, keys, { next })).rejects.toBe(stop);
    const restarted = await at.open();
    expect(restarted.getGroupKey().id).toBe(at.old.id);
    expect(await recoverRotation(rotationOver(at.storage, at.blobs, keysOf(restarted)))).toBe(
      "finished",
    );
    expect(restarted.getGroupKey()).toEqual(next);
    expect((await at.storage.getClip("c1"))!.content.keyId).toBe(next.id);
    expect(await at.storage.pendingClipIds()).toEqual([]);
  });

  it("a run stopped after the new key was installed only loses its checkpoint at start", async () => {
    const at = await installation();
    const keys = keysOf(at.keys);
    const stop = new Error("process ended");
    keys.saveCheckpoint = async (record) => {
      if (record === null) throw stop;
      await at.keys.saveRotationCheckpoint(record);
    };
    // The failing removal is followed by a rollback that cannot remove it either.
    await rotate(at, keys).catch(() => undefined);
    const left = JSON.parse(at.entries.get(TRANSITION_ENTRY)!) as KeyRotationCheckpoint;
    await at.storage.upsertDevice(device(PEER, { trustState: "recovery-required" }));
    // As the process died after the install: the stored current key is the new one.
    at.entries.set("tarno.groupKey", JSON.stringify(left.newGroup));
    const restarted = await at.open();
    const devicesBefore = await devices(at);
    expect(await recoverRotation(rotationOver(at.storage, at.blobs, keysOf(restarted)))).toBe(
      "removed",
    );
    expect(at.entries.has(TRANSITION_ENTRY)).toBe(false);
    expect(restarted.getGroupKey()).toEqual(left.newGroup);
    expect(await devices(at)).toEqual(devicesBefore);
  });
});

describe("removing a device", () => {
  it('stops sync first, and restarts it with "key-rotated" whether or not the rotation worked', async () => {
    for (const fails of [false, true]) {
      const steps: string[] = [];
      const failure = new Error("no");
      const host = {
        stopSync: async () => void steps.push("stop"),
        clearPresence: async () => void steps.push("offline"),
        rotate: async () => {
          steps.push("rotate");
          if (fails) throw failure;
          return {} as never;
        },
        rekeyBlobs: async (reason: string) => void steps.push(`rekey ${reason}`),
        emit: async (event: string) => void steps.push(event),
        refreshDevices: async () => void steps.push("devices"),
        restartSync: async (reason: string) => void steps.push(`restart ${reason}`),
        logFailure: () => undefined,
      };
      const run = unpairDevice(host, GONE);
      if (fails) await expect(run).rejects.toBe(failure);
      else await run;
      expect(steps).toEqual(
        fails
          ? ["stop", "offline", "rotate", "restart key-rotated"]
          : [
              "stop",
              "offline",
              "rotate",
              "rekey rotation",
              "tarno://group-key-changed",
              "devices",
              "restart key-rotated",
            ],
      );
    }
  });
});

describe("the store around a rotation", () => {
  let shell: FakeShell | null = null;
  afterEach(() => shell?.restore());

  function store(at: Installation, keys: RotationKeys, calls: string[], emitted: string[]) {
    shell = fakeShell({ computer_name: () => "", database_revision: () => 0 });
    return new ClipRepo({
      engine: testEngine(at.storage as MemoryStorage, at.blobs, keys.current(), {
        deviceId: SELF,
        counter: 0,
      }),
      surface: "main",
      desktop: true,
      rotationKeys: keys,
      now: () => new Date(NOW),
      emit: async (event) => void emitted.push(event),
      sync: {
        push: () => undefined,
        stop: async () => void calls.push("stop"),
        restart: async (reason) => void calls.push(`restart ${reason}`),
        rekeyBlobs: async (reason) => void calls.push(`rekey ${reason}`),
      },
    });
  }

  it("unpairDevice revokes with sync stopped, then re-seals pictures and restarts sync", async () => {
    const at = await installation();
    const calls: string[] = [];
    const emitted: string[] = [];
    const repo = store(at, keysOf(at.keys), calls, emitted);
    await repo.start();
    const result = await repo.unpairDevice(GONE);
    repo.close();
    expect(at.keys.getGroupKey().id).toBe(result.newKeyId);
    expect(calls).toEqual(["stop", "rekey rotation", "restart key-rotated"]);
    expect(emitted).toContain("tarno://group-key-changed");
    expect(repo.devices.map((d) => [d.id, d.trustState])).toEqual([
      [SELF, "trusted"],
      [PEER, "recovery-required"],
    ]);

    const failing = { ...keysOf(at.keys), retainGroup: () => Promise.reject(new Error("no")) };
    const again = store(at, failing, ((calls.length = 0), calls), emitted);
    await again.start();
    await expect(again.unpairDevice(PEER)).rejects.toThrow(RESTORED);
    again.close();
    expect(calls).toEqual(["stop", "restart key-rotated"]);
  });

  it("the main store's start finishes a rotation the last run left prepared", async () => {
    const at = await installation();
    const next = generateGroupKey();
    const keys = keysOf(at.keys);
    keys.saveCheckpoint = async (record) => {
      await at.keys.saveRotationCheckpoint(record);
      if (record?.phase === "prepared") throw new Error("process ended");
    };
    await rotate(at, keys, { next }).catch(() => undefined);
    const restarted = await at.open();
    const repo = store(at, keysOf(restarted), [], []);
    await repo.start();
    repo.close();
    expect(restarted.getGroupKey()).toEqual(next);
    expect(at.entries.has(TRANSITION_ENTRY)).toBe(false);
    expect(repo.getDevices().find((d) => d.id === PEER)?.trustState).toBe("recovery-required");
  });
});
