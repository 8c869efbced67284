// The main window's in-app shortcuts: one keydown listener for the page that runs the first
// command whose accelerator the press matches.
import { useEffect, useRef } from "react";
import {
  matchAppShortcut,
  effectiveAccelerators,
  type AppShortcutId,
  type ShortcutOverrides,
  type ShortcutPlatform,
} from "@tarno/core/shortcuts";

export interface AppShortcutOptions {
  /** The setting `appShortcuts`. */
  overrides: ShortcutOverrides | undefined;
  platform: ShortcutPlatform;
  /** False while onboarding, the composer or a link confirmation is open. */
  enabled: boolean;
  paletteOrHelpOpen: boolean;
  run: (id: AppShortcutId) => void;
}

const NON_TEXT_INPUTS = new Set([
  "button",
  "checkbox",
  "color",
  "file",
  "image",
  "radio",
  "range",
  "reset",
  "submit",
]);

/** Whether typing at the element writes text (inputs, text areas, selects, editable content). */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(target.type);
  return (
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    target.isContentEditable
  );
}

/** The command a keydown runs in the page, or null; presses inside a shortcut recorder are never commands. */
export function appShortcutForEvent(
  event: KeyboardEvent,
  options: Omit<AppShortcutOptions, "run" | "enabled">,
): AppShortcutId | null {
  const target = event.target;
  if (target instanceof Element && target.closest(".shortcut-capture")) return null;
  return matchAppShortcut(
    event,
    effectiveAccelerators(options.overrides ?? {}),
    { inEditable: isEditableTarget(target), paletteOrHelpOpen: options.paletteOrHelpOpen },
    options.platform,
  );
}

export function useAppShortcuts(options: AppShortcutOptions): void {
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const current = latest.current;
      // A press that is composing text in an input method belongs to it.
      if (!current.enabled || event.isComposing) return;
      const id = appShortcutForEvent(event, current);
      if (!id) return;
      event.preventDefault();
      current.run(id);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
