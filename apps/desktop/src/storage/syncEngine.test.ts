// The sync engine on in-memory libraries: two engines over a fake local network and the real relay
// program on loopback, blob fetches and their checks, statuses, peer vectors with compaction, and
// the local-network adapter held back while pairing.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip";
import {
  deviceIdOf,
  generateGroupKey,
  generateIdentity,
  openText,
  relayGroupTag,
  sealBytes,
  type DeviceIdentity,
  type GroupKey,
} from "@tarno/core/crypto";
import { RelaySocket, relayWebSocketUrl } from "@tarno/core/relay";
import { blobIdOf } from "@tarno/core/storage";
import {
  NO_LAN_TRANSPORT,
  NO_RELAY_SOCKET,
  STORAGE_WITHOUT_SYNC,
  SyncEngine,
  type AdapterId,
  type AdapterStatus,
  type SyncEngineOptions,
} from "@tarno/core/sync";
import { FakeLanWire, type FakeLanNative } from "@tarno/core/testing";
import { startRelayProcess, type RelayProcess } from "@tarno/core/testing/relay";
import { memoryBlobStore, type BlobStoreClient } from "../blobs/blobStore";
import { MemoryStorage } from "./memoryStorage";
import { makeClip } from "./testing/fixtures";
import { deviceRecord, Events, nodeSocket } from "./testing/syncSides";

const relays: RelayProcess[] = [];
const engines: SyncEngine[] = [];

interface Side {
  id: string;
  group: GroupKey;
  identity: DeviceIdentity;
  storage: MemoryStorage;
  blobs: BlobStoreClient;
  native: FakeLanNative;
  engine: SyncEngine;
  statuses: Record<AdapterId, AdapterStatus[]>;
  peers: Record<AdapterId, number>;
  debug: [string, Record<string, unknown> | undefined][];
  arrived: string[];
}

interface World {
  group: GroupKey;
  wire: FakeLanWire;
  events: Events;
  relay?: string;
  clock?: () => number;
  fullImages?: boolean;
}

function world(extra: Partial<World> = {}): World {
  const w = { group: generateGroupKey(), wire: new FakeLanWire(), events: new Events(), ...extra };
  w.wire.onDelivered = w.events.poke;
  return w;
}

async function side(w: World, options: Partial<SyncEngineOptions> = {}): Promise<Side> {
  const identity = generateIdentity();
  const id = deviceIdOf(identity.publicKey);
  const storage = new MemoryStorage({ groupKey: () => w.group });
  await storage.init();
  await storage.ensureSyncOrigin(id);
  await storage.upsertDevice(deviceRecord(identity, true));
  const blobs = memoryBlobStore();
  const native = w.wire.native(id);
  const s = { id, group: w.group, identity, storage, blobs, native } as Side;
  s.statuses = { p2p: [], relay: [] };
  s.peers = { p2p: 0, relay: 0 };
  s.debug = [];
  s.arrived = [];
  const relay = w.relay;
  s.engine = new SyncEngine({
    storage,
    blobStore: blobs,
    identity,
    deviceId: id,
    keys: {
      current: () => w.group,
      lookup: (keyId) => (keyId === w.group.id ? w.group : undefined),
      ids: () => [w.group.id],
    },
    groupTag: () => relayGroupTag(w.group),
    deviceName: "Tarno linux",
    platform: "linux",
    manager: {
      reportStatus: (adapter, status) => {
        s.statuses[adapter].push(status);
        w.events.poke();
      },
      reportPeers: (adapter, count) => {
        s.peers[adapter] = count;
        w.events.poke();
      },
    },
    relaySocket: relay
      ? () =>
          new RelaySocket(relayWebSocketUrl(relay), () => undefined, {
            createSocket: nodeSocket,
          })
      : () => null,
    lanNative: native,
    downloadFullImages: () => w.fullImages ?? false,
    onChanged: () => w.events.poke(),
    onDelivered: () => w.events.poke(),
    onPeers: () => w.events.poke(),
    onBlobArrived: (blobId) => {
      s.arrived.push(blobId);
      w.events.poke();
    },
    onDebug: (event, fields) => {
      s.debug.push([event, fields]);
      w.events.poke();
    },
    ...(w.clock ? { now: w.clock } : {}),
    ...options,
  });
  engines.push(s.engine);
  return s;
}

/** Two paired devices, each knowing the other from its device list. */
async function pair(w: World): Promise<[Side, Side]> {
  const a = await side(w);
  const b = await side(w);
  await a.storage.upsertDevice(deviceRecord(b.identity, false));
  await b.storage.upsertDevice(deviceRecord(a.identity, false));
  return [a, b];
}

async function linkLan(w: World, a: Side, b: Side): Promise<void> {
  await a.engine.p2pAdapter.start();
  await b.engine.p2pAdapter.start();
  w.wire.link(a.native, b.native);
  await w.events.until(
    () =>
      a.engine.node.activeRoute(b.id) === "lan" &&
      b.engine.node.activeRoute(a.id) === "lan" &&
      a.engine.node.inspect()[0]?.session?.converged === true &&
      b.engine.node.inspect()[0]?.session?.converged === true,
  );
}

async function edit(s: Side, group: GroupKey, clip: Clip): Promise<void> {
  await s.storage.commitClipMutations([clip], [{ kind: "clip", clip: { id: clip.id } }]);
  await s.engine.localChanged();
}

const textOf = async (s: Side, id: string) => {
  const clip = await s.storage.getClip(id);
  return clip ? openText(s.group, clip.content) : null;
};

const logged = (s: Side, name: string) => s.debug.filter(([e]) => e === name).map(([, f]) => f);

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  engines.splice(0).forEach((e) => e.stop());
  relays.splice(0).forEach((r) => r.stop());
});

describe("SyncEngine", () => {
  it("refuses a storage without sync and adapters without their transport", async () => {
    const w = world();
    const partial = new MemoryStorage({ groupKey: () => w.group }) as unknown as Record<
      string,
      unknown
    >;
    await expect(
      side(w, { storage: { ...partial, syncVector: undefined } as never }),
    ).rejects.toThrow(STORAGE_WITHOUT_SYNC);
    const s = await side(w, { lanNative: undefined as never, relaySocket: () => null });
    await expect(s.engine.relayAdapter.start()).rejects.toThrow(NO_RELAY_SOCKET);
    await expect(s.engine.p2pAdapter.start()).rejects.toThrow(NO_LAN_TRANSPORT);
  });

  it("converges an edit both ways over the local network, then over the relay", async () => {
    const relay = await startRelayProcess();
    relays.push(relay);
    const w = world({ relay: relay.address });
    const [a, b] = await pair(w);
    await linkLan(w, a, b);
    await edit(a, w.group, makeClip(w.group, "c1", { text: "from a over the lan" }));
    await edit(b, w.group, makeClip(w.group, "c2", { text: "from b over the lan" }));
    await w.events.until(async () => (await textOf(b, "c1")) === "from a over the lan");
    await w.events.until(async () => (await textOf(a, "c2")) === "from b over the lan");
    expect(a.peers.p2p).toBe(1);

    await a.engine.relayAdapter.start();
    await b.engine.relayAdapter.start();
    await w.events.until(() => a.peers.relay === 1 && b.peers.relay === 1);
    await a.engine.p2pAdapter.stop();
    await b.engine.p2pAdapter.stop();
    await w.events.until(
      () =>
        a.engine.node.activeRoute(b.id) === "relay" && b.engine.node.activeRoute(a.id) === "relay",
    );
    await edit(a, w.group, makeClip(w.group, "c3", { text: "from a over the relay" }));
    await edit(b, w.group, makeClip(w.group, "c4", { text: "from b over the relay" }));
    await w.events.until(async () => (await textOf(b, "c3")) === "from a over the relay");
    await w.events.until(async () => (await textOf(a, "c4")) === "from b over the relay");
    // b's acknowledgement of c3 is a delivered mark on a.
    await w.events.until(async () => (await a.engine.inspect()).peers[0]?.theyLack === 0);
    const inspection = await a.engine.inspect();
    expect(inspection.relay).toBe("ready");
    expect(inspection.lan).toBe("off");
    expect(inspection.peers).toEqual([
      expect.objectContaining({ peerId: b.id, route: "relay", theyLack: 0, weLack: 0 }),
    ]);
  });

  it("runs at most 5 blob fetches for 12 new pictures and queues the other 7", async () => {
    const w = world();
    const [a, b] = await pair(w);
    await linkLan(w, a, b);
    const waiting: ((fetched: boolean) => void)[] = [];
    const request = vi.spyOn(a.engine.node, "requestBlob").mockImplementation(() => {
      queueMicrotask(w.events.poke);
      return new Promise<boolean>((resolve) => waiting.push(resolve));
    });
    const now = new Date().toISOString();
    const clips = Array.from({ length: 12 }, (_, i) => {
      const id = `img${String(i).padStart(2, "0")}`;
      const blob = { id: blobIdOf(Uint8Array.of(i)), keyId: w.group.id, iv: "AAAAAAAAAAAAAAAA" };
      return makeClip(w.group, id, {
        type: "image",
        createdAt: now,
        blob: { ...blob, bytes: 1, mime: "image/png" },
      });
    });
    await b.storage.commitClipMutations(
      clips,
      clips.map((c) => ({ kind: "clip", clip: { id: c.id } })),
    );
    await b.engine.localChanged();
    await w.events.until(() => request.mock.calls.length === 5);
    await w.events.until(
      async () => (await a.storage.getClips(clips.map((c) => c.id))).length === 12,
    );
    expect(request).toHaveBeenCalledTimes(5);
    expect(request.mock.calls[0]![1]).toEqual([b.id]);
    waiting.shift()!(false);
    await w.events.until(() => request.mock.calls.length === 6);
    for (let started = 6; started < 12; started++) {
      waiting.shift()!(true);
      await w.events.until(() => request.mock.calls.length === started + 1);
    }
    expect(waiting).toHaveLength(5);
  });

  it("fetches a blob from a peer, and refuses one whose length is not the reference's", async () => {
    const w = world();
    const [a, b] = await pair(w);
    const plain = new Uint8Array(3_000).map((_, i) => i & 0xff);
    const good = sealBytes(w.group, plain, { deterministicIv: true });
    const goodId = blobIdOf(plain);
    // An id that is not a SHA-256 leaves the length to the final check.
    const badId = "legacy-blob-0001";
    const bad = sealBytes(w.group, plain);
    const ref = (id: string, iv: string) => ({
      id,
      keyId: w.group.id,
      iv,
      bytes: plain.length,
      mime: "image/png",
    });
    const old = "2020-01-01T00:00:00.000Z";
    const clips = [
      makeClip(w.group, "good", { type: "image", createdAt: old, blob: ref(goodId, good.iv) }),
      makeClip(w.group, "bad", { type: "image", createdAt: old, blob: ref(badId, bad.iv) }),
    ];
    for (const s of [a, b]) await s.storage.upsertClips(clips);
    await b.blobs.put(goodId, good.ciphertext);
    await b.blobs.put(badId, Uint8Array.of(...bad.ciphertext, 0));
    await linkLan(w, a, b);
    expect(await a.engine.requestBlob(goodId)).toBe(true);
    expect(a.arrived).toEqual([goodId]);
    expect(await a.blobs.get(goodId)).toEqual(good.ciphertext);
    expect(await a.engine.requestBlob(badId)).toBe(false);
    expect(await a.blobs.has(badId)).toBe(false);
    expect(logged(a, "blobs.fetch.invalid")).toEqual([{ blobId: badId.slice(0, 12) }]);
  });

  it("reports syncing while traffic flows every second and synced 1.5 s after the last", async () => {
    vi.useFakeTimers();
    const w = world();
    const [a, b] = await pair(w);
    await a.engine.p2pAdapter.start();
    await b.engine.p2pAdapter.start();
    w.wire.link(a.native, b.native);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(a.statuses.p2p.at(-1)).toBe("synced");
    for (let i = 0; i < 5; i++) {
      await edit(a, w.group, makeClip(w.group, `t${i}`));
      await vi.advanceTimersByTimeAsync(1_000);
      expect(a.statuses.p2p.at(-1)).toBe("syncing");
      expect(b.statuses.p2p.at(-1)).toBe("syncing");
    }
    await vi.advanceTimersByTimeAsync(499);
    expect(a.statuses.p2p.at(-1)).toBe("syncing");
    await vi.advanceTimersByTimeAsync(1);
    expect(a.statuses.p2p.at(-1)).toBe("synced");
    expect(await textOf(b, "t4")).toBe("text of t4");
  });

  it("records a vector announced twice once, and compacts at most hourly", async () => {
    let clock = Date.parse("2026-01-01T00:00:00.000Z");
    const w = world({ clock: () => clock });
    const [a, b] = await pair(w);
    const recorded = vi.spyOn(a.storage, "recordPeerVector");
    const compacted = vi.spyOn(a.storage, "compactSyncVersions");
    await linkLan(w, a, b);
    await a.engine.whenWritten();
    expect(recorded).toHaveBeenCalledTimes(1);
    expect(compacted).toHaveBeenCalledTimes(1);
    expect(compacted.mock.calls[0]).toEqual([[b.id], []]);

    await edit(b, w.group, makeClip(w.group, "v1"));
    await w.events.until(async () => (await textOf(a, "v1")) !== null);
    await w.events.until(() => b.engine.node.inspect()[0]?.session?.converged === true);
    await w.events.until(() => recorded.mock.calls.length > 1);
    await a.engine.whenWritten();
    expect(compacted).toHaveBeenCalledTimes(1);

    clock += 3_600_000;
    await edit(b, w.group, makeClip(w.group, "v2"));
    await w.events.until(() => compacted.mock.calls.length === 2);
  });

  it("learns a peer's key from the device list only when the id begins the key", async () => {
    const w = world();
    const [a, b] = await pair(w);
    const stranger = generateIdentity();
    await a.storage.upsertDevice({ ...deviceRecord(stranger, false), id: "notItsOwnId0" });
    const devices = vi.spyOn(a.storage, "listDevices");
    await a.engine.p2pAdapter.start();
    a.engine.node.routeUp("lan", "notItsOwnId0");
    a.engine.node.routeUp("lan", b.id);
    await w.events.until(() => a.engine.node.activeRoute(b.id) === "lan");
    expect(a.engine.node.activeRoute("notItsOwnId0")).toBeUndefined();
    expect(devices).toHaveBeenCalled();
  });

  it("counts the history a full exchange would carry, thumbnails of pictures included", async () => {
    const w = world();
    const s = await side(w);
    const blob = { id: "ab".repeat(32), keyId: w.group.id, iv: "AAAAAAAAAAAAAAAA" };
    const thumb = (bytes: number) => ({ ...blob, id: "cd".repeat(32), bytes, mime: "image/png" });
    const clips = [
      makeClip(w.group, "t1"),
      makeClip(w.group, "t2", { deletedAt: "2025-02-01T00:00:00.000Z" }),
      makeClip(w.group, "p1", { type: "image", blob: { ...blob, bytes: 9, mime: "image/png" } }),
    ];
    await s.storage.commitClipMutations(
      clips,
      clips.map((c) => ({ kind: "clip", clip: { id: c.id } })),
    );
    await s.storage.saveClipThumbnails({ clipId: "p1", list: thumb(100), card: thumb(1_000) });
    const stats = await s.engine.historyStatistics();
    expect(stats).toMatchObject({ clips: 3, thumbnailBytes: 1_132, seededThumbnailBytes: 0 });
    expect(stats!.recordBytes).toBeGreaterThan(3 * 100);
  });

  it("keeps a suspended local-network adapter from starting until resumed", async () => {
    const w = world();
    const s = await side(w);
    await s.engine.suspendLan();
    await s.engine.p2pAdapter.start();
    expect(s.native.calls).toEqual([]);
    expect((await s.engine.inspect()).lan).toBe("suspended");
    s.engine.resumeLan();
    await s.engine.p2pAdapter.start();
    expect(s.native.calls).toEqual(["start"]);
    expect((await s.engine.inspect()).lan).toBe("running");
  });
});
