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

/** What gives sync's local-network adapter back, or nothing when sync was not running. */
export type LanResume = (() => void) | null | undefined;

/** The main store's services the orchestrator calls. */
export interface PairingHost {
  /**
   * Suspends sync's local-network adapter; answers the function that resumes it, or a promise of
   * it that settles once the adapter has let go of the local-network service.
   */
  suspendLan(): LanResume | Promise<LanResume>;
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

/** One start or join, from its first step to its end or its cancel. */
interface Attempt {
  readonly controller: AbortController;
}

/** What a start or join that was cancelled (or superseded) while setting up fails with. */
export function pairingCancelled(): Error {
  return new DOMException("Pairing was cancelled.", "AbortError");
}

/** Paired, not this device, not revoked: the members a group summary lists. */
function isGroupPeer(device: Device): boolean {
  return device.paired && !device.isCurrent && device.trustState !== "revoked";
}

export class PairingOrchestrator {
  private readonly listeners = new Set<Listener>();
  /** The running attempt; none after a cancel or once an attempt ended. */
  private attempt: Attempt | null = null;
  /** Set while the local-network transport is borrowed from sync. */
  private borrow: object | null = null;
  private lanResume: (() => void) | null = null;
  /** Settles once sync's adapter has let go of the service for the current borrow. */
  private lanSuspended: Promise<void> = Promise.resolve();
  /** Settles once the last closed channel has let go of the service. */
  private channelStopped: Promise<void> = Promise.resolve();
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
    const attempt = this.begin();
    try {
      await this.setUp(attempt);
      const pin = newPin();
      const { store } = this.options;
      const group = await this.ownGroup();
      this.check(attempt);
      const state = makeInvite(this.ownDevice(), store.identity(), pin, this.now(), group);
      const { sessionId } = state.invite;
      await this.openChannel(attempt, sessionId);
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
      this.check(attempt);
      await this.saveCurrentDevice();
      this.check(attempt);
      void this.awaitResponse(attempt, state);
      return { link: `${link}#${pin}`, code: sessionId.toUpperCase(), pin, lanOnly };
    } catch (error) {
      throw await this.abandon(attempt, error);
    }
  }

  private async awaitResponse(attempt: Attempt, state: InviterState): Promise<void> {
    const { signal } = attempt.controller;
    const current = (): boolean => this.attempt === attempt;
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
      if (current()) this.attempt = null;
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
    const attempt = this.begin();
    try {
      await this.setUp(attempt);
      this.emit("connecting", "Looking up the invite…");
      const { link, pin } = await parsePairingEntry(text, (code) =>
        this.rendezvous.findInvite(code, attempt.controller.signal),
      );
      this.check(attempt);
      const invite = decodePairingLink(link);
      if (invite.kind !== "invite") throw new Error(NOT_AN_INVITE);
      const affected = await this.affectedBy(invite.device?.id ?? "");
      this.check(attempt);
      if (!leave && !invite.group && affected.length > 0) {
        throw new PairingGroupChangeError(affected);
      }
      this.emit("connecting", `Connecting to ${invite.device.name}…`);
      const { store } = this.options;
      const group = await this.ownGroup(leave);
      this.check(attempt);
      let joiner: JoinerState;
      try {
        joiner = answerInvite(invite, this.ownDevice(), store.identity(), pin, this.now(), group);
      } catch (error) {
        if (error instanceof PairingGroupConflictError) throw new PairingGroupChangeError(affected);
        throw error;
      }
      await this.openChannel(attempt, invite.sessionId);
      await this.rendezvous.publishSlot(
        encodePairingLink(joiner.response),
        slotName(invite.sessionId, "response"),
      );
      this.check(attempt);
      await this.saveCurrentDevice();
      this.check(attempt);
      void this.awaitEnvelope(attempt, invite, joiner);
    } catch (error) {
      throw await this.abandon(attempt, error);
    }
  }

  private async awaitEnvelope(
    attempt: Attempt,
    invite: PairingInvite,
    joiner: JoinerState,
  ): Promise<void> {
    const { signal } = attempt.controller;
    const current = (): boolean => this.attempt === attempt;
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
      if (current()) this.attempt = null;
    }
  }

  // ---- cancelling ----------------------------------------------------------------------------

  /**
   * Ends the current attempt, also one still setting up, and gives the local-network transport
   * back; emits nothing. Only the attempt current now is ended, never one begun after.
   */
  async cancel(): Promise<void> {
    this.attempt?.controller.abort();
    this.attempt = null;
    await this.closeChannel();
  }

  /** Makes a new attempt the current one; the earlier one, set up or not, ends. */
  private begin(): Attempt {
    this.attempt?.controller.abort();
    const attempt: Attempt = { controller: new AbortController() };
    this.attempt = attempt;
    return attempt;
  }

  /** Closes an earlier attempt's channel, keeping a borrowed transport, and borrows it. */
  private async setUp(attempt: Attempt): Promise<void> {
    await this.closeChannel(false);
    this.check(attempt);
    await this.borrowLan();
    this.check(attempt);
  }

  /** Throws when a cancel or a newer attempt ended this one during an await of its set-up. */
  private check(attempt: Attempt): void {
    if (this.attempt !== attempt) throw pairingCancelled();
  }

  /**
   * A set-up that failed or was ended: gives back what it took, unless a newer attempt now holds
   * it, and answers what to throw.
   */
  private async abandon(attempt: Attempt, error: unknown): Promise<unknown> {
    if (this.attempt === attempt) {
      this.attempt = null;
      await this.closeChannel();
      return error;
    }
    // A newer attempt took the transport over, or a cancel gave it back; a borrow or channel
    // this set-up made after that cancel is let go of here.
    if (this.attempt === null) await this.closeChannel();
    return pairingCancelled();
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

  /** Resolves once sync's adapter has let go of the service; a held borrow is kept. */
  private borrowLan(): Promise<void> {
    if (this.borrow) return this.lanSuspended;
    const borrow = {};
    this.borrow = borrow;
    this.lanResume = null;
    const took = (resume: LanResume): void => {
      // Given back before the suspension settled: sync gets its adapter back at once.
      if (this.borrow === borrow) this.lanResume = resume ?? null;
      else resume?.();
    };
    const answer = this.options.host.suspendLan();
    if (typeof answer === "function" || answer === null || answer === undefined) {
      took(answer);
      this.lanSuspended = Promise.resolve();
    } else {
      this.lanSuspended = answer.then(took, () => took(null));
    }
    return this.lanSuspended;
  }

  private returnLan(): void {
    const resume = this.lanResume;
    this.borrow = null;
    this.lanResume = null;
    resume?.();
  }

  private async openChannel(attempt: Attempt, sessionId: string): Promise<void> {
    await this.closeChannel(false);
    this.check(attempt);
    await this.borrowLan();
    this.check(attempt);
    const channel = this.rendezvous.createChannel(sessionId);
    if (!channel) return;
    this.rendezvous.channel = channel;
    try {
      await channel.start(deviceIdOf(this.options.store.identity().publicKey));
    } catch {
      // The attempt goes on over the relay alone.
      if (this.rendezvous.channel === channel) this.rendezvous.channel = null;
      if (this.attempt === attempt) this.returnLan();
    }
    this.check(attempt);
  }

  /**
   * Stops the current channel without restoring the group's tag (the service stops); gives the
   * transport back when asked to and no newer attempt began meanwhile. Resolves once every
   * channel closed so far has let go of the service, so the next claim comes after.
   */
  private async closeChannel(giveBack = true): Promise<void> {
    const attempt = this.attempt;
    const channel = this.rendezvous.channel;
    this.rendezvous.channel = null;
    if (channel) {
      const before = this.channelStopped;
      this.channelStopped = channel.stop(false).then(() => before);
    }
    await this.channelStopped;
    if (giveBack && this.rendezvous.channel === null && this.attempt === attempt) {
      this.returnLan();
    }
  }
}
