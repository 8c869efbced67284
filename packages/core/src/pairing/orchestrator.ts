// The pairing orchestrator: one attempt at a time. The inviter makes the invite and waits for the
// other device; the joiner looks the invite up, answers it and waits for the group key. It moves
// the envelopes through the rendezvous, decides whose group key both devices keep, writes the
// device records, borrows the local-network transport from sync for the attempt, and reports
// progress as phases with the sentences the views show.
import { deviceIdOf, type DeviceIdentity, type GroupKey } from "../crypto";
import type { Device } from "../records";
import {
  acceptReturnedGroupKey,
  answerInvite,
  decodePairingLink,
  encodePairingLink,
  keeperOf,
  makeInvite,
  newPin,
  openGroupKey,
  parsePairingEntry,
  returnGroupKey,
  sendGroupKey,
  type InviterState,
  type JoinerState,
  type PairingDevice,
  type PairingGroup,
  type PairingInvite,
  type PairingResponse,
} from "./envelopes";
import {
  PairingGroupChangeError,
  PairingGroupConflictError,
  pairingFailureMessage,
} from "./errors";
import { slotName, type PairingRendezvous } from "./rendezvous";

export type PairingPhase = "waiting" | "connecting" | "paired" | "failed";

export interface PairingProgress {
  phase: PairingPhase;
  message: string;
}

export interface PairingStartResult {
  /** The invite link, "#" and the PIN. */
  link: string;
  /** The session id in upper case. */
  code: string;
  pin: string;
  /** True when the relay could not be reached: the code works on the local network only. */
  lanOnly: boolean;
}

/** The main store's services the orchestrator calls. */
export interface PairingHost {
  /** Suspends sync's local-network adapter; answers the function that resumes it, or nothing. */
  suspendLan(): (() => void) | null | undefined;
  restartSync(reason: "pairing-invited" | "pairing-joined"): unknown;
  refreshDevices(): unknown;
  /** The name this device gives itself. */
  deviceName(): string;
  /** Called once a group key from pairing became current. */
  onGroupAdopted(): unknown;
}

/** The keys and device records pairing reads and changes. */
export interface PairingStore {
  identity(): DeviceIdentity;
  groupKey(): GroupKey;
  /** Makes a key current, retiring the previous one. */
  installGroup(key: GroupKey): Promise<void> | void;
  /** Every stored device record. */
  devices(): Promise<Device[]> | Device[];
  writeDevice(device: Device): Promise<void> | void;
}

export interface PairingOrchestratorOptions {
  host: PairingHost;
  store: PairingStore;
  rendezvous: PairingRendezvous;
  /** The platform id ("linux", "windows", …). */
  platform: string;
  now?: () => number;
  /** How long the inviter waits for the joiner's receipt; silence counts as success. */
  receiptWaitMs?: number;
}

export const UNEXPECTED_PAYLOAD = "Unexpected pairing payload.";
export const NOT_AN_INVITE = "That is not a Tarno pairing invite.";
export const PAIRING_TIMED_OUT = "Pairing timed out. Start again.";
export const GROUP_RETURN_TIMED_OUT =
  "Pairing timed out before the existing sync group was received. Try again.";
export const GROUP_NOT_CONFIRMED =
  "The other device did not confirm the existing sync group. Try again.";

const RECEIPT_WAIT_MS = 8_000;

type Listener = (progress: PairingProgress) => void;

/** Paired, not this device, not revoked: the members a group summary lists. */
function isGroupPeer(device: Device): boolean {
  return device.paired && !device.isCurrent && device.trustState !== "revoked";
}

export class PairingOrchestrator {
  private readonly listeners = new Set<Listener>();
  private abort: AbortController | null = null;
  private lanBorrowed = false;
  private lanResume: (() => void) | null = null;
  private readonly now: () => number;
  private readonly receiptWaitMs: number;

  constructor(private readonly options: PairingOrchestratorOptions) {
    this.now = options.now ?? (() => Date.now());
    this.receiptWaitMs = options.receiptWaitMs ?? RECEIPT_WAIT_MS;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(phase: PairingPhase, message: string): void {
    for (const listener of [...this.listeners]) listener({ phase, message });
  }

  private get rendezvous(): PairingRendezvous {
    return this.options.rendezvous;
  }

  private ownDevice(): PairingDevice {
    const { publicKey } = this.options.store.identity();
    const { platform } = this.options;
    return {
      id: deviceIdOf(publicKey),
      name: `Tarno ${platform}`,
      platform,
      identityPublicKey: publicKey,
    };
  }

  private async ownGroup(leave = false): Promise<PairingGroup> {
    const devices = await this.options.store.devices();
    const peerIds = leave ? [] : devices.filter(isGroupPeer).map((d) => d.id);
    return { id: this.options.store.groupKey().id, peerIds: peerIds.sort() };
  }

  private async affectedBy(partnerId: string): Promise<Device[]> {
    const devices = await this.options.store.devices();
    return devices.filter((d) => isGroupPeer(d) && d.id !== partnerId);
  }

  // ---- the inviter ---------------------------------------------------------------------------

  async start(): Promise<PairingStartResult> {
    await this.supersede();
    try {
      this.borrowLan();
      const pin = newPin();
      const { store } = this.options;
      const state = makeInvite(
        this.ownDevice(),
        store.identity(),
        pin,
        this.now(),
        await this.ownGroup(),
      );
      const { sessionId } = state.invite;
      await this.openChannel(sessionId);
      let lanOnly = false;
      const link = encodePairingLink(state.invite);
      await this.rendezvous.publishSlot(
        link,
        slotName(sessionId, "invite"),
        this.rendezvous.channel,
        () => {
          lanOnly = true;
        },
      );
      await this.saveCurrentDevice();
      void this.awaitResponse(state);
      return { link: `${link}#${pin}`, code: sessionId.toUpperCase(), pin, lanOnly };
    } catch (error) {
      await this.closeChannel();
      throw error;
    }
  }

  private async awaitResponse(state: InviterState): Promise<void> {
    const controller = new AbortController();
    this.abort = controller;
    const { signal } = controller;
    const current = (): boolean => this.abort === controller;
    const { sessionId } = state.invite;
    const { store, host } = this.options;
    this.emit("waiting", "Waiting for the other device…");
    try {
      const payload = await this.rendezvous.awaitSlot(slotName(sessionId, "response"), signal);
      if (signal.aborted) return;
      if (payload === null) {
        if (current()) await this.closeChannel();
        this.emit("failed", PAIRING_TIMED_OUT);
        return;
      }
      const response = decodePairingLink(payload);
      if (response.kind !== "response") throw new Error(UNEXPECTED_PAYLOAD);
      const name = response.device?.name ?? "";
      this.emit("connecting", `${name} answered. Checking the PIN…`);
      const envelope = sendGroupKey(
        state,
        response,
        store.groupKey(),
        store.identity(),
        this.now(),
      );
      this.emit("connecting", "PIN verified. Sending the encryption key…");
      const envelopeLink = encodePairingLink(envelope);
      await this.rendezvous.publishSlot(envelopeLink, slotName(sessionId, "envelope"));
      if (keeperOf(state.invite, response) === "responder") {
        if (!(await this.takeReturnedKey(state, response, signal))) return;
      }
      this.emit("connecting", "Encryption key sent. Waiting for the other device…");
      const outcome = await this.rendezvous.awaitOutcome(
        sessionId,
        envelopeLink,
        this.receiptWaitMs,
        signal,
      );
      // A cancelled wait ends as silence; it must not pair.
      if (signal.aborted) return;
      if (outcome === "declined") {
        if (current()) await this.closeChannel();
        this.emit("failed", `${name} couldn't finish pairing. Try again on both devices.`);
        return;
      }
      await this.savePairedDevice(response.device);
      if (current()) await this.closeChannel();
      await host.restartSync("pairing-invited");
      this.emit("paired", `${name} is now paired.`);
    } catch (error) {
      if (signal.aborted) return;
      if (current()) await this.closeChannel();
      this.emit("failed", pairingFailureMessage(error));
    } finally {
      if (current()) this.abort = null;
    }
  }

  /** The joiner's key when it is the one kept; false when the attempt was cancelled meanwhile. */
  private async takeReturnedKey(
    state: InviterState,
    response: PairingResponse,
    signal: AbortSignal,
  ): Promise<boolean> {
    const { sessionId } = state.invite;
    const returned = await this.rendezvous.awaitSlot(slotName(sessionId, "group-return"), signal);
    if (signal.aborted) return false;
    if (returned === null) throw new Error(GROUP_RETURN_TIMED_OUT);
    const envelope = decodePairingLink(returned);
    if (envelope.kind !== "group-key") throw new Error(UNEXPECTED_PAYLOAD);
    const key = acceptReturnedGroupKey(state, response, envelope, this.now());
    await this.adoptGroup(key, response.device.id);
    await this.saveCurrentDevice();
    await this.rendezvous.publishSlot(returned, slotName(sessionId, "group-accepted"));
    return true;
  }

  // ---- the joiner ----------------------------------------------------------------------------

  async join(text: string, options: { leaveCurrentGroup?: boolean } = {}): Promise<void> {
    const leave = options.leaveCurrentGroup ?? false;
    await this.supersede();
    try {
      this.borrowLan();
      this.emit("connecting", "Looking up the invite…");
      const { link, pin } = await parsePairingEntry(text, (code) =>
        this.rendezvous.findInvite(code),
      );
      const invite = decodePairingLink(link);
      if (invite.kind !== "invite") throw new Error(NOT_AN_INVITE);
      const affected = await this.affectedBy(invite.device?.id ?? "");
      if (!leave && !invite.group && affected.length > 0) {
        throw new PairingGroupChangeError(affected);
      }
      this.emit("connecting", `Connecting to ${invite.device.name}…`);
      const { store } = this.options;
      const group = await this.ownGroup(leave);
      let joiner: JoinerState;
      try {
        joiner = answerInvite(invite, this.ownDevice(), store.identity(), pin, this.now(), group);
      } catch (error) {
        if (error instanceof PairingGroupConflictError) throw new PairingGroupChangeError(affected);
        throw error;
      }
      await this.openChannel(invite.sessionId);
      await this.rendezvous.publishSlot(
        encodePairingLink(joiner.response),
        slotName(invite.sessionId, "response"),
      );
      await this.saveCurrentDevice();
      void this.awaitEnvelope(invite, joiner);
    } catch (error) {
      await this.closeChannel();
      throw error;
    }
  }

  private async awaitEnvelope(invite: PairingInvite, joiner: JoinerState): Promise<void> {
    const controller = new AbortController();
    this.abort = controller;
    const { signal } = controller;
    const current = (): boolean => this.abort === controller;
    const { sessionId } = invite;
    const { store, host } = this.options;
    let received: string | null = null;
    this.emit("connecting", "Waiting for the encryption key…");
    try {
      const payload = await this.rendezvous.awaitSlot(slotName(sessionId, "envelope"), signal);
      if (signal.aborted) return;
      if (payload === null) {
        if (current()) await this.closeChannel();
        this.emit("failed", PAIRING_TIMED_OUT);
        return;
      }
      const envelope = decodePairingLink(payload);
      if (envelope.kind !== "group-key") throw new Error(UNEXPECTED_PAYLOAD);
      let key = openGroupKey(joiner, invite, envelope, this.now());
      if (keeperOf(invite, joiner.response) === "responder") {
        const own = store.groupKey();
        const back = encodePairingLink(
          returnGroupKey(joiner, invite, envelope, own, store.identity(), this.now()),
        );
        await this.rendezvous.publishSlot(back, slotName(sessionId, "group-return"));
        const accepted = await this.rendezvous.awaitSlot(
          slotName(sessionId, "group-accepted"),
          signal,
        );
        if (signal.aborted) return;
        if (accepted !== back) throw new Error(GROUP_NOT_CONFIRMED);
        key = own;
      }
      received = payload;
      this.emit("connecting", "Key verified. Unlocking your clip history…");
      await this.adoptGroup(key, invite.device.id);
      await this.savePairedDevice(invite.device);
      await this.rendezvous.publishSlot(payload, slotName(sessionId, "receipt"));
      if (current()) await this.closeChannel();
      await host.restartSync("pairing-joined");
      this.emit("paired", "This device is now paired.");
    } catch (error) {
      if (signal.aborted) return;
      // So the inviter reports the failure instead of pairing one-sidedly.
      if (received !== null) await this.rendezvous.decline(sessionId, received);
      if (current()) await this.closeChannel();
      this.emit("failed", pairingFailureMessage(error));
    } finally {
      if (current()) this.abort = null;
    }
  }

  // ---- cancelling ----------------------------------------------------------------------------

  /** Aborts the current attempt and gives the local-network transport back; emits nothing. */
  async cancel(): Promise<void> {
    this.abort?.abort();
    this.abort = null;
    await this.closeChannel();
  }

  /** Ends an earlier attempt for a new one, keeping a borrowed transport borrowed. */
  private async supersede(): Promise<void> {
    this.abort?.abort();
    this.abort = null;
    await this.closeChannel(false);
  }

  // ---- keys and records ----------------------------------------------------------------------

  private async adoptGroup(key: GroupKey, partnerId: string): Promise<void> {
    const { store, host } = this.options;
    const current = store.groupKey();
    if (current.id === key.id && current.key === key.key) return;
    const affected = await this.affectedBy(partnerId);
    await store.installGroup(key);
    for (const device of affected) {
      await store.writeDevice({ ...device, online: false, trustState: "recovery-required" });
    }
    await host.onGroupAdopted();
  }

  private async existing(id: string): Promise<Device | undefined> {
    return (await this.options.store.devices()).find((d) => d.id === id);
  }

  private async saveCurrentDevice(): Promise<void> {
    const { store, host, platform } = this.options;
    const own = this.ownDevice();
    const before = await this.existing(own.id);
    await store.writeDevice({
      id: own.id,
      name: host.deviceName(),
      platform,
      lastSeenAt: new Date(this.now()).toISOString(),
      ...(before?.lastConvergedAt ? { lastConvergedAt: before.lastConvergedAt } : {}),
      publicKey: own.identityPublicKey,
      paired: true,
      online: true,
      isCurrent: true,
      trustState: "trusted",
    });
    await host.refreshDevices();
  }

  private async savePairedDevice(partner: PairingDevice): Promise<void> {
    const { store, host } = this.options;
    const before = await this.existing(partner.id);
    await store.writeDevice({
      id: partner.id,
      name: partner.name,
      platform: partner.platform,
      lastSeenAt: new Date(this.now()).toISOString(),
      ...(before?.lastConvergedAt ? { lastConvergedAt: before.lastConvergedAt } : {}),
      publicKey: partner.identityPublicKey,
      paired: true,
      online: false,
      isCurrent: false,
      trustState: "trusted",
    });
    await host.refreshDevices();
  }

  // ---- the borrowed transport ----------------------------------------------------------------

  private borrowLan(): void {
    if (this.lanBorrowed) return;
    this.lanBorrowed = true;
    this.lanResume = this.options.host.suspendLan() ?? null;
  }

  private returnLan(): void {
    const resume = this.lanResume;
    this.lanBorrowed = false;
    this.lanResume = null;
    resume?.();
  }

  private async openChannel(sessionId: string): Promise<void> {
    await this.closeChannel(false);
    this.borrowLan();
    const channel = this.rendezvous.createChannel(sessionId);
    if (!channel) return;
    this.rendezvous.channel = channel;
    try {
      await channel.start(deviceIdOf(this.options.store.identity().publicKey));
    } catch {
      // The attempt goes on over the relay alone.
      if (this.rendezvous.channel === channel) this.rendezvous.channel = null;
      this.returnLan();
    }
  }

  private async closeChannel(giveBack = true): Promise<void> {
    const channel = this.rendezvous.channel;
    this.rendezvous.channel = null;
    await channel?.stop(false);
    if (giveBack && this.rendezvous.channel === null) this.returnLan();
  }
}
