// The four global hotkeys as the settings hold them: registered in order whenever one changes,
// with the accelerator the core actually bound written back when it differs. And the messages
// the heads-up display shows for what the hotkeys did.
import { PASTE_PLAIN_DEFAULT } from "@tarno/core/shortcuts";
import type { HudMessage } from "../../capture/announce";

export const HOTKEY_SETTINGS = [
  ["hotkey", "CmdOrCtrl+Alt+V"],
  ["pastePlainHotkey", PASTE_PLAIN_DEFAULT],
  ["createClipHotkey", "CmdOrCtrl+Alt+N"],
  ["startStackHotkey", "CmdOrCtrl+Alt+S"],
] as const;

export type HotkeySetting = (typeof HOTKEY_SETTINGS)[number][0];

export interface HotkeyRegistrar {
  register(setting: HotkeySetting, accelerator: string): Promise<string>;
  writeBack(setting: HotkeySetting, bound: string): Promise<void>;
}

/**
 * Registers the hotkeys after every change. A later call supersedes an earlier one: the older
 * run neither writes back nor goes on registering once a newer change has started.
 */
export function hotkeySync(registrar: HotkeyRegistrar) {
  let generation = 0;
  return async (settings: Partial<Record<HotkeySetting, unknown>>): Promise<void> => {
    const mine = ++generation;
    for (const [setting, fallback] of HOTKEY_SETTINGS) {
      if (mine !== generation) return;
      const value = settings[setting];
      const wanted = typeof value === "string" ? value : fallback;
      let bound = "";
      try {
        bound = await registrar.register(setting, wanted);
      } catch {
        continue;
      }
      if (mine !== generation) return;
      if (bound !== "" && bound !== wanted)
        await registrar.writeBack(setting, bound).catch(() => {});
    }
  };
}

export const CONCEALED_LATEST: HudMessage = {
  kind: "info",
  title: "Latest clip is concealed",
  detail: "Paste it from the library or the paste strip, where Tarno can ask it’s you.",
  icon: "blocked",
  timeoutMs: 4000,
};

export function pasteFailedHud(message: string): HudMessage {
  return {
    kind: "error",
    title: "Couldn’t paste that clip",
    detail: message || "Paste failed",
    icon: "warning",
    timeoutMs: 5000,
  };
}

export type StackStart =
  | { readonly kind: "empty" }
  | { readonly kind: "started"; readonly count: number }
  | { readonly kind: "unavailable" }
  | { readonly kind: "pictures" }
  | { readonly kind: "missing" }
  | { readonly kind: "failed" }
  | { readonly kind: "cancelled" };

const COULD_NOT_START = "Sequential paste couldn’t start";

/** What the display says for a start of the paste stack; null says nothing. */
export function stackStartHud(start: StackStart): HudMessage | null {
  switch (start.kind) {
    case "empty":
      return {
        kind: "info",
        title: "The paste stack is empty",
        detail: "Add clips to it before starting a run.",
        icon: "blocked",
        timeoutMs: 4000,
      };
    case "started":
      return {
        kind: "saved",
        title: "Sequential paste is on",
        detail: `${start.count} ${start.count === 1 ? "clip" : "clips"}. Each paste puts in the next one.`,
        timeoutMs: 4000,
      };
    case "unavailable":
      return {
        kind: "error",
        title: COULD_NOT_START,
        detail: "Another app is holding the paste shortcut.",
        icon: "warning",
        timeoutMs: 5000,
      };
    case "pictures":
      return {
        kind: "info",
        title: COULD_NOT_START,
        detail:
          "Sequential paste types text, and this stack holds a picture. Remove it, or paste it on its own.",
        icon: "blocked",
        timeoutMs: 5000,
      };
    case "missing":
      return {
        kind: "error",
        title: COULD_NOT_START,
        detail:
          "A secret in the stack hasn’t reached this device yet. Remove it, or wait for it to sync.",
        icon: "warning",
        timeoutMs: 5000,
      };
    case "failed":
      return { kind: "error", title: COULD_NOT_START, icon: "warning", timeoutMs: 5000 };
    case "cancelled":
      return null;
  }
}
