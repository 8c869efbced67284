// Device identity, group keys and the derivations device sync builds on (pair key, relay id,
// discovery tag, hello). Everything is synchronous so it can run inside a property read.
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { decodeBase64, decodeCanonical, encodeBase64 } from "./base64";
import { constantTimeEqual, randomBytes, utf8Bytes } from "./bytes";
import { WIRE_LABELS } from "./labels";

/** The installation's Ed25519 key pair; both keys are base64 of 32 bytes. */
export interface DeviceIdentity {
  privateKey: string;
  publicKey: string;
}

/** The AES-256 key shared by every device of a sync group, named by its 11-character id. */
export interface GroupKey {
  id: string;
  key: string;
}

/** The key two paired devices share: `id` names the group key it was derived under. */
export type PairKey = GroupKey;

/** The signed, group-proved greeting a device sends on the local network. */
export interface LanHello {
  t: "hello";
  v: 1;
  deviceId: string;
  publicKey: string;
  discoveryTag: string;
  nonce: string;
  signature: string;
  proof: string;
}

const DEVICE_ID_LENGTH = 12;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The 32 key bytes of a group key; throws when the key text does not hold 32 bytes. */
export function groupKeyBytes(key: GroupKey): Uint8Array {
  const bytes = decodeBase64(key.key);
  if (bytes.length !== 32) throw new Error("The group key is not 32 bytes.");
  return bytes;
}

function messageBytes(message: string | Uint8Array): Uint8Array {
  return typeof message === "string" ? utf8Bytes(message) : message;
}

export function generateIdentity(): DeviceIdentity {
  const seed = randomBytes(32);
  return { privateKey: encodeBase64(seed), publicKey: encodeBase64(ed25519.getPublicKey(seed)) };
}

export function isValidIdentity(value: unknown): value is DeviceIdentity {
  if (!isRecord(value) || typeof value.publicKey !== "string") return false;
  const seed = decodeCanonical(value.privateKey, 32);
  if (!seed || !decodeCanonical(value.publicKey, 32)) return false;
  return constantTimeEqual(encodeBase64(ed25519.getPublicKey(seed)), value.publicKey);
}

export function deviceIdOf(publicKey: string): string {
  return publicKey.slice(0, DEVICE_ID_LENGTH);
}

export function deviceIdMatches(deviceId: string, publicKey: unknown): boolean {
  return typeof publicKey === "string" && publicKey !== "" && deviceId === deviceIdOf(publicKey);
}

export function signText(privateKey: string, message: string | Uint8Array): string {
  return encodeBase64(ed25519.sign(messageBytes(message), decodeBase64(privateKey)));
}

/** Ed25519 verification under ZIP 215 rules; malformed input of any kind answers false. */
export function verifySignature(
  publicKey: string,
  message: string | Uint8Array,
  signature: string,
): boolean {
  try {
    return ed25519.verify(decodeBase64(signature), messageBytes(message), decodeBase64(publicKey), {
      zip215: true,
    });
  } catch {
    return false;
  }
}

export function generateGroupKey(): GroupKey {
  return {
    id: encodeBase64(randomBytes(8)).slice(0, 11),
    key: encodeBase64(randomBytes(32)),
  };
}

export function isValidGroupKey(value: unknown): value is GroupKey {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    value.id !== "" &&
    decodeCanonical(value.key, 32) !== null
  );
}

/** HKDF with SHA-256 (RFC 5869). */
export function hkdfSha256(
  ikm: Uint8Array,
  salt: Uint8Array,
  info: Uint8Array,
  length: number,
): Uint8Array {
  return hkdf(sha256, ikm, salt, info, length);
}

/**
 * The key two devices of one group share: X25519 between their converted Ed25519 keys,
 * stretched with HKDF under the group key. Both sides get the same key because the
 * public keys enter the info in sorted order.
 */
export function derivePairKey(
  identity: DeviceIdentity,
  peerPublicKey: string,
  groupKey: GroupKey,
): PairKey {
  const ownSecret = ed25519.utils.toMontgomerySecret(decodeBase64(identity.privateKey));
  const peerPublic = ed25519.utils.toMontgomery(decodeBase64(peerPublicKey));
  const shared = x25519.getSharedSecret(ownSecret, peerPublic);
  const [first, second] =
    identity.publicKey < peerPublicKey
      ? [identity.publicKey, peerPublicKey]
      : [peerPublicKey, identity.publicKey];
  const info = utf8Bytes(`${WIRE_LABELS.pairKey}${first}|${second}`);
  return {
    id: groupKey.id,
    key: encodeBase64(hkdfSha256(shared, groupKeyBytes(groupKey), info, 32)),
  };
}

/** The pair key with a peer, or nothing when the peer's id is not the start of its public key. */
export function pairKeyForPeer(
  identity: DeviceIdentity,
  peer: { readonly id: string; readonly publicKey: string },
  groupKey: GroupKey,
): PairKey | null {
  if (!deviceIdMatches(peer.id, peer.publicKey)) return null;
  return derivePairKey(identity, peer.publicKey, groupKey);
}

function labelledGroupHash(label: string, groupKey: GroupKey): string {
  const mac = hmac(sha256, groupKeyBytes(groupKey), utf8Bytes(label + groupKey.id));
  return encodeBase64(mac).slice(0, 22);
}

/** The 22-character tag under which the relay groups the devices of one group key. */
export function relayGroupTag(groupKey: GroupKey): string {
  return labelledGroupHash(WIRE_LABELS.relayGroup, groupKey);
}

export function deriveDiscoveryTag(groupKey: GroupKey): string {
  return labelledGroupHash(WIRE_LABELS.lanDiscovery, groupKey);
}

export function groupProof(groupKey: GroupKey, text: string): string {
  return encodeBase64(hmac(sha256, groupKeyBytes(groupKey), utf8Bytes(text)));
}

function helloTranscript(deviceId: string, publicKey: string, tag: string, nonce: string): string {
  return `${WIRE_LABELS.lanPeer}${deviceId}:${publicKey}:${tag}:${nonce}`;
}

export function buildHello(
  identity: DeviceIdentity,
  groupKey: GroupKey,
  nonce: string = encodeBase64(randomBytes(16)),
): LanHello {
  const deviceId = deviceIdOf(identity.publicKey);
  const discoveryTag = deriveDiscoveryTag(groupKey);
  const transcript = helloTranscript(deviceId, identity.publicKey, discoveryTag, nonce);
  return {
    t: "hello",
    v: 1,
    deviceId,
    publicKey: identity.publicKey,
    discoveryTag,
    nonce,
    signature: signText(identity.privateKey, transcript),
    proof: groupProof(groupKey, transcript),
  };
}

/** Accepts a hello only from a device that holds both its own key and this group's key. */
export function verifyHello(groupKey: GroupKey, hello: unknown): boolean {
  if (!isRecord(hello) || hello.t !== "hello" || hello.v !== 1) return false;
  const { deviceId, publicKey, discoveryTag, nonce, signature, proof } = hello;
  if (
    typeof deviceId !== "string" ||
    typeof publicKey !== "string" ||
    typeof discoveryTag !== "string" ||
    typeof nonce !== "string" ||
    typeof signature !== "string" ||
    typeof proof !== "string"
  ) {
    return false;
  }
  try {
    if (discoveryTag !== deriveDiscoveryTag(groupKey)) return false;
    if (!deviceIdMatches(deviceId, publicKey)) return false;
    const transcript = helloTranscript(deviceId, publicKey, discoveryTag, nonce);
    if (!verifySignature(publicKey, transcript, signature)) return false;
    return constantTimeEqual(proof, groupProof(groupKey, transcript));
  } catch {
    return false;
  }
}
