// Shortcuts: the keyboard area's tab, with the paste strip's fixed keys and the notes under it.
// The keyboard area's rows are labelled here so the settings search can find them.
import { useLayoutEffect, useRef, type ComponentType } from "react";
import { ShortcutChord } from "../../components/controls";
import { formatAccelerator } from "@tarno/core/shortcuts";
import { detectPlatform } from "../../foundations/detect";
import { NOT_AVAILABLE } from "./tabs";
import { Note, Row, Section } from "./rows";
import type { SettingsTabProps } from "./slots";

const STRIP_KEYS: readonly [string, string][] = [
  ["Paste selected clip", "Enter"],
  ["Paste as plain text", "Alt+Enter"],
  ["Paste by index", "Shift+Alt+1-9"],
  ["Quick preview", "Alt+P"],
  ["Add to stack", "Alt+S"],
  ["Delete selected clip", "Alt+Delete"],
];

export function ShortcutsFrame({
  view: View,
  props,
}: {
  view: ComponentType<SettingsTabProps> | undefined;
  props: SettingsTabProps;
}) {
  const frame = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    for (const row of frame.current?.querySelectorAll("[data-shortcut-row]") ?? []) {
      const label = row.querySelector(".shortcut-row-label")?.textContent;
      if (label && !row.hasAttribute("data-setting-label")) {
        row.setAttribute("data-setting-label", label);
      }
    }
  });
  const platform = detectPlatform();
  return (
    <div ref={frame} data-setting-label="Keyboard shortcuts">
      {View ? <View {...props} /> : <p className="settings-unavailable">{NOT_AVAILABLE}</p>}
      <Section title="Paste strip shortcuts">
        {STRIP_KEYS.map(([label, keys]) => (
          <Row
            key={label}
            label={label}
            control={<ShortcutChord accelerator={formatAccelerator(keys, platform)} />}
          />
        ))}
      </Section>
      <Note>
        Click a shortcut to rebind it (Esc to cancel). If pressing a combo does nothing, another app
        or the system is already using it. Global shortcuts work anywhere on this computer and need
        a modifier; in-app shortcuts only work while Tarno is focused, so a single key like{" "}
        <span className="mono">?</span> is fine. Press <span className="mono">?</span> in the
        library for the full list. The paste strip shortcuts above work while the strip is open.
      </Note>
    </div>
  );
}
