// Blob transfer inside a session: chunks and acknowledgements, the holder's window, refusals of
// chunks that do not fit, and blobs sealed under a key the requester lacks. Frames go through the
// codec, raw blob frames included.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import {
  SyncSession,
  decodeFrame,
  encodeBlobFrame,
  encodeMessageFrame,
  frameAdditionalData,
  type BlobFacility,
  type BlobSeal,
  type SyncMessage,
} from "@tarno/core/sync";
import { memoryDevice, type Device } from "./testing/syncPipe";

interface Stored {
  bytes: Uint8Array;
  seal?: BlobSeal;
  named?: string[];
}

function facility(held: string[], blobs: Record<string, Stored> = {}): BlobFacility {
  return {
    read: async (id) => blobs[id]?.bytes,
    seal: async (id) => blobs[id]?.seal,
    canOpen: (keyId) => held.includes(keyId),
    namedKeyIds: async (id) => blobs[id]?.named ?? [],
    heldKeyIds: () => held,
    expectedPlaintextBytes: async () => undefined,
    write: async () => true,
  };
}

const pattern = (n: number) => Uint8Array.from({ length: n }, (_, i) => i % 251);

/** A requester and a holder; each side's inbox waits for `deliver`. */
class Pair {
  readonly key = generateGroupKey();
  readonly toHolder: Uint8Array[] = [];
  readonly toRequester: Uint8Array[] = [];
  readonly requester: SyncSession;
  readonly holder: SyncSession;
  /** Messages the holder sent, opened again. */
  readonly fromHolder: SyncMessage[] = [];
  readonly fromRequester: SyncMessage[] = [];
  rawFrames = 0;

  constructor(r: Device, h: Device, requesterKeys: BlobFacility, holderKeys: BlobFacility) {
    const rh = frameAdditionalData(r.id, h.id);
    const hr = frameAdditionalData(h.id, r.id);
    this.requester = new SyncSession({
      replica: r.replica,
      peerId: h.id,
      blobFacility: requesterKeys,
      send: (m) => {
        this.fromRequester.push(m);
        this.toHolder.push(encodeMessageFrame(this.key, m, rh));
      },
    });
    this.holder = new SyncSession({
      replica: h.replica,
      peerId: r.id,
      blobFacility: holderKeys,
      send: (m) => {
        this.fromHolder.push(m);
        this.toRequester.push(encodeMessageFrame(this.key, m, hr));
      },
      sendRaw: (m) => {
        this.fromHolder.push({ ...m });
        this.rawFrames += 1;
        this.toRequester.push(encodeBlobFrame(this.key, m, hr));
      },
    });
  }

  async deliver(to: "holder" | "requester"): Promise<void> {
    const [inbox, session, ad] =
      to === "holder"
        ? [
            this.toHolder,
            this.holder,
            frameAdditionalData(this.holder.peerId, this.requester.peerId),
          ]
        : [
            this.toRequester,
            this.requester,
            frameAdditionalData(this.requester.peerId, this.holder.peerId),
          ];
    while (inbox.length > 0) await session.receive(decodeFrame(() => this.key, inbox.shift()!, ad));
  }

  async greet(): Promise<void> {
    await this.requester.open();
    await this.holder.open();
    await this.deliver("holder");
    await this.deliver("requester");
    await this.deliver("holder");
    this.fromHolder.length = 0;
    this.fromRequester.length = 0;
  }

  /** Delivers both ways until the fetch has an answer. */
  async run<T>(fetch: Promise<T>): Promise<T> {
    let done = false;
    void fetch.finally(() => (done = true));
    while (!done) {
      await this.deliver("holder");
      await this.deliver("requester");
      await vi.advanceTimersByTimeAsync(0);
    }
    return fetch;
  }

  chunks(): number[] {
    return this.fromHolder
      .filter((m) => m.t === "blobData")
      .map((m) => (m.bytes as Uint8Array).length);
  }
}

describe("blob transfer", () => {
  let r: Device;
  let h: Device;

  beforeEach(async () => {
    vi.useFakeTimers();
    const group = generateGroupKey();
    r = await memoryDevice(group, "origin-req01");
    h = await memoryDevice(group, "origin-hold1");
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it("sends 600,000 bytes as 262,144 + 262,144 + 75,712 with two acknowledgements", async () => {
    const bytes = pattern(600_000);
    const seal = { keyId: "K1", iv: "iv" };
    const pair = new Pair(r, h, facility(["K1"]), facility(["K1"], { b1: { bytes, seal } }));
    await pair.greet();
    const result = await pair.run(pair.requester.fetchBlob("b1"));
    expect(pair.chunks()).toEqual([262_144, 262_144, 75_712]);
    expect(pair.fromRequester.filter((m) => m.t === "blobAck").map((m) => m.offset)).toEqual([
      262_144, 524_288,
    ]);
    expect(result).toEqual({ bytes, seal });
    expect(pair.rawFrames).toBe(3);
  });

  it("runs at most four chunks ahead of the acknowledgements", async () => {
    const bytes = pattern(2 * 1_048_576 + 16);
    const pair = new Pair(r, h, facility(["K1"]), facility(["K1"], { b1: { bytes } }));
    await pair.greet();
    const fetch = pair.requester.fetchBlob("b1");
    await vi.advanceTimersByTimeAsync(0);
    await pair.deliver("holder");
    await vi.advanceTimersByTimeAsync(9_000);
    expect(pair.chunks()).toHaveLength(4);
    const result = await pair.run(fetch);
    expect(pair.chunks()).toHaveLength(9);
    if (typeof result !== "object") throw new Error(`no blob: ${String(result)}`);
    expect(Buffer.compare(result.bytes, bytes)).toBe(0);
  });

  it("lists no keys when holding 65, and the holder serves without the key check", async () => {
    const held = Array.from({ length: 65 }, (_, i) => `K${i}`);
    const bytes = pattern(10);
    const pair = new Pair(
      r,
      h,
      facility(held),
      facility(["Z"], { b1: { bytes, seal: { keyId: "K3", iv: "iv" }, named: ["Z"] } }),
    );
    await pair.greet();
    const result = await pair.run(pair.requester.fetchBlob("b1"));
    expect(pair.fromRequester[0]).toEqual({ t: "blobGet", id: "b1" });
    expect(result).toMatchObject({ bytes });
  });

  it.each([
    ["a chunk out of order", { offset: 262_144, total: 600_000 }, undefined],
    ["a total that is not the expected size plus the tag", { offset: 0, total: 120 }, 100],
  ])("ends the fetch with nothing on %s", async (_name, chunk, expected) => {
    const pair = new Pair(r, h, facility(["K1"]), facility(["K1"]));
    await pair.greet();
    const fetch = pair.requester.fetchBlob("b1", expected);
    await pair.requester.receive({ t: "blobData", id: "b1", bytes: pattern(1000), ...chunk });
    expect(await fetch).toBeUndefined();
  });

  it("answers a requester holding K1, for a blob named only under K2, with blobMissing K2", async () => {
    const pair = new Pair(
      r,
      h,
      facility(["K1"]),
      facility(["K2"], {
        b1: { bytes: pattern(10), seal: { keyId: "K2", iv: "iv" }, named: ["K2"] },
      }),
    );
    await pair.greet();
    const result = await pair.run(pair.requester.fetchBlob("b1"));
    expect(pair.fromHolder).toEqual([{ t: "blobMissing", id: "b1", sealedUnder: "K2" }]);
    expect(result).toBe("unopenable");
  });

  it("answers noReply when the holder says nothing for 10 s", async () => {
    const pair = new Pair(r, h, facility(["K1"]), facility(["K1"]));
    await pair.greet();
    const fetch = pair.requester.fetchBlob("b1");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await fetch).toBe("noReply");
  });

  it("shares one transfer per blob between callers, and refuses sizes it cannot take", async () => {
    const bytes = pattern(116);
    const pair = new Pair(r, h, facility(["K1"]), facility(["K1"], { b1: { bytes } }));
    await pair.greet();
    const first = pair.requester.fetchBlob("b1", 100);
    const second = pair.requester.fetchBlob("b1");
    expect(await pair.requester.fetchBlob("b1", 99)).toBeUndefined();
    expect(await pair.requester.fetchBlob("b2", 8_388_609)).toBeUndefined();
    const [a, b] = await pair.run(Promise.all([first, second]));
    expect(a).toMatchObject({ bytes });
    expect(b).toBe(a);
    expect(pair.fromRequester.filter((m) => m.t === "blobGet")).toHaveLength(1);
  });
});
