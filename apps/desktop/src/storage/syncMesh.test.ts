// The session mesh: relaying between peers that cannot reach each other, blob requests that
// skip peers which could not give a blob, and replaced sessions.
import { describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import {
  MAX_SKIPPED_BLOBS,
  SessionMesh,
  decodeFrame,
  encodeMessageFrame,
  frameAdditionalData,
  type BlobFacility,
  type FetchResult,
  type SyncMessage,
} from "@tarno/core/sync";
import { makeClip } from "./testing/fixtures";
import { capture, memoryDevice, type Device } from "./testing/syncPipe";

interface Node extends Device {
  mesh: SessionMesh;
}

/** Meshes joined by sealed links; frames wait per link until `settle` delivers them. */
class Net {
  readonly key = generateGroupKey();
  private readonly queues: { from: Node; to: Node; frames: Uint8Array[] }[] = [];
  /** Every range each node received, by receiver. */
  readonly ranges = new Map<string, SyncMessage[]>();

  async link(x: Node, y: Node): Promise<void> {
    for (const [from, to] of [
      [x, y],
      [y, x],
    ] as const) {
      const queue = { from, to, frames: [] as Uint8Array[] };
      this.queues.push(queue);
      const ad = frameAdditionalData(from.id, to.id);
      await from.mesh.connect(to.id, (message) => {
        queue.frames.push(encodeMessageFrame(this.key, message, ad));
      });
    }
  }

  async settle(): Promise<void> {
    for (let moved = true; moved;) {
      moved = false;
      for (const { from, to, frames } of this.queues) {
        const ad = frameAdditionalData(from.id, to.id);
        while (frames.length > 0) {
          const message = decodeFrame(() => this.key, frames.shift()!, ad);
          if (message.t === "range") {
            this.ranges.set(to.id, [...(this.ranges.get(to.id) ?? []), message]);
          }
          await to.mesh.receive(from.id, message);
          moved = true;
        }
        for (const peer of to.mesh.peers()) await to.mesh.session(peer)?.whenIdle();
      }
    }
  }
}

async function node(group: GroupKey, id: string): Promise<Node> {
  const d = await memoryDevice(group, id);
  return { ...d, mesh: new SessionMesh({ replica: d.replica }) };
}

describe("SessionMesh", () => {
  it("passes a change on A to C through B, which alone reaches both", async () => {
    const group = generateGroupKey();
    const [a, b, c] = [
      await node(group, "origin-a0001"),
      await node(group, "origin-b0001"),
      await node(group, "origin-c0001"),
    ];
    const net = new Net();
    await net.link(a, b);
    await net.link(b, c);
    await net.settle();
    net.ranges.clear();
    await capture(a, makeClip(group, "fresh"));
    await a.mesh.localChanged();
    await net.settle();
    expect((await c.storage.getClip("fresh"))?.id).toBe("fresh");
    const atC = net.ranges.get("origin-c0001") ?? [];
    expect(atC).toHaveLength(1);
    expect((atC[0]!.records as unknown[]).length).toBe(1);
    expect(await c.storage.syncVector()).toEqual(await a.storage.syncVector());
  });

  describe("blob requests", () => {
    const blobs: BlobFacility = {
      read: async () => null,
      seal: async () => null,
      canOpen: () => true,
      namedKeyIds: async () => [],
      heldKeyIds: () => [],
      expectedPlaintextBytes: async () => 3,
      write: async () => true,
    };

    /** A mesh whose peers answer every fetch as `answers` says; `asked` lists who was asked. */
    async function meshWith(
      peers: string[],
      answers: Record<string, FetchResult>,
      now: () => number,
    ) {
      const d = await memoryDevice(generateGroupKey(), "origin-self1");
      const mesh = new SessionMesh({ replica: d.replica, blobs, now });
      const asked: string[] = [];
      const connect = async (peer: string) => {
        const session = (await mesh.connect(peer, () => undefined))!;
        vi.spyOn(session, "fetchBlob").mockImplementation(async () => {
          asked.push(peer);
          return answers[peer] ?? "noReply";
        });
      };
      for (const peer of peers) await connect(peer);
      return { mesh, asked, connect };
    }

    it("does not ask a peer that gave no reply for 10 minutes, unless told to", async () => {
      let clock = 0;
      const { mesh, asked, connect } = await meshWith(
        ["quiet"],
        { quiet: "noReply", good: { bytes: new Uint8Array([1, 2, 3]) } },
        () => clock,
      );
      expect(await mesh.requestBlob("blob1", ["quiet"])).toBe(false);
      expect(await mesh.requestBlob("blob1", ["quiet"])).toBe(false);
      expect(asked).toEqual(["quiet"]);
      expect(await mesh.requestBlob("blob1", ["quiet"], { retryRefused: true })).toBe(false);
      clock = 600_001 + 600_000;
      expect(await mesh.requestBlob("blob1", ["quiet"])).toBe(false);
      expect(asked).toEqual(["quiet", "quiet", "quiet"]);
      await connect("good");
      expect(await mesh.requestBlob("blob1")).toBe(true);
      expect(mesh.skips("blob1")).toEqual([]);
    });

    it("shares one running request of a blob between callers", async () => {
      const { mesh, asked } = await meshWith(
        ["good"],
        { good: { bytes: new Uint8Array([1]) } },
        () => 0,
      );
      const first = mesh.requestBlob("blob1");
      expect(mesh.requestBlob("blob1")).toBe(first);
      expect(await first).toBe(true);
      expect(asked).toEqual(["good"]);
    });

    it("forgets the oldest blob's skips to make room for the 4,097th", async () => {
      const { mesh } = await meshWith(["quiet"], { quiet: "unopenable" }, () => 0);
      for (let i = 0; i <= MAX_SKIPPED_BLOBS; i += 1) await mesh.requestBlob(`blob${i}`);
      expect(mesh.skips("blob0")).toEqual([]);
      expect(mesh.skips("blob1")).toEqual(["quiet"]);
      expect(mesh.skips(`blob${MAX_SKIPPED_BLOBS}`)).toEqual(["quiet"]);
    });
  });

  it("keeps the new session when the one it replaced fails late", async () => {
    const d = await memoryDevice(generateGroupKey(), "origin-self1");
    const errors: string[] = [];
    const mesh = new SessionMesh({ replica: d.replica, onError: (peer) => errors.push(peer) });
    const old = (await mesh.connect("peer", () => undefined))!;
    let fail: (error: Error) => void = () => undefined;
    const applying = new Promise<void>((started) => {
      vi.spyOn(d.replica, "applyRange").mockImplementationOnce(
        () =>
          new Promise((_, reject) => {
            fail = reject;
            started();
          }),
      );
    });
    const handling = old.receive({ t: "range", origin: "x", after: 0, upTo: 1, records: [] });
    await applying;
    const fresh = (await mesh.connect("peer", () => undefined))!;
    expect(old.isClosed).toBe(true);
    fail(new Error("database is locked"));
    await handling;
    expect(errors).toEqual(["peer"]);
    expect(mesh.session("peer")).toBe(fresh);
    mesh.disconnect("peer", old);
    expect(mesh.session("peer")).toBe(fresh);
  });
});
