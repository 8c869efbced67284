// The pairing envelopes (invite, response, group-key), what each side signs and checks, the code,
// PIN and link the user carries between devices, the clock checks and the rule that decides whose
// group key both devices end with.
import {
  decodeBase64,
  deviceIdMatches,
  encodeBase64,
  isValidGroupKey,
  openJson,
  randomBytes,
  sealJson,
  signText,
  utf8Bytes,
  utf8Text,
  verifySignature,
  WIRE_LABELS,
  type DeviceIdentity,
  type GroupKey,
  type SealedValue,
} from "../crypto";
import {
  checkConfirmCode,
  confirmCode,
  pakeFinish,
  pakeStart,
  pakeWrapKey,
  type PakeStart,
} from "./cpace";
import {
  GROUP_CHANGED,
  PAIRING_EXPIRED,
  PIN_MISMATCH,
  PairingClockError,
  PairingGroupConflictError,
  PairingIntegrityError,
  PairingPinError,
} from "./errors";

/** How a device describes itself while pairing. */
export interface PairingDevice {
  id: string;
  name: string;
  platform: string;
  identityPublicKey: string;
}

/** The sender's current group key id and its other group members. */
export interface PairingGroup {
  id: string;
  peerIds: string[];
}

interface Signed {
  v: number;
  sessionId: string;
  createdAt: string;
  signature?: string;
}

export interface PairingInvite extends Signed {
  kind: "invite";
  device: PairingDevice;
  group?: PairingGroup;
  share: string;
}

export interface PairingResponse extends Signed {
  kind: "response";
  device: PairingDevice;
  group?: PairingGroup;
  share: string;
  confirm: string;
}

export interface PairingGroupKeyEnvelope extends Signed {
  kind: "group-key";
  from: PairingDevice;
  to: PairingDevice;
  confirm: string;
  blob: SealedValue;
}

export type PairingEnvelope = PairingInvite | PairingResponse | PairingGroupKeyEnvelope;

export interface InviterState {
  start: PakeStart;
  password: string;
  invite: PairingInvite;
}

export interface JoinerState {
  isk: Uint8Array;
  response: PairingResponse;
}

export type Keeper = "inviter" | "responder";
export type ClockSubject = "invite" | "response" | "envelope";

export const ENVELOPE_VERSION = 3;
export const LINK_PREFIX = "tarno-pair:";
export const NOT_A_PAIRING_LINK =
  "That isn’t a Tarno pairing link. Copy it again from the other device.";
export const NEWER_PAIRING_VERSION =
  "This pairing code came from a newer version of Tarno. Update this device and try again.";
export const LINK_WITHOUT_PIN = "This pairing link is missing its PIN.";
export const BAD_PAIRING_ENTRY =
  "Enter the code and 6-digit PIN from the other device (e.g. ABC123-048261).";
export const INVITE_NOT_FOUND =
  "That pairing code isn’t on this network, and Tarno couldn’t look it up online. Check the code and your connection.";
export const UPDATE_OTHER_DEVICE =
  "Update the other device to preserve existing connections, or show the pairing code on this device instead.";
export const RETURNED_ENVELOPE_INVALID = "Returned pairing envelope is invalid.";
export const PIN_MISMATCH_SHORT = "Pairing verification failed.";

const AHEAD_LIMIT_MS = 300_000;
const EXPIRY_MS = 600_000;

// ---- codes, PINs and links -------------------------------------------------------------------

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** 12 lower-case hex digits: 6 random bytes. */
export function newSessionId(): string {
  return hex(randomBytes(6));
}

/** A random unsigned 32-bit number reduced modulo 1,000,000, as six digits. */
export function newPin(): string {
  const [n] = new Uint32Array(randomBytes(4).buffer);
  return String(n! % 1_000_000).padStart(6, "0");
}

/** The session code as shown: upper case in groups of four. */
export function formatSessionCode(sessionId: string): string {
  return (sessionId.toUpperCase().match(/.{1,4}/g) ?? []).join(" ");
}

/** The PIN as shown: two groups of three digits. */
export function formatPin(pin: string): string {
  return `${pin.slice(0, 3)} ${pin.slice(3)}`;
}

export function encodePairingLink(envelope: PairingEnvelope): string {
  const text = encodeBase64(utf8Bytes(JSON.stringify(envelope)));
  return LINK_PREFIX + text.replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
}

/** The envelope of a link; its kind is for the caller to check. */
export function decodePairingLink(link: string): PairingEnvelope {
  if (!link.startsWith(LINK_PREFIX)) throw new Error(NOT_A_PAIRING_LINK);
  const body = link.slice(LINK_PREFIX.length).replace(/-/g, "+").replace(/_/g, "/");
  const value: unknown = JSON.parse(utf8Text(decodeBase64(body)));
  const v = typeof value === "object" && value !== null ? (value as { v?: unknown }).v : undefined;
  if (v !== 2 && v !== 3) throw new Error(NEWER_PAIRING_VERSION);
  return value as PairingEnvelope;
}

/** What the user typed or pasted: an invite link, or a code to look up; with the PIN. */
export type PairingEntry = { link: string; pin: string } | { code: string; pin: string };

export function readPairingEntry(text: string): PairingEntry {
  const trimmed = text.trim();
  if (trimmed.startsWith(LINK_PREFIX)) {
    const hash = trimmed.indexOf("#");
    if (hash < 0) throw new Error(LINK_WITHOUT_PIN);
    return { link: trimmed.slice(0, hash), pin: trimmed.slice(hash + 1) };
  }
  const [first = "", second = ""] = trimmed.replace(/\s+/g, "").split("-");
  const code = first.replace(/[^A-Za-z0-9]/g, "").toUpperCase();
  const pin = second.replace(/\D/g, "");
  if (code.length < 6 || code.length > 12 || pin.length !== 6) throw new Error(BAD_PAIRING_ENTRY);
  return { code, pin };
}

/** The invite link and PIN of an entry, looking a typed code up with `findInvite`. */
export async function parsePairingEntry(
  text: string,
  findInvite: (code: string) => Promise<string | null>,
): Promise<{ link: string; pin: string }> {
  const entry = readPairingEntry(text);
  if ("link" in entry) return entry;
  const link = await findInvite(entry.code);
  if (link === null) throw new Error(INVITE_NOT_FOUND);
  return { link, pin: entry.pin };
}

// ---- clocks ----------------------------------------------------------------------------------

function duration(ms: number): string {
  const unit = (n: number, name: string): string => `${n} ${name}${n === 1 ? "" : "s"}`;
  const m = Math.round(ms / 60_000);
  if (m < 60) return unit(Math.max(1, m), "minute");
  const h = Math.round(m / 60);
  if (h < 24) return unit(h, "hour");
  return unit(Math.round(h / 24), "day");
}

/** Refuses a stamp more than 5 minutes ahead of now, or more than 10 minutes old. */
export function checkClock(stamp: string, now: number, what: ClockSubject): void {
  const at = typeof stamp === "string" ? Date.parse(stamp) : NaN;
  if (!Number.isFinite(at) || !Number.isFinite(now)) {
    throw new PairingIntegrityError(`pairing ${what} has no usable timestamp`);
  }
  if (at - now > AHEAD_LIMIT_MS) {
    throw new PairingClockError(
      `The other device's clock is ${duration(at - now)} ahead of this one, so pairing cannot ` +
        "continue. Check the date and time settings on both devices, then start again.",
    );
  }
  if (now - at > EXPIRY_MS) throw new PairingClockError(PAIRING_EXPIRED);
}

// ---- signed texts ----------------------------------------------------------------------------

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isDevice(value: unknown): value is PairingDevice {
  return (
    isRecord(value) && typeof value.id === "string" && typeof value.identityPublicKey === "string"
  );
}

/** The text an invite or response is signed over; the group as received, member order kept. */
export function signedText(envelope: PairingInvite | PairingResponse): string {
  const { kind, sessionId, createdAt, share, device, group } = envelope;
  const head =
    envelope.v === 2
      ? `${WIRE_LABELS.pairingV2}${kind}:${sessionId}:${share}`
      : `${WIRE_LABELS.pairingV3}${kind}:${sessionId}:${createdAt}:${share}`;
  const text = `${head}:${device.id}:${device.identityPublicKey}`;
  return group === undefined ? text : `${text}:group:${JSON.stringify(group)}`;
}

export function groupKeySignedText(envelope: PairingGroupKeyEnvelope): string {
  const { sessionId, createdAt, from, to, confirm } = envelope;
  return [
    WIRE_LABELS.pairingGroupKey,
    sessionId,
    createdAt,
    from.id,
    from.identityPublicKey,
    to.id,
    to.identityPublicKey,
    confirm,
  ].join(":");
}

function checkSigned(envelope: PairingInvite | PairingResponse, kind: "invite" | "response"): void {
  if (
    !isRecord(envelope) ||
    !isDevice(envelope.device) ||
    typeof envelope.sessionId !== "string" ||
    typeof envelope.share !== "string" ||
    (envelope.group !== undefined && !isGroup(envelope.group))
  ) {
    throw new PairingIntegrityError(`pairing ${kind} is incomplete`);
  }
  if (!deviceIdMatches(envelope.device.id, envelope.device.identityPublicKey)) {
    throw new PairingIntegrityError(`pairing ${kind} device id does not match its key`);
  }
  const { signature } = envelope;
  if (
    typeof signature !== "string" ||
    !verifySignature(envelope.device.identityPublicKey, signedText(envelope), signature)
  ) {
    throw new PairingIntegrityError(`pairing ${kind} signature is invalid`);
  }
}

function isGroup(value: unknown): value is PairingGroup {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    Array.isArray(value.peerIds) &&
    value.peerIds.every((id) => typeof id === "string")
  );
}

function isoTime(now: number): string {
  return new Date(now).toISOString();
}

function ownGroup(group: PairingGroup | undefined): PairingGroup | undefined {
  return group && { id: group.id, peerIds: [...group.peerIds] };
}

// ---- the keeper rule -------------------------------------------------------------------------

/** Whose group key both devices end with: the side that has other members keeps its own. */
export function keeperOf(invite: PairingInvite, response: PairingResponse): Keeper {
  const inviterId = invite.device.id;
  const joinerId = response.device.id;
  const joinerHasOthers = (response.group?.peerIds ?? []).some((id) => id !== inviterId);
  if (!invite.group && joinerHasOthers) throw new Error(UPDATE_OTHER_DEVICE);
  if (!invite.group || !response.group || invite.group.id === response.group.id) return "inviter";
  const inviterHasOthers = invite.group.peerIds.some((id) => id !== joinerId);
  if (inviterHasOthers && joinerHasOthers) throw new PairingGroupConflictError();
  return joinerHasOthers ? "responder" : "inviter";
}

// ---- the steps -------------------------------------------------------------------------------

export function makeInvite(
  device: PairingDevice,
  identity: DeviceIdentity,
  pin: string,
  now: number,
  group?: PairingGroup,
): InviterState {
  const sessionId = newSessionId();
  const start = pakeStart(pin, sessionId);
  const invite: PairingInvite = {
    v: ENVELOPE_VERSION,
    kind: "invite",
    sessionId,
    createdAt: isoTime(now),
    device: { ...device },
    ...(group ? { group: ownGroup(group) } : {}),
    share: start.share,
  };
  invite.signature = signText(identity.privateKey, signedText(invite));
  return { start, password: pin, invite };
}

export function answerInvite(
  invite: PairingInvite,
  device: PairingDevice,
  identity: DeviceIdentity,
  pin: string,
  now: number,
  group?: PairingGroup,
): JoinerState {
  checkSigned(invite, "invite");
  checkClock(invite.createdAt, now, "invite");
  const { sessionId } = invite;
  const start = pakeStart(pin, sessionId);
  const isk = pakeFinish(start, invite.share, sessionId, "responder");
  const response: PairingResponse = {
    v: ENVELOPE_VERSION,
    kind: "response",
    sessionId,
    createdAt: isoTime(now),
    device: { ...device },
    ...(group ? { group: ownGroup(group) } : {}),
    share: start.share,
    confirm: confirmCode(isk, "responder", sessionId),
  };
  keeperOf(invite, response);
  response.signature = signText(identity.privateKey, signedText(response));
  return { isk, response };
}

function groupKeyEnvelope(
  isk: Uint8Array,
  role: "initiator" | "responder",
  sessionId: string,
  from: PairingDevice,
  to: PairingDevice,
  key: GroupKey,
  identity: DeviceIdentity,
  now: number,
): PairingGroupKeyEnvelope {
  const envelope: PairingGroupKeyEnvelope = {
    v: ENVELOPE_VERSION,
    kind: "group-key",
    sessionId,
    createdAt: isoTime(now),
    from: { ...from },
    to: { ...to },
    confirm: confirmCode(isk, role, sessionId),
    // Spread so the value is sealed now, under the wrap key, not whenever it is first read.
    blob: { ...sealJson(pakeWrapKey(isk, sessionId), { id: key.id, key: key.key }) },
  };
  envelope.signature = signText(identity.privateKey, groupKeySignedText(envelope));
  return envelope;
}

function openWrapped(isk: Uint8Array, sessionId: string, blob: unknown): GroupKey {
  if (
    !isRecord(blob) ||
    typeof blob.keyId !== "string" ||
    typeof blob.iv !== "string" ||
    typeof blob.ciphertext !== "string"
  ) {
    throw new PairingIntegrityError("pairing envelope carries no sealed key");
  }
  const key = openJson(pakeWrapKey(isk, sessionId), blob as unknown as SealedValue);
  if (!isValidGroupKey(key))
    throw new PairingIntegrityError("pairing envelope carries no group key");
  return { id: key.id, key: key.key };
}

/** Inviter, once the response arrived: proves the PIN and sends the current group key. */
export function sendGroupKey(
  state: InviterState,
  response: PairingResponse,
  current: GroupKey,
  identity: DeviceIdentity,
  now: number,
): PairingGroupKeyEnvelope {
  const { invite, start } = state;
  if (invite.group && invite.group.id !== current.id) throw new Error(GROUP_CHANGED);
  if (!isRecord(response) || response.sessionId !== invite.sessionId) {
    throw new PairingIntegrityError("pairing response belongs to a different session");
  }
  checkSigned(response, "response");
  checkClock(response.createdAt, now, "response");
  keeperOf(invite, response);
  const isk = pakeFinish(start, response.share, invite.sessionId, "initiator");
  if (
    typeof response.confirm !== "string" ||
    !checkConfirmCode(isk, "responder", invite.sessionId, response.confirm)
  ) {
    throw new PairingPinError(PIN_MISMATCH);
  }
  return groupKeyEnvelope(
    isk,
    "initiator",
    invite.sessionId,
    invite.device,
    response.device,
    current,
    identity,
    now,
  );
}

/** Joiner: every check of the inviter's envelope, then the inviter's group key. */
export function openGroupKey(
  state: JoinerState,
  invite: PairingInvite,
  envelope: PairingGroupKeyEnvelope,
  now: number,
): GroupKey {
  const { sessionId } = invite;
  if (
    !isRecord(envelope) ||
    envelope.sessionId !== sessionId ||
    state.response.sessionId !== sessionId
  ) {
    throw new PairingIntegrityError("pairing envelope belongs to a different session");
  }
  if (!isDevice(envelope.to) || envelope.to.id !== state.response.device.id) {
    throw new PairingIntegrityError("pairing envelope is addressed to another device");
  }
  checkSigned(invite, "invite");
  checkClock(envelope.createdAt, now, "envelope");
  if (!isDevice(envelope.from)) {
    throw new PairingIntegrityError("pairing envelope came from a device other than the inviter");
  }
  if (envelope.v >= 3) {
    if (typeof envelope.signature !== "string") {
      throw new PairingIntegrityError("pairing envelope is unsigned");
    }
    const text = groupKeySignedText(envelope);
    if (!verifySignature(invite.device.identityPublicKey, text, envelope.signature)) {
      throw new PairingIntegrityError("pairing envelope signature is invalid");
    }
  }
  if (envelope.from.id !== invite.device.id) {
    throw new PairingIntegrityError("pairing envelope came from a device other than the inviter");
  }
  if (
    typeof envelope.confirm !== "string" ||
    !checkConfirmCode(state.isk, "initiator", sessionId, envelope.confirm)
  ) {
    throw new PairingPinError(PIN_MISMATCH);
  }
  return openWrapped(state.isk, sessionId, envelope.blob);
}

/** Joiner whose key is kept: its own group key, sealed for the inviter. */
export function returnGroupKey(
  state: JoinerState,
  invite: PairingInvite,
  envelope: PairingGroupKeyEnvelope,
  own: GroupKey,
  identity: DeviceIdentity,
  now: number,
): PairingGroupKeyEnvelope {
  openGroupKey(state, invite, envelope, now);
  if (keeperOf(invite, state.response) !== "responder" || own.id !== state.response.group?.id) {
    throw new Error(GROUP_CHANGED);
  }
  return groupKeyEnvelope(
    state.isk,
    "responder",
    invite.sessionId,
    state.response.device,
    invite.device,
    own,
    identity,
    now,
  );
}

/** Inviter: the joiner's group key from its returned envelope. */
export function acceptReturnedGroupKey(
  state: InviterState,
  response: PairingResponse,
  envelope: PairingGroupKeyEnvelope,
  now: number,
): GroupKey {
  const { invite, start } = state;
  checkSigned(response, "response");
  checkClock(response.createdAt, now, "response");
  checkClock(envelope.createdAt, now, "envelope");
  const sessionId = invite.sessionId;
  const valid =
    isRecord(envelope) &&
    response.sessionId === sessionId &&
    envelope.sessionId === sessionId &&
    keeperOf(invite, response) === "responder" &&
    isDevice(envelope.from) &&
    isDevice(envelope.to) &&
    envelope.from.id === response.device.id &&
    envelope.to.id === invite.device.id &&
    envelope.v >= 3 &&
    typeof envelope.signature === "string" &&
    verifySignature(
      response.device.identityPublicKey,
      groupKeySignedText(envelope),
      envelope.signature,
    );
  if (!valid) throw new Error(RETURNED_ENVELOPE_INVALID);
  const isk = pakeFinish(start, response.share, sessionId, "initiator");
  const proven = [response.confirm, envelope.confirm].every(
    (code) => typeof code === "string" && checkConfirmCode(isk, "responder", sessionId, code),
  );
  if (!proven) throw new PairingPinError(PIN_MISMATCH_SHORT);
  const key = openWrapped(isk, sessionId, envelope.blob);
  if (key.id !== response.group?.id) throw new Error(GROUP_CHANGED);
  return key;
}
