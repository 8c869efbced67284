// What the Devices tab and the pairing screen ask of the main store, behind one object so the page
// tests can hand in their own.
import type { PairingProgress, PairingStartResult } from "@tarno/core/pairing";
import type { RotationProgress } from "../../store/keyRotation";

export type { RotationProgress };

export interface DevicesServices {
  startPairing(): Promise<PairingStartResult>;
  /** Rejects with an error named "PairingGroupChangeError" when joining would leave this group. */
  joinPairing(text: string, options: { leaveCurrentGroup: boolean }): Promise<unknown>;
  cancelPairing(): unknown;
  onPairing(listener: (progress: PairingProgress) => void): () => void;
  renameDevice(id: string, name: string): Promise<unknown>;
  unpairDevice(id: string, onProgress: (progress: RotationProgress) => void): Promise<unknown>;
  /** The clipboard write: the text alone, no HTML. */
  copyText(text: string): Promise<unknown>;
}
