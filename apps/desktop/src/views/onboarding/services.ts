// What the walk-through asks of the rest of the application, behind one object so tests can hand
// in their own: start at login, the capability report's guidance, another installed copy, the
// model files and pairing.
import { modelAssets } from "@tarno/core/models";
import type { Platform } from "../../foundations/platform";
import { invokeNative } from "../../errors/invokeNative";
import { modelInstaller } from "../../ai/modelInstaller";
import { platform as native } from "../../platform/adapter";
import { detectPlatform } from "../../foundations/detect";
import { pageClipRepo } from "../../store/pageStore";
import type { PagePairing } from "../../store/pairing";

export interface ModelProgress {
  /** 0 to 1. */
  progress: number;
  label: string;
}

export interface ModelSetup {
  /** The host this build fetches model files from; null when it has no source. */
  source(): Promise<string | null>;
  status(): Promise<{ installed: boolean; requiredFiles: number }>;
  /** Downloads and checks the files search needs; rejects with a sentence. */
  ensure(onProgress: (progress: ModelProgress) => void): Promise<void>;
}

export interface PairingCode {
  code: string;
  pin: string;
  link: string;
  /** Only devices on this network can use the code: the relay could not be reached. */
  localOnly: boolean;
}

export interface PairingProgress {
  state: "connecting" | "paired" | "failed";
  message?: string;
}

export interface PairingOperations {
  startPairing(): Promise<PairingCode>;
  /** Rejects with an error named "PairingGroupChangeError" when joining would leave this device's group. */
  joinPairing(text: string, options?: { leaveGroup?: boolean }): Promise<void>;
  cancelPairing(): void;
  onPairing(listener: (progress: PairingProgress) => void): () => void;
}

export interface OnboardingServices {
  platform: Platform;
  autostart: { isEnabled(): Promise<boolean>; setEnabled(enabled: boolean): Promise<boolean> };
  /** The capability report's sentences about what is missing; none when it cannot be read. */
  guidance(): Promise<string[]>;
  /** The name of another installed distribution of Tarno, or null. */
  otherDistribution(): Promise<string | null>;
  models: ModelSetup;
  /** Null while this build cannot pair devices. */
  pairing: PairingOperations | null;
  copyText(text: string): Promise<unknown>;
}

/**
 * The walk-through's pairing over the main store's: the store says `phase` and `lanOnly`, the
 * step `state` and `localOnly`. The step has nothing to show for "waiting" (its code stays up).
 */
export function pairingOperationsOf(store: PagePairing): PairingOperations {
  return {
    startPairing: async () => {
      const started = await store.startPairing();
      return {
        code: started.code,
        pin: started.pin,
        link: started.link,
        localOnly: started.lanOnly,
      };
    },
    joinPairing: (text, options) =>
      store.joinPairing(text, { leaveCurrentGroup: options?.leaveGroup === true }),
    cancelPairing: () => void store.cancelPairing(),
    onPairing: (listener) =>
      store.onPairing((progress) => {
        if (progress.phase === "waiting") return;
        listener({ state: progress.phase, message: progress.message });
      }),
  };
}

/** The support models search needs, installed through the model installer. */
export const coreModelSetup: ModelSetup = {
  // The host the core fetches the pinned files from; a build without one cannot download them.
  source: async () => {
    const host = await invokeNative<unknown>("ai_model_source", {}, null, { announce: false });
    return typeof host === "string" && host !== "" ? host : null;
  },
  status: async () => {
    const answer = await invokeNative<{ installed?: unknown; requiredFiles?: unknown }>(
      "ai_model_install_status",
      {},
      { installed: false, requiredFiles: modelAssets.length },
    );
    return {
      installed: answer.installed === true,
      requiredFiles: typeof answer.requiredFiles === "number" ? answer.requiredFiles : 0,
    };
  },
  // The catalogue's install: the two manifests besides the files, so the core counts it installed.
  ensure: async (onProgress) => {
    await modelInstaller.ensure(({ progress, label }) => onProgress({ progress, label }));
  },
};

function mainStorePairing(): PairingOperations | null {
  const repo = pageClipRepo();
  return repo ? pairingOperationsOf(repo) : null;
}

function stringList(value: unknown): string[] {
  return Array.isArray(value)
    ? value.filter((line): line is string => typeof line === "string")
    : [];
}

export function defaultOnboardingServices(): OnboardingServices {
  return {
    platform: detectPlatform(),
    autostart: native.autostart,
    guidance: async () => {
      try {
        const report = await native.platform.capabilities();
        return stringList((report as { guidance?: unknown } | null)?.guidance);
      } catch {
        return [];
      }
    },
    otherDistribution: async () => {
      try {
        const name = await native.platform.otherDistribution();
        return typeof name === "string" && name.trim() !== "" ? name.trim() : null;
      } catch {
        return null;
      }
    },
    models: coreModelSetup,
    pairing: mainStorePairing(),
    copyText: (text) => native.clipboard.copyText(text),
  };
}
