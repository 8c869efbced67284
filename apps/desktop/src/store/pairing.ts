// Pairing from the main window's page: one orchestrator over the page's keys, device records,
// relay mailbox and local-network service, borrowing the network from device sync while it runs.
// The orchestrator is made on first use, once the keys it signs with are loaded; its script (the
// key exchange, envelopes and rendezvous) is loaded then too, not at every page's start.
import { deviceIdOf } from "@tarno/core/crypto";
import type {
  LanResume,
  PairingMailbox,
  PairingOrchestrator,
  PairingLan,
  PairingProgress,
  PairingStartResult,
  PairingStore,
} from "@tarno/core/pairing";

export const GROUP_KEY_CHANGED = "tarno://group-key-changed";

/** What pairing borrows from the rest of the page. */
export interface PagePairingHost {
  /**
   * The sync manager's: turns the local-network adapter off, answering its resume (once the
   * service has let go of the adapter, when a promise).
   */
  suspendLan(): LanResume | Promise<LanResume>;
  restartSync(reason: string): unknown;
  refreshDevices(): Promise<void>;
  deviceName(): string;
  /** Re-seals stored blobs under the current key. */
  rekeyBlobs(reason: string): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
}

export interface PagePairingOptions {
  host: PagePairingHost;
  store: PairingStore;
  /** The mailbox's base URL; nothing when this build has no relay. */
  pairingUrl: () => string | null;
  /** The local-network service; none outside the desktop app. */
  lan: () => PairingLan | null;
  platform: string;
  /** For tests: a mailbox of their own timing. */
  mailbox?: (base: string | null) => PairingMailbox;
  receiptWaitMs?: number;
  log?: (event: string, context: Record<string, unknown>) => void;
}

export interface PagePairing {
  startPairing(): Promise<PairingStartResult>;
  joinPairing(text: string, options?: { leaveCurrentGroup?: boolean }): Promise<void>;
  /** Resolves once the local network is handed back. */
  cancelPairing(): Promise<void>;
  onPairing(listener: (progress: PairingProgress) => void): () => void;
}

export function createPagePairing(options: PagePairingOptions): PagePairing {
  const { host, store } = options;
  const listeners = new Set<(progress: PairingProgress) => void>();
  let making: Promise<PairingOrchestrator> | null = null;

  const made = (): Promise<PairingOrchestrator> => {
    making ??= import("@tarno/core/pairing").then(make, (error: unknown) => {
      // The next attempt loads it again.
      making = null;
      throw error;
    });
    return making;
  };

  const make = ({
    PairingMailbox,
    PairingOrchestrator,
    PairingRendezvous,
  }: typeof import("@tarno/core/pairing")): PairingOrchestrator => {
    const base = options.pairingUrl();
    const rendezvous = new PairingRendezvous({
      mailbox: options.mailbox?.(base) ?? new PairingMailbox(base),
      lan: options.lan(),
      deviceId: deviceIdOf(store.identity().publicKey),
      groupKey: () => {
        try {
          return store.groupKey();
        } catch {
          return null;
        }
      },
      ...(options.log ? { log: options.log } : {}),
    });
    const orchestrator = new PairingOrchestrator({
      host: {
        suspendLan: () => host.suspendLan(),
        restartSync: (reason) => host.restartSync(reason),
        refreshDevices: () => host.refreshDevices(),
        deviceName: () => host.deviceName(),
        // The blobs move to the adopted key before the other windows reload it. Blobs left under
        // the retired key still open and are moved at the next start: pairing goes on.
        onGroupAdopted: async () => {
          await host
            .rekeyBlobs("pairing")
            .catch((error: unknown) =>
              options.log?.("blobs.rekey.failed", { reason: "pairing", error: String(error) }),
            );
          await host.emit(GROUP_KEY_CHANGED, null).catch(() => undefined);
        },
      },
      store,
      rendezvous,
      platform: options.platform,
      ...(options.receiptWaitMs !== undefined ? { receiptWaitMs: options.receiptWaitMs } : {}),
    });
    orchestrator.subscribe((progress) => {
      for (const listener of [...listeners]) listener(progress);
    });
    return orchestrator;
  };

  return {
    startPairing: () => made().then((orchestrator) => orchestrator.start()),
    joinPairing: (text, joinOptions) =>
      made().then((orchestrator) =>
        orchestrator.join(text, { leaveCurrentGroup: joinOptions?.leaveCurrentGroup === true }),
      ),
    // Nothing to cancel before the first attempt; one still loading is cancelled once it starts.
    // Chained on the loading itself, so a cancel asked before a start reaches the orchestrator
    // before that start, and never ends the attempt the start begins.
    cancelPairing: async () => {
      await making?.then(
        (orchestrator) => orchestrator.cancel(),
        () => undefined,
      );
    },
    onPairing: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
