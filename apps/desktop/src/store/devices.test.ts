// The store's device list over stored records: presence writes, renaming, the computer's name at
// start, and "tarno://devices" between windows.
import { afterEach, describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import type { Device } from "@tarno/core/records";
import { memoryBlobStore } from "../blobs/blobStore";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { ClipRepo } from "./clipRepo";
import { testEngine } from "./testing/engine";

const SELF_ID = "thisdevice00";

function device(id: string, patch: Partial<Device> = {}): Device {
  return {
    id,
    name: `Device ${id}`,
    platform: "windows",
    lastSeenAt: "2026-01-01T00:00:00.000Z",
    publicKey: `${id}key`,
    paired: true,
    online: false,
    isCurrent: false,
    trustState: "trusted",
    ...patch,
  };
}

describe("the store's devices", () => {
  let shell: FakeShell | null = null;
  let repo: ClipRepo | null = null;
  afterEach(() => {
    repo?.close();
    shell?.restore();
  });

  async function open(stored: Device[], options: { desktop?: boolean; computer?: string } = {}) {
    const group = generateGroupKey();
    const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
    for (const d of stored) await storage.upsertDevice(d);
    shell = fakeShell({ computer_name: () => options.computer ?? "", database_revision: () => 0 });
    const emitted: { event: string; payload: unknown }[] = [];
    repo = new ClipRepo({
      engine: testEngine(storage, memoryBlobStore(), group, { deviceId: SELF_ID, counter: 0 }),
      surface: "main",
      desktop: options.desktop ?? false,
      now: () => new Date("2026-12-18T07:00:00.000Z"),
      emit: async (event, payload) => void emitted.push({ event, payload }),
    });
    await repo.start();
    return { storage, emitted, repo };
  }

  it("lists paired devices only, current first, and announces presence changes", async () => {
    const { storage, emitted, repo } = await open([
      device(SELF_ID, { isCurrent: true, online: true, name: "Mine" }),
      device("peer0000000a", { trustState: "recovery-required" }),
      device("unpaired0000", { paired: false }),
    ]);
    expect(repo.getDevices().map((d) => d.id)).toEqual([SELF_ID, "peer0000000a"]);
    await repo.applyPresence(
      [{ deviceId: "peer0000000a", name: "x", platform: "ios", online: true }],
      [],
    );
    expect(await storage.listDevices()).toContainEqual(
      expect.objectContaining({ id: "peer0000000a", online: true, trustState: "trusted" }),
    );
    expect(emitted).toEqual([{ event: "tarno://devices", payload: { origin: "main" } }]);
    await repo.clearPresence();
    expect(repo.getDevices().find((d) => d.id === "peer0000000a")?.online).toBe(false);
    expect(emitted).toHaveLength(2);
  });

  it("renames another device, never the current one, and keeps a name of spaces out", async () => {
    const { emitted, repo } = await open([
      device(SELF_ID, { isCurrent: true, name: "Mine" }),
      device("peer0000000a"),
    ]);
    await repo.renameDevice("peer0000000a", "   ");
    await repo.renameDevice(SELF_ID, "Other");
    expect(emitted).toEqual([]);
    await repo.renameDevice("peer0000000a", " Phone ");
    expect(repo.getDevices().map((d) => d.name)).toEqual(["Mine", "Phone"]);
    expect(emitted).toHaveLength(1);
  });

  it.each([
    ["the default name takes the computer's", "Tarno linux", "HOST"],
    ["a chosen name stays", "Desk", "Desk"],
  ])("at start %s", async (_name, stored, want) => {
    const { repo } = await open([device(SELF_ID, { isCurrent: true, name: stored })], {
      desktop: true,
      computer: "HOST",
    });
    await expect.poll(() => repo.getDevices()[0]?.name).toBe(want);
    expect(repo.ownDeviceName()).toBe(want);
  });
});
