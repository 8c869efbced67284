// The frame codec: both layouts round trip, every refusal has its text, frames bind to sender,
// receiver and key, and two known-answer frames pin the bytes peers depend on.
import { readFileSync } from "node:fs";
import { gcm } from "@noble/ciphers/aes.js";
import { describe, expect, it } from "vitest";
import { encodeBase64 } from "../crypto/base64";
import { concatBytes } from "../crypto/bytes";
import { WIRE_LABELS } from "../crypto/labels";
import { derivePairKey, generateGroupKey, generateIdentity, deviceIdOf } from "../crypto/keys";
import {
  decodeFrame,
  encodeBlobFrame,
  encodeMessageFrame,
  frameAdditionalData,
  frameKeyId,
  type BlobDataMessage,
  type PairKey,
} from "./frames";
import { encodeWire } from "./wire";

const KEY: PairKey = {
  id: "grpKey00001",
  key: encodeBase64(Uint8Array.from({ length: 32 }, (_, i) => i)),
};
const IV = Uint8Array.from({ length: 12 }, (_, i) => 0xa0 + i);
const AD = frameAdditionalData("devAAAAAAAAA", "devBBBBBBBBB");
const lookup = (id: string) => (id === KEY.id ? KEY : undefined);
const HAVE = { t: "have", vector: { devAAAAAAAAA: 12 }, caps: ["blob-raw-v1"] };
const CHUNK: BlobDataMessage = {
  t: "blobData",
  id: "cd".repeat(32),
  offset: 16,
  total: 48,
  bytes: Uint8Array.from({ length: 8 }, (_, i) => 200 + i),
  seal: { keyId: "grpKey00001", iv: "AAECAwQFBgcICQoL" },
};

const fixture = (name: string) =>
  readFileSync(new URL(`fixtures/${name}`, import.meta.url), "utf8").replace(/\s/g, "");
const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

/** A version 4 frame around a header of our choosing, sealed as a sender would. */
function blobFrameWith(header: Record<string, unknown>, chunk: Uint8Array): Uint8Array {
  const id = new TextEncoder().encode(KEY.id);
  const headerAd = concatBytes(AD, new TextEncoder().encode(WIRE_LABELS.blobHeader));
  const sealed = gcm(Buffer.from(KEY.key, "base64"), IV, headerAd).encrypt(encodeWire(header));
  return concatBytes(
    new Uint8Array([4, id.length]),
    id,
    IV,
    new Uint8Array([sealed.length >> 8, sealed.length & 0xff]),
    sealed,
    chunk,
  );
}

describe("known answers", () => {
  it("seals a message frame and a blob frame to the golden bytes", () => {
    expect(hex(encodeMessageFrame(KEY, HAVE, AD, IV))).toBe(fixture("frame-v3.hex"));
    expect(hex(encodeBlobFrame(KEY, CHUNK, AD, IV))).toBe(fixture("frame-v4.hex"));
  });

  it("opens both to their messages", () => {
    expect(decodeFrame(lookup, encodeMessageFrame(KEY, HAVE, AD), AD)).toEqual(HAVE);
    expect(decodeFrame(lookup, encodeBlobFrame(KEY, CHUNK, AD), AD)).toEqual(CHUNK);
    const { seal: _none, ...bare } = CHUNK;
    expect(decodeFrame(lookup, encodeBlobFrame(KEY, bare, AD), AD)).toEqual(bare);
  });
});

describe("refusals", () => {
  const v3 = encodeMessageFrame(KEY, HAVE, AD, IV);
  it.each([
    [
      "a first byte of 5",
      new Uint8Array([5, 0, ...new Uint8Array(20)]),
      "not a supported sync frame",
    ],
    ["one byte", new Uint8Array([3]), "not a supported sync frame"],
    [
      "a 3-byte key id with 10 bytes after it",
      new Uint8Array([3, 3, 65, 66, 67, ...new Uint8Array(10)]),
      "truncated sync frame",
    ],
    [
      "an unknown key id",
      concatBytes(new Uint8Array([3, 2]), new TextEncoder().encode("K1"), IV, new Uint8Array(20)),
      "sync frame sealed under unknown key K1",
    ],
    [
      "a v4 frame without its length bytes",
      concatBytes(new Uint8Array([4, 11]), new TextEncoder().encode(KEY.id), IV),
      "truncated sync v4 blob frame",
    ],
    [
      "a v4 frame shorter than its header",
      concatBytes(
        new Uint8Array([4, 11]),
        new TextEncoder().encode(KEY.id),
        IV,
        new Uint8Array([0, 40, 1, 2]),
      ),
      "truncated sync v4 blob header",
    ],
    [
      "offset 10 and len 5 over total 12",
      blobFrameWith({ t: "blobData", id: "b", offset: 10, total: 12, len: 5 }, new Uint8Array(5)),
      "blob frame contained invalid metadata",
    ],
    [
      "a negative offset",
      blobFrameWith({ t: "blobData", id: "b", offset: -1, total: 12, len: 1 }, new Uint8Array(1)),
      "blob frame contained invalid metadata",
    ],
    [
      "a seal without iv",
      blobFrameWith(
        { t: "blobData", id: "b", offset: 0, total: 1, len: 1, seal: { keyId: "k" } },
        new Uint8Array(1),
      ),
      "blob frame contained invalid metadata",
    ],
    [
      "a header that is not a map",
      blobFrameWith(["blobData"] as unknown as Record<string, unknown>, new Uint8Array(0)),
      "blob frame did not contain a header",
    ],
    [
      "len 100 with 99 bytes",
      blobFrameWith(
        { t: "blobData", id: "b", offset: 0, total: 100, len: 100 },
        new Uint8Array(99),
      ),
      "blob frame payload length did not match its header",
    ],
  ])("%s", (_name, frame, message) => {
    expect(() => decodeFrame(lookup, frame, AD)).toThrow(message);
  });

  it("refuses a v3 frame without a message type", () => {
    const frame = encodeMessageFrame(KEY, { x: 1 } as never, AD);
    expect(() => decodeFrame(lookup, frame, AD)).toThrow("sync frame did not contain a message");
  });

  it("refuses a changed byte and a key id over 255 bytes", () => {
    const changed = v3.slice();
    changed[changed.length - 1]! ^= 1;
    expect(() => decodeFrame(lookup, changed, AD)).toThrow(/tag/);
    const long = { ...KEY, id: "k".repeat(256) };
    expect(() => encodeMessageFrame(long, HAVE, AD)).toThrow(
      "group key id too long for a sync frame",
    );
    expect(() => encodeBlobFrame(long, CHUNK, AD)).toThrow(
      "group key id too long for a sync frame",
    );
  });

  it("refuses a blob header over 65,535 sealed bytes", () => {
    const huge = { ...CHUNK, id: "x".repeat(70_000) };
    expect(() => encodeBlobFrame(KEY, huge, AD)).toThrow("blob frame header too long");
  });

  it("reads the key id", () => {
    expect(frameKeyId(v3)).toBe("grpKey00001");
  });
});

describe("binding to devices and keys", () => {
  const group = generateGroupKey();
  const [a, b, c] = [generateIdentity(), generateIdentity(), generateIdentity()];
  const id = (identity: typeof a) => deviceIdOf(identity.publicKey);
  const pair = (x: typeof a, y: typeof a, g = group) => derivePairKey(x, y.publicKey, g);
  const at = (key: PairKey) => (keyId: string) => (keyId === key.id ? key : undefined);
  const frame = encodeMessageFrame(pair(a, b), HAVE, frameAdditionalData(id(a), id(b)));

  it("opens at its receiver", () => {
    expect(decodeFrame(at(pair(b, a)), frame, frameAdditionalData(id(a), id(b)))).toEqual(HAVE);
  });

  it("fails its tag at a third device and when sent back to its sender", () => {
    expect(() => decodeFrame(at(pair(c, a)), frame, frameAdditionalData(id(a), id(c)))).toThrow(
      /tag/,
    );
    expect(() => decodeFrame(at(pair(a, b)), frame, frameAdditionalData(id(b), id(a)))).toThrow(
      /tag/,
    );
  });

  it("opens a frame under a retired group key while that key is held", () => {
    const retired = generateGroupKey();
    const old = encodeMessageFrame(pair(a, b, retired), HAVE, frameAdditionalData(id(a), id(b)));
    const held = new Map([group, retired].map((g) => [g.id, pair(b, a, g)]));
    expect(decodeFrame((k) => held.get(k), old, frameAdditionalData(id(a), id(b)))).toEqual(HAVE);
  });
});
