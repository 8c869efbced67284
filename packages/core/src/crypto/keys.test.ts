// Identity, group keys and the sync derivations, against published vectors where they exist.
import { describe, expect, it } from "vitest";
import { ed25519 } from "@noble/curves/ed25519.js";
import { encodeBase64 } from "./base64";
import { constantTimeEqual } from "./bytes";
import {
  buildHello,
  derivePairKey,
  deviceIdOf,
  pairKeyForPeer,
  deriveDiscoveryTag,
  relayGroupTag,
  deviceIdMatches,
  generateGroupKey,
  generateIdentity,
  groupProof,
  hkdfSha256,
  isValidGroupKey,
  isValidIdentity,
  signText,
  verifyHello,
  verifySignature,
  type LanHello,
} from "./keys";

const fromHex = (hex: string) => new Uint8Array(Buffer.from(hex, "hex"));
const b64 = (hex: string) => encodeBase64(fromHex(hex));

describe("Ed25519 signing (RFC 8032, section 7.1)", () => {
  it.each([
    {
      secret: "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      public: "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      message: "",
      signature:
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
    },
    {
      secret: "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      public: "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
      message: "72",
      signature:
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
    },
    {
      secret: "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
      public: "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
      message: "af82",
      signature:
        "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a",
    },
  ])("signs and verifies vector with message '$message'", (vector) => {
    const identity = { privateKey: b64(vector.secret), publicKey: b64(vector.public) };
    expect(isValidIdentity(identity)).toBe(true);
    const signature = signText(identity.privateKey, fromHex(vector.message));
    expect(signature).toBe(b64(vector.signature));
    expect(signature).toHaveLength(88);
    expect(verifySignature(identity.publicKey, fromHex(vector.message), signature)).toBe(true);
    expect(verifySignature(identity.publicKey, fromHex(vector.message + "00"), signature)).toBe(
      false,
    );
  });

  it("answers false instead of failing on malformed input", () => {
    const { publicKey, privateKey } = generateIdentity();
    const signature = signText(privateKey, "hello");
    expect(verifySignature(publicKey, "hello", signature)).toBe(true);
    expect(verifySignature("not base64!", "hello", signature)).toBe(false);
    expect(verifySignature(publicKey, "hello", signature.slice(0, 40))).toBe(false);
    expect(verifySignature(publicKey.slice(0, 20), "hello", signature)).toBe(false);
  });
});

describe("HKDF-SHA-256", () => {
  it("matches RFC 5869 test case 1", () => {
    const okm = hkdfSha256(
      fromHex("0b".repeat(22)),
      fromHex("000102030405060708090a0b0c"),
      fromHex("f0f1f2f3f4f5f6f7f8f9"),
      42,
    );
    expect(Buffer.from(okm).toString("hex")).toBe(
      "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865",
    );
  });
});

describe("key validity", () => {
  const identity = generateIdentity();
  const other = generateIdentity();
  const group = generateGroupKey();

  it.each([
    ["a fresh identity", identity, true],
    ["a public key of another private key", { ...identity, publicKey: other.publicKey }, false],
    [
      "an unpadded private key",
      { ...identity, privateKey: identity.privateKey.slice(0, -1) },
      false,
    ],
    ["a 31-byte public key", { ...identity, publicKey: encodeBase64(new Uint8Array(31)) }, false],
    ["a missing key", { privateKey: identity.privateKey }, false],
    ["null", null, false],
    ["a text", "identity", false],
  ])("identity: %s", (_, value, valid) => {
    expect(isValidIdentity(value)).toBe(valid);
  });

  it.each([
    ["a fresh group key", group, true],
    [
      "a key without its padding, although it decodes",
      { ...group, key: group.key.slice(0, -1) },
      false,
    ],
    ["an empty id", { ...group, id: "" }, false],
    ["a 16-byte key", { ...group, key: encodeBase64(new Uint8Array(16)) }, false],
    ["a 31-byte key", { ...group, key: encodeBase64(new Uint8Array(31)) }, false],
    ["a 33-byte key", { ...group, key: encodeBase64(new Uint8Array(33)) }, false],
    ["an array", [group.id, group.key], false],
  ])("group key: %s", (_, value, valid) => {
    expect(isValidGroupKey(value)).toBe(valid);
  });

  it("makes group key ids of 11 characters and identities whose keys are 44", () => {
    expect(group.id).toHaveLength(11);
    expect(identity.privateKey).toHaveLength(44);
    expect(identity.publicKey).toHaveLength(44);
    expect(encodeBase64(ed25519.getPublicKey(Buffer.from(identity.privateKey, "base64")))).toBe(
      identity.publicKey,
    );
  });

  it("compares texts by their UTF-8 bytes", () => {
    expect(constantTimeEqual("proof", "proof")).toBe(true);
    expect(constantTimeEqual("proof", "proog")).toBe(false);
    expect(constantTimeEqual("é", "e")).toBe(false);
    expect(constantTimeEqual("", "")).toBe(true);
  });
});

describe("group derivations", () => {
  const group = generateGroupKey();
  const alice = generateIdentity();
  const bob = generateIdentity();

  it("gives both devices of a pair the same key, and other pairs or groups another", () => {
    const atAlice = derivePairKey(alice, bob.publicKey, group);
    const atBob = derivePairKey(bob, alice.publicKey, group);
    expect(atAlice).toEqual(atBob);
    expect(atAlice.id).toBe(group.id);
    expect(isValidGroupKey(atAlice)).toBe(true);
    expect(derivePairKey(alice, generateIdentity().publicKey, group).key).not.toBe(atAlice.key);
    expect(derivePairKey(alice, bob.publicKey, generateGroupKey()).key).not.toBe(atAlice.key);
  });

  it("gives a peer a pair key only when its id begins its public key", () => {
    const peer = { id: deviceIdOf(bob.publicKey), publicKey: bob.publicKey };
    expect(pairKeyForPeer(alice, peer, group)).toEqual(derivePairKey(bob, alice.publicKey, group));
    expect(pairKeyForPeer(alice, { ...peer, id: "someoneElse1" }, group)).toBeNull();
    expect(pairKeyForPeer(alice, { id: "", publicKey: "" }, group)).toBeNull();
  });

  it("derives distinct 22-character relay ids and discovery tags per group", () => {
    const relay = relayGroupTag(group);
    const tag = deriveDiscoveryTag(group);
    expect(relay).toHaveLength(22);
    expect(tag).toHaveLength(22);
    expect(relay).not.toBe(tag);
    expect(deriveDiscoveryTag({ ...group })).toBe(tag);
    expect(deriveDiscoveryTag(generateGroupKey())).not.toBe(tag);
    expect(groupProof(group, "x")).toHaveLength(44);
  });

  it("matches a device id only against the start of its public key", () => {
    expect(deviceIdMatches(alice.publicKey.slice(0, 12), alice.publicKey)).toBe(true);
    expect(deviceIdMatches(alice.publicKey.slice(0, 11), alice.publicKey)).toBe(false);
    expect(deviceIdMatches("", "")).toBe(false);
    expect(deviceIdMatches("abc", undefined)).toBe(false);
  });
});

describe("hello", () => {
  const group = generateGroupKey();
  const foreign = generateGroupKey();
  const device = generateIdentity();

  // A hello whose signature is valid for its own fields, with the proof made under `proofKey`.
  function forged(fields: Partial<LanHello>, proofKey = group): LanHello {
    const base = { ...buildHello(device, group, "bm9uY2U="), ...fields };
    const transcript = `tarno-lan-peer-v1:${base.deviceId}:${base.publicKey}:${base.discoveryTag}:${base.nonce}`;
    return {
      ...base,
      signature: signText(device.privateKey, transcript),
      proof: groupProof(proofKey, transcript),
    };
  }

  it("accepts a hello built for the same group, with a fresh 24-character nonce", () => {
    const hello = buildHello(device, group);
    expect(hello.nonce).toHaveLength(24);
    expect(verifyHello(group, hello)).toBe(true);
    expect(verifyHello(group, forged({}))).toBe(true);
  });

  it.each<[string, unknown]>([
    ["a proof made with another group key", forged({}, foreign)],
    ["a device id that is not the start of the public key", forged({ deviceId: "AAAAAAAAAAAA" })],
    ["another group's hello", buildHello(device, foreign)],
    ["a changed nonce", { ...buildHello(device, group), nonce: "other" }],
    [
      "another device's signature",
      { ...buildHello(device, group), signature: signText(generateIdentity().privateKey, "x") },
    ],
    ["a wrong version", { ...buildHello(device, group), v: 2 }],
    ["a wrong tag", { ...buildHello(device, group), t: "bye" }],
    ["a missing proof", { ...buildHello(device, group), proof: undefined }],
    [
      "a public key that is not base64",
      forged({ publicKey: "?".repeat(44), deviceId: "?".repeat(12) }),
    ],
    ["null", null],
    ["a text", "hello"],
  ])("rejects %s", (_, hello) => {
    expect(verifyHello(group, hello)).toBe(false);
  });
});
