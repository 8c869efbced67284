// The places of the settings view that other parts of the application fill: whole tabs, and the
// two rows General and Support carry for the updater and the log export. The last call for a
// place wins; the view draws again when one arrives.
import { useSyncExternalStore, type ComponentType } from "react";
import type { OnboardingStep } from "@tarno/core";

export interface SettingsTabProps {
  checkForUpdatesToken: number;
  onOpenSetup(step: OnboardingStep): void;
  /** Switches the view to another tab; given to the tabs other areas fill. */
  onTab?(tab: string): void;
}

export type SettingsRowSlot = "updates" | "logs";

const tabs = new Map<string, ComponentType<SettingsTabProps>>();
const rows = new Map<SettingsRowSlot, ComponentType<SettingsTabProps>>();
const listeners = new Set<() => void>();
let version = 0;

function changed(): void {
  version++;
  for (const listener of [...listeners]) listener();
}

/** Fills one settings tab. */
export function provideSettingsTab(tab: string, view: ComponentType<SettingsTabProps>): void {
  tabs.set(tab, view);
  changed();
}

/** Fills the update row of General or the log row of Support. */
export function provideSettingsRow(
  slot: SettingsRowSlot,
  view: ComponentType<SettingsTabProps>,
): void {
  rows.set(slot, view);
  changed();
}

export function providedTab(tab: string): ComponentType<SettingsTabProps> | undefined {
  return tabs.get(tab);
}

export function providedRow(slot: SettingsRowSlot): ComponentType<SettingsTabProps> | undefined {
  return rows.get(slot);
}

/** Subscribes a view to the filling of places. */
export function useSettingsSlots(): number {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => version,
  );
}

let pairingAsked = false;

/** The setup list's "Set up" for pairing: the Devices tab opens next on its pairing screen. */
export function askForPairingScreen(): void {
  pairingAsked = true;
}

/** Whether the Devices tab was asked to open on its pairing screen; asking once opens it once. */
export function takePairingScreenAsk(): boolean {
  const asked = pairingAsked;
  pairingAsked = false;
  return asked;
}
