// The Shortcuts tab of the settings: the global hotkeys and the in-app shortcuts, each recorded
// from the next key press and refused with the conflict's sentence when something holds it.
import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import {
  acceleratorFromKeyEvent,
  acceleratorFromKeyEventLoose,
  formatAccelerator,
  sameAccelerator,
  hasModifier,
  globalHotkeyConflict,
  inAppShortcutConflict,
  APP_SHORTCUTS,
  GLOBAL_HOTKEYS,
  effectiveAccelerator,
  globalHotkeyValue,
  type GlobalHotkeyKey,
  type ShortcutPlatform,
  type ShortcutSettings,
} from "@tarno/core/shortcuts";
import { Button, ShortcutChord } from "../../components/controls";
import { SectionLabel } from "../../components/layout";
import "./keyboard.css";

type SettingKey = GlobalHotkeyKey | "appShortcuts";

/** A global hotkey from a key press: Shift alone is refused, as it would take typing keys. */
function globalHotkeyOf(event: KeyboardEvent, platform: ShortcutPlatform): string | null {
  const accelerator = acceleratorFromKeyEvent(event, platform);
  return accelerator && hasModifier(accelerator) ? accelerator : null;
}

export interface ShortcutsSettingsProps {
  settings: ShortcutSettings;
  platform: ShortcutPlatform;
  /** Stores one setting (`updateSetting`); the main window registers changed global hotkeys. */
  onChange: (key: SettingKey, value: string | Record<string, string>) => void;
  /** Lets go of the global hotkeys while one is recorded, so the press reaches this page. */
  suspendGlobalHotkeys?: (suspended: boolean) => void;
  /**
   * Registers a recorded global hotkey with the system; answers the accelerator bound after it
   * (the previous one, or "", when the system refused). Without it the setting is stored as is.
   */
  registerGlobal?: (key: GlobalHotkeyKey, accelerator: string) => Promise<string>;
  /** Whether the combination types a character on one of the keyboard layouts (AltGr). */
  typesCharacter?: (accelerator: string) => Promise<boolean>;
  /** What each global hotkey is bound to now ("" when nothing); null or absent while unknown. */
  bound?: Readonly<Partial<Record<GlobalHotkeyKey, string>>> | null;
}

export interface ShortcutRowProps {
  rowId: string;
  label: string;
  /** The current accelerator; "" when not set. */
  accelerator: string;
  platform: ShortcutPlatform;
  /** The accelerator of a press, or null when the press cannot be one (keep waiting). */
  read: (event: KeyboardEvent<HTMLElement>) => string | null;
  /** A sentence for a press that `read` refused, shown while recording goes on. */
  refusal?: string;
  /** Takes a recorded accelerator: why it was not taken, or null when it was stored. */
  onRecord: (accelerator: string) => string | null | Promise<string | null>;
  /** Puts the default back: why it could not, or null. */
  onReset: () => string | null | Promise<string | null>;
  onClear?: () => void;
  onRecording?: (recording: boolean) => void;
  /** A standing remark about the shortcut ("Not active: …"). */
  note?: string | null;
}

const LONE_MODIFIER_KEYS = ["Control", "Shift", "Alt", "Meta", "OS", "AltGraph", "CapsLock", "Fn"];

/** One shortcut: its keys, and Change (records the next press), Reset and, for in-app ones, Clear. */
export function ShortcutRow({
  rowId,
  label,
  accelerator,
  platform,
  read,
  refusal,
  onRecord,
  onReset,
  onClear,
  onRecording,
  note,
}: ShortcutRowProps) {
  const [recording, setRecording] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const show = (answer: string | null | Promise<string | null>) => {
    if (!(answer instanceof Promise)) return setMessage(answer);
    answer.then(
      (text) => live.current && setMessage(text),
      () => undefined,
    );
  };
  const capture = useRef<HTMLButtonElement>(null);
  const row = useRef<HTMLDivElement>(null);

  const setRecordingState = (next: boolean) => {
    setRecording(next);
    onRecording?.(next);
  };

  useEffect(() => {
    if (recording) capture.current?.focus();
  }, [recording]);

  // Settings closed mid-recording must not leave the global hotkeys suspended.
  const recordingNow = useRef(false);
  recordingNow.current = recording;
  const onRecordingLatest = useRef(onRecording);
  onRecordingLatest.current = onRecording;
  useEffect(
    () => () => {
      if (recordingNow.current) onRecordingLatest.current?.(false);
    },
    [],
  );

  const stop = () => {
    setRecordingState(false);
    // The capture button goes away; the focus goes back to the button that started it.
    requestAnimationFrame(() =>
      row.current?.querySelector<HTMLButtonElement>("[data-change]")?.focus(),
    );
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape" && !event.ctrlKey && !event.metaKey && !event.altKey) {
      setMessage(null);
      stop();
      return;
    }
    if (LONE_MODIFIER_KEYS.includes(event.key)) return;
    const recorded = read(event);
    if (recorded === null) {
      if (refusal) setMessage(refusal);
      return;
    }
    stop();
    show(onRecord(recorded));
  };

  const keys = formatAccelerator(accelerator, platform);
  return (
    <div ref={row} className="shortcut-row" data-shortcut-row={rowId}>
      <span className="shortcut-row-label">{label}</span>
      <span className="shortcut-row-controls">
        <span className="shortcut-row-keys">
          {recording ? (
            <button
              ref={capture}
              type="button"
              className="shortcut-capture"
              aria-label={`Press the new shortcut for ${label}`}
              onKeyDown={onKeyDown}
              onBlur={() => setRecordingState(false)}
            >
              Press keys…
            </button>
          ) : keys ? (
            <ShortcutChord accelerator={keys} />
          ) : (
            <span className="keyboard-help-unset">Not set</span>
          )}
        </span>
        <Button
          data-change=""
          aria-label={`Change the shortcut for ${label}`}
          onClick={() => {
            setMessage(null);
            setRecordingState(true);
          }}
          disabled={recording}
        >
          Change
        </Button>
        <Button aria-label={`Reset the shortcut for ${label}`} onClick={() => show(onReset())}>
          Reset
        </Button>
        {onClear && (
          <Button
            aria-label={`Clear the shortcut for ${label}`}
            disabled={!accelerator}
            onClick={() => {
              setMessage(null);
              onClear();
            }}
          >
            Clear
          </Button>
        )}
      </span>
      {message ? (
        <span className="shortcut-row-message" role="alert">
          {message}
        </span>
      ) : (
        note && (
          <span className="shortcut-row-message" role="status">
            {note}
          </span>
        )
      )}
    </div>
  );
}

const TYPES_CHARACTER =
  " types a character on your keyboard (AltGr), so Tarno leaves it to the keyboard.";

export function ShortcutsSettings({
  settings,
  platform,
  onChange,
  suspendGlobalHotkeys,
  registerGlobal,
  typesCharacter,
  bound,
}: ShortcutsSettingsProps) {
  const format = (accelerator: string) => formatAccelerator(accelerator, platform);
  const notes = useNotActive(settings, platform, bound, typesCharacter);

  /** Registers, then stores the setting when the system bound what was asked. */
  const takeGlobal = async (key: GlobalHotkeyKey, accelerator: string): Promise<string | null> => {
    if (!registerGlobal) {
      onChange(key, accelerator);
      return null;
    }
    let answer: string;
    try {
      answer = await registerGlobal(key, accelerator);
    } catch {
      answer = globalHotkeyValue(settings, key);
    }
    if (answer === accelerator || sameAccelerator(answer, accelerator, platform)) {
      onChange(key, accelerator);
      return null;
    }
    const typing = typesCharacter ? await typesCharacter(accelerator).catch(() => false) : false;
    return (
      format(accelerator) +
      (typing ? TYPES_CHARACTER : " is taken by another app.") +
      (answer ? ` Still using ${format(answer)}.` : " Choose another shortcut.")
    );
  };

  const overrides = settings.appShortcuts ?? {};
  const withoutId = (id: string) =>
    Object.fromEntries(Object.entries(overrides).filter(([key]) => key !== id));
  const needsModifier = `Global shortcuts need a modifier such as ${format("CmdOrCtrl")} or ${format("Alt")}.`;

  return (
    <div className="shortcut-settings">
      <section>
        <SectionLabel>Global shortcuts</SectionLabel>
        <div className="shortcut-rows">
          {GLOBAL_HOTKEYS.map((hotkey) => (
            <ShortcutRow
              key={hotkey.key}
              rowId={hotkey.key}
              label={hotkey.label}
              accelerator={globalHotkeyValue(settings, hotkey.key)}
              platform={platform}
              read={(event) => globalHotkeyOf(event, platform)}
              refusal={needsModifier}
              onRecording={suspendGlobalHotkeys}
              note={notes[hotkey.key]}
              onRecord={(accelerator) =>
                globalHotkeyConflict(hotkey.key, accelerator, settings, platform) ??
                takeGlobal(hotkey.key, accelerator)
              }
              onReset={() =>
                globalHotkeyConflict(hotkey.key, hotkey.defaultAccelerator, settings, platform) ??
                takeGlobal(hotkey.key, hotkey.defaultAccelerator)
              }
            />
          ))}
        </div>
      </section>
      <section>
        <SectionLabel>In-app shortcuts</SectionLabel>
        <div className="shortcut-rows">
          {APP_SHORTCUTS.map((entry) => (
            <ShortcutRow
              key={entry.id}
              rowId={entry.id}
              label={entry.label}
              accelerator={effectiveAccelerator(entry, overrides)}
              platform={platform}
              read={(event) => acceleratorFromKeyEventLoose(event, platform)}
              onRecord={(accelerator) => {
                const conflict = inAppShortcutConflict(entry.id, accelerator, settings, platform);
                if (!conflict) onChange("appShortcuts", { ...overrides, [entry.id]: accelerator });
                return conflict;
              }}
              onReset={() => {
                const conflict = inAppShortcutConflict(
                  entry.id,
                  entry.defaultAccelerator,
                  settings,
                  platform,
                );
                if (!conflict) onChange("appShortcuts", withoutId(entry.id));
                return conflict;
              }}
              onClear={() => onChange("appShortcuts", { ...overrides, [entry.id]: "" })}
            />
          ))}
        </div>
      </section>
    </div>
  );
}

/** "Not active" remarks for global hotkeys that are set but that nothing is bound to. */
function useNotActive(
  settings: ShortcutSettings,
  platform: ShortcutPlatform,
  bound: ShortcutsSettingsProps["bound"],
  typesCharacter: ShortcutsSettingsProps["typesCharacter"],
): Partial<Record<GlobalHotkeyKey, string>> {
  const [notes, setNotes] = useState<Partial<Record<GlobalHotkeyKey, string>>>({});
  const wanted = GLOBAL_HOTKEYS.map((hotkey) => globalHotkeyValue(settings, hotkey.key));
  const key = JSON.stringify([wanted, bound ?? null]);
  useEffect(() => {
    let live = true;
    if (!bound) {
      setNotes({});
      return;
    }
    void Promise.all(
      GLOBAL_HOTKEYS.map(async (hotkey, index) => {
        const accelerator = wanted[index]!;
        if (!accelerator || (bound[hotkey.key] ?? "") !== "") return [hotkey.key, null] as const;
        const keys = formatAccelerator(accelerator, platform);
        const typing = typesCharacter
          ? await typesCharacter(accelerator).catch(() => false)
          : false;
        return [
          hotkey.key,
          typing
            ? `Not active: ${keys}${TYPES_CHARACTER} Choose another shortcut.`
            : `Not active: another app is using ${keys}. Choose another shortcut.`,
        ] as const;
      }),
    ).then((entries) => {
      if (!live) return;
      const next: Partial<Record<GlobalHotkeyKey, string>> = {};
      for (const [hotkey, note] of entries) if (note) next[hotkey] = note;
      setNotes(next);
    });
    return () => {
      live = false;
    };
    // `key` stands for the wanted accelerators and the bound ones.
  }, [key, platform, typesCharacter]);
  return notes;
}
