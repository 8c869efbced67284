// CPace over ristretto255 with SHA-512 in its initiator-responder form: both devices prove they
// know the same PIN without sending it, and turn it into a 64-byte session key (ISK). On top of
// the ISK sit the key-confirmation codes and the key that wraps the group key while pairing.
// The exchange itself is generic (PRS, CI, sid and associated data are parameters, the scalar
// source can be injected) so the published test vectors can be fed through the same code.
import { ristretto255, ristretto255_hasher } from "@noble/curves/ed25519.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256, sha512 } from "@noble/hashes/sha2.js";
import {
  concatBytes,
  constantTimeEqual,
  decodeBase64,
  encodeBase64,
  hkdfSha256,
  randomBytes,
  utf8Bytes,
  WIRE_LABELS,
  type GroupKey,
} from "../crypto";

export const PAKE_DSI = utf8Bytes("CPaceRistretto255");
export const PAKE_ISK_LABEL = utf8Bytes("CPaceRistretto255_ISK");
/** The SHA-512 block size. */
export const PAKE_S_IN_BYTES = 128;

export const INVALID_PAKE_SECRET = "invalid PAKE secret";
export const DEGENERATE_PAKE_POINT = "degenerate PAKE shared point";
export const PAKE_SAMPLE_FAILED = "failed to sample PAKE scalar";
export const INVALID_PAKE_SHARE = "invalid PAKE share";

const SCALAR_DRAWS = 8;
const Point = ristretto255.Point;
const ORDER = Point.Fn.ORDER;

export type PakeRole = "initiator" | "responder";

/** One side's share and scalar, kept in memory for one attempt only. */
export interface PakeStart {
  /** base64 of the 32-byte encoding of y·g. */
  share: string;
  /** base64 of y as 32 little-endian bytes. */
  secret: string;
}

/** The inputs of one CPace run. */
export interface PakeInputs {
  prs: Uint8Array;
  sid: Uint8Array;
  ci?: Uint8Array;
  /** Associated data of the initiator (a) and of the responder (b). */
  ada?: Uint8Array;
  adb?: Uint8Array;
}

/** Draws 64 uniform bytes; tests inject fixed ones. */
export type ScalarSource = () => Uint8Array;

const EMPTY = new Uint8Array(0);

/** The unsigned LEB128 length followed by the bytes. */
export function prependLen(bytes: Uint8Array): Uint8Array {
  const head: number[] = [];
  let n = bytes.length;
  do {
    const low = n & 0x7f;
    n = Math.floor(n / 128);
    head.push(n > 0 ? low | 0x80 : low);
  } while (n > 0);
  return concatBytes(Uint8Array.from(head), bytes);
}

export function lvCat(...parts: Uint8Array[]): Uint8Array {
  return concatBytes(...parts.map(prependLen));
}

export function generatorString(
  dsi: Uint8Array,
  prs: Uint8Array,
  ci: Uint8Array,
  sid: Uint8Array,
  sInBytes: number = PAKE_S_IN_BYTES,
): Uint8Array {
  const zpad = Math.max(0, sInBytes - 1 - prependLen(prs).length - prependLen(dsi).length);
  return lvCat(dsi, prs, new Uint8Array(zpad), ci, sid);
}

type RistrettoPoint = ReturnType<typeof Point.fromBytes>;

function generatorPoint(inputs: PakeInputs): RistrettoPoint {
  const text = generatorString(PAKE_DSI, inputs.prs, inputs.ci ?? EMPTY, inputs.sid);
  return ristretto255_hasher.deriveToCurve!(sha512(text));
}

/** The session's generator: SHA-512 of the generator string, mapped by RFC 9496 derivation. */
export function pakeGenerator(inputs: PakeInputs): Uint8Array {
  return generatorPoint(inputs).toBytes();
}

function littleEndian(bytes: Uint8Array): bigint {
  let n = 0n;
  for (let i = bytes.length - 1; i >= 0; i--) n = (n << 8n) | BigInt(bytes[i]!);
  return n;
}

function scalarBytes(n: bigint): Uint8Array {
  const out = new Uint8Array(32);
  for (let i = 0; i < 32; i++) {
    out[i] = Number(n & 0xffn);
    n >>= 8n;
  }
  return out;
}

/** A uniform non-zero scalar from 64-byte draws, at most eight of them. */
export function sampleScalar(source: ScalarSource = () => randomBytes(64)): bigint {
  for (let draw = 0; draw < SCALAR_DRAWS; draw++) {
    const y = littleEndian(source()) % ORDER;
    if (y !== 0n) return y;
  }
  throw new Error(PAKE_SAMPLE_FAILED);
}

/** y·g for a fresh scalar y (or the one the source yields). */
export function pakeStartWith(inputs: PakeInputs, source?: ScalarSource): PakeStart {
  const y = sampleScalar(source);
  const share = generatorPoint(inputs).multiply(y).toBytes();
  return { share: encodeBase64(share), secret: encodeBase64(scalarBytes(y)) };
}

function decodeShare(text: string): RistrettoPoint {
  const bytes = decodeBase64(text);
  try {
    return Point.fromBytes(bytes);
  } catch {
    throw new Error(INVALID_PAKE_SHARE);
  }
}

/** The ISK of the initiator-responder form, from K and both shares with their associated data. */
export function pakeIsk(
  sid: Uint8Array,
  k: Uint8Array,
  ya: Uint8Array,
  yb: Uint8Array,
  ada: Uint8Array = EMPTY,
  adb: Uint8Array = EMPTY,
): Uint8Array {
  return sha512(concatBytes(lvCat(PAKE_ISK_LABEL, sid, k), lvCat(ya, ada), lvCat(yb, adb)));
}

/** K = y·Y of the own scalar and the peer's share; refuses bad secrets, shares and the identity. */
export function pakeSharedPoint(own: PakeStart, peerShare: string): Uint8Array {
  const secret = decodeBase64(own.secret);
  const y = secret.length === 32 ? littleEndian(secret) : 0n;
  if (y === 0n || y >= ORDER) throw new Error(INVALID_PAKE_SECRET);
  const peer = decodeShare(peerShare);
  const shared = peer.is0() ? peer : peer.multiply(y);
  if (shared.is0()) throw new Error(DEGENERATE_PAKE_POINT);
  return shared.toBytes();
}

/** The shared ISK from the own start and the peer's share, placing the shares by role. */
export function pakeFinishWith(
  own: PakeStart,
  peerShare: string,
  inputs: Pick<PakeInputs, "sid" | "ada" | "adb">,
  role: PakeRole,
): Uint8Array {
  const k = pakeSharedPoint(own, peerShare);
  const ownBytes = decodeBase64(own.share);
  const peerBytes = decodeBase64(peerShare);
  const [ya, yb] = role === "initiator" ? [ownBytes, peerBytes] : [peerBytes, ownBytes];
  return pakeIsk(inputs.sid, k, ya, yb, inputs.ada, inputs.adb);
}

// The pairing instance: PRS the PIN's six characters, sid the session id's text, CI and AD empty.

export function pakeStart(pin: string, sessionId: string, source?: ScalarSource): PakeStart {
  return pakeStartWith({ prs: utf8Bytes(pin), sid: utf8Bytes(sessionId) }, source);
}

export function pakeFinish(
  own: PakeStart,
  peerShare: string,
  sessionId: string,
  role: PakeRole,
): Uint8Array {
  return pakeFinishWith(own, peerShare, { sid: utf8Bytes(sessionId) }, role);
}

function derived(isk: Uint8Array, label: string): Uint8Array {
  return hkdfSha256(isk, new Uint8Array(32), utf8Bytes(label), 32);
}

/** The code a side sends for its own role. */
export function confirmCode(isk: Uint8Array, role: PakeRole, sessionId: string): string {
  const key = derived(isk, WIRE_LABELS.cpaceConfirm);
  return encodeBase64(hmac(sha256, key, utf8Bytes(`${role}:${sessionId}`)));
}

/** Checks the code the peer sent for the role it plays, in constant time. */
export function checkConfirmCode(
  isk: Uint8Array,
  role: PakeRole,
  sessionId: string,
  received: string,
): boolean {
  return constantTimeEqual(confirmCode(isk, role, sessionId), received);
}

/** The key that seals the group key while two devices pair. */
export function pakeWrapKey(isk: Uint8Array, sessionId: string): GroupKey {
  return {
    id: `pake-wrap:${sessionId}`,
    key: encodeBase64(derived(isk, WIRE_LABELS.cpaceWrap)),
  };
}
