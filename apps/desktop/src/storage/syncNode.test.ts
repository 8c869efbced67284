// The mesh node over two routes between in-memory devices: the local network before the relay,
// frames from a route that is not the chosen one dropped, back-off after failing sessions, peers
// whose identity is unknown, and the relay's pushes with their checks.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  deviceIdOf,
  encodeBase64,
  generateGroupKey,
  generateIdentity,
  sealBytes,
  sealJson,
  type DeviceIdentity,
  type GroupKey,
} from "@tarno/core/crypto";
import { blobIdOf } from "@tarno/core/storage";
import {
  MeshNode,
  SyncReplica,
  cachedPairKeys,
  encodeMessageFrame,
  frameAdditionalData,
  type Route,
} from "@tarno/core/sync";
import { memoryBlobStore, type BlobStoreClient } from "../blobs/blobStore";
import { makeClip } from "./testing/fixtures";
import { NOW, capture, memoryDevice, type Device } from "./testing/syncPipe";

interface Peer extends Device {
  blobs: BlobStoreClient;
  identity: DeviceIdentity;
  node: MeshNode;
  publicKeys: Map<string, string>;
  debug: [string, Record<string, unknown>][];
  unknownKeys: string[];
}

/** Two devices joined by a "lan" and a "relay" link; frames wait until `flush` carries them. */
class Net {
  readonly group: GroupKey = generateGroupKey();
  readonly retired: GroupKey = generateGroupKey();
  readonly open: Record<Route, boolean> = { lan: true, relay: true };
  private readonly queue: { to: Peer; route: Route; from: string; frame: Uint8Array }[] = [];
  readonly peers: Peer[] = [];

  async device(): Promise<Peer> {
    const identity = generateIdentity();
    const id = deviceIdOf(identity.publicKey);
    const stored = await memoryDevice(this.group, id);
    const blobs = memoryBlobStore();
    const d: Device & { blobs: BlobStoreClient } = {
      ...stored,
      blobs,
      replica: new SyncReplica({
        storage: stored.storage,
        origin: id,
        blobStore: blobs,
        now: () => NOW,
      }),
    };
    const publicKeys = new Map<string, string>();
    const keys = [this.group, this.retired];
    const peer: Peer = {
      ...d,
      identity,
      publicKeys,
      debug: [],
      unknownKeys: [],
      node: new MeshNode({
        deviceId: id,
        replica: d.replica,
        keys: {
          current: () => this.group,
          lookup: (keyId) => keys.find((k) => k.id === keyId),
          ids: () => keys.map((k) => k.id),
          peer: cachedPairKeys(identity, (peerId) => publicKeys.get(peerId)),
        },
        onDebug: (event, fields) => peer.debug.push([event, fields]),
        onPeerKeyUnknown: (peerId) => peer.unknownKeys.push(peerId),
      }),
    };
    for (const route of ["lan", "relay"] as const) {
      peer.node.registerRoute(route, (to, frame) => {
        const target = this.peers.find((p) => p.id === to);
        if (!this.open[route] || !target) return false;
        this.queue.push({ to: target, route, from: id, frame });
        return true;
      });
    }
    this.peers.push(peer);
    return peer;
  }

  /** Both know each other's identity and are reachable on the given routes. */
  async pair(routes: Route[] = ["lan", "relay"]): Promise<[Peer, Peer]> {
    const a = await this.device();
    const b = await this.device();
    a.publicKeys.set(b.id, b.identity.publicKey);
    b.publicKeys.set(a.id, a.identity.publicKey);
    for (const route of routes) {
      a.node.routeUp(route, b.id);
      b.node.routeUp(route, a.id);
    }
    await this.flush();
    return [a, b];
  }

  async flush(): Promise<void> {
    for (let rounds = 0; rounds < 1_000; rounds++) {
      await new Promise<void>((resolve) => queueMicrotask(resolve));
      const batch = this.queue.splice(0);
      for (const { to, route, from, frame } of batch) to.node.receive(route, from, frame);
      for (const p of this.peers) {
        for (const peerId of p.node.mesh.peers()) await p.node.mesh.session(peerId)?.whenIdle();
      }
      if (batch.length === 0 && this.queue.length === 0) return;
    }
    throw new Error("the links never fell quiet");
  }
}

const logged = (p: Peer, name: string) => p.debug.filter(([e]) => e === name).map(([, f]) => f);

async function edit(p: Peer, group: GroupKey, id: string, text: string): Promise<void> {
  await capture(p, makeClip(group, id, { text }));
  await p.node.localChanged();
}

describe("MeshNode", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("runs over the local network, falls back to the relay and comes back", async () => {
    const net = new Net();
    const [a, b] = await net.pair();
    expect(a.node.peers()).toEqual([{ peerId: b.id, route: "lan" }]);
    await edit(a, net.group, "c1", "over the lan");
    await net.flush();
    expect((await b.storage.getClip("c1"))?.id).toBe("c1");

    a.node.routeDown("lan", b.id);
    b.node.routeDown("lan", a.id);
    await net.flush();
    expect(a.node.peers()).toEqual([{ peerId: b.id, route: "relay" }]);
    await edit(b, net.group, "c2", "over the relay");
    await net.flush();
    expect((await a.storage.getClip("c2"))?.id).toBe("c2");

    a.node.routeUp("lan", b.id);
    expect(a.node.peers()).toEqual([{ peerId: b.id, route: "lan" }]);
    expect(logged(a, "sync.peer.connected").at(-1)).toEqual({
      peerId: b.id,
      route: "lan",
      previous: "relay",
    });
    // b still talks over the relay until it learns the lan is back: a drops those frames.
    await edit(b, net.group, "c3", "late over the relay");
    await net.flush();
    expect(logged(a, "sync.frame.inactive_route")).toContainEqual({ peerId: b.id, route: "relay" });
    b.node.routeUp("lan", a.id);
    await net.flush();
    expect((await a.storage.getClip("c3"))?.id).toBe("c3");
    expect(a.node.inspect()).toEqual([
      expect.objectContaining({ peerId: b.id, route: "lan", reachable: ["lan", "relay"] }),
    ]);
  });

  it("takes a route down when its sender refuses a frame", async () => {
    const net = new Net();
    const [a, b] = await net.pair();
    net.open.lan = false;
    await edit(a, net.group, "c1", "refused");
    await net.flush();
    expect(logged(a, "sync.frame.send_failed")).toContainEqual({ peerId: b.id, route: "lan" });
    expect(a.node.activeRoute(b.id)).toBe("relay");
  });

  it("backs off 1, 2 and 4 s after failing sessions, at most 60 s, and forgets on convergence", async () => {
    vi.useFakeTimers();
    const net = new Net();
    const [a, b] = await net.pair(["relay"]);
    const pair = cachedPairKeys(b.identity, () => a.identity.publicKey)(a.id, net.group)!;
    // A range without its fields fails the session that receives it.
    const poison = () =>
      a.node.receive(
        "relay",
        b.id,
        encodeMessageFrame(pair, { t: "range" }, frameAdditionalData(b.id, a.id)),
      );
    const waits = () => logged(a, "sync.session.failed").map((f) => f.waitMs as number);
    for (let i = 0; i < 7; i++) {
      poison();
      await vi.advanceTimersByTimeAsync(0);
      const wait = waits().at(-1)!;
      const connects = logged(a, "sync.peer.connected").length;
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(logged(a, "sync.peer.connected")).toHaveLength(connects);
      await vi.advanceTimersByTimeAsync(1);
      expect(logged(a, "sync.peer.connected")).toHaveLength(connects + 1);
    }
    expect(waits()).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 32_000, 60_000]);
    await net.flush();
    poison();
    await vi.advanceTimersByTimeAsync(0);
    expect(waits().at(-1)).toBe(1_000);
  });

  it("gives a peer with an unknown identity no session and asks for keys", async () => {
    const net = new Net();
    const a = await net.device();
    a.node.routeUp("lan", "strangerId12");
    expect(a.node.peers()).toEqual([]);
    expect(a.unknownKeys).toEqual(["strangerId12"]);
    expect(logged(a, "sync.peer.key_unknown")).toEqual([{ peerId: "strangerId12", route: "lan" }]);
    const b = await net.device();
    a.node.routeUp("lan", b.id);
    a.publicKeys.set(b.id, b.identity.publicKey);
    a.node.keysChanged();
    expect(a.node.peers()).toEqual([{ peerId: b.id, route: "lan" }]);
  });

  describe("relay pushes", () => {
    const FROM = "pushOrigin01";

    function imagePush(group: GroupKey, seq: number, cardBytes: number, key = group) {
      const thumb = (size: number) => {
        const plain = new Uint8Array(size).map((_, i) => (i * 7) & 0xff);
        const sealed = sealBytes(group, plain);
        return {
          ciphertext: encodeBase64(sealed.ciphertext),
          ref: {
            id: blobIdOf(plain),
            keyId: group.id,
            iv: sealed.iv,
            bytes: size,
            mime: "image/png",
          },
        };
      };
      const clip = makeClip(group, "img1", {
        type: "image",
        blob: {
          id: "ab".repeat(32),
          keyId: group.id,
          iv: "AAAAAAAAAAAAAAAA",
          bytes: 10,
          mime: "image/png",
        },
      });
      const change = { kind: "clip", clip, thumbs: { list: thumb(1_000), card: thumb(cardBytes) } };
      return { from: FROM, seq, blob: sealJson(key, change) };
    }

    it("ignores a push under a retired key or with seq 0", async () => {
      const net = new Net();
      const a = await net.device();
      expect(await a.node.receiveExtensionPush(imagePush(net.group, 1, 100, net.retired))).toBe(
        undefined,
      );
      expect(await a.node.receiveExtensionPush(imagePush(net.group, 0, 100))).toBe(undefined);
      expect(await a.storage.getClip("img1")).toBeNull();
    });

    it("keeps the list thumbnail and drops a card of 200,000 bytes", async () => {
      const net = new Net();
      const a = await net.device();
      const result = await a.node.receiveExtensionPush(imagePush(net.group, 1, 199_984));
      expect(result?.changed).toBe(true);
      expect(await a.storage.getClip("img1")).not.toBeNull();
      const thumbs = await a.storage.getClipThumbnails("img1");
      expect(thumbs?.list).toBeTruthy();
      expect(thumbs?.card ?? null).toBeNull();
      expect(await a.blobs.has(thumbs!.list!.id)).toBe(true);
      expect(await a.storage.syncVector()).toMatchObject({ [FROM]: 1 });
    });
  });
});
