// The keyboard help: every shortcut, those the user can change first, each as key caps.
import type { KeyboardHelpSection } from "@tarno/core/shortcuts";
import { Dialog } from "../../components/Dialog";
import { Button, ShortcutChord } from "../../components/controls";
import "./keyboard.css";

export interface KeyboardHelpProps {
  sections: readonly KeyboardHelpSection[];
  onClose: () => void;
  /** Opens the settings at the Shortcuts tab. */
  onCustomize: () => void;
}

export function KeyboardHelp({ sections, onClose, onCustomize }: KeyboardHelpProps) {
  return (
    <Dialog
      title="Keyboard shortcuts"
      onClose={onClose}
      width={760}
      initialFocus="last"
      className="keyboard-help"
    >
      <p className="keyboard-help-description">Press ? at any time to bring this back.</p>
      <div className="keyboard-help-sections">
        {sections.map((section) => (
          <section key={section.title} className="keyboard-help-section">
            <h3 className="section-label">{section.title}</h3>
            <ul className="keyboard-help-rows">
              {section.rows.map((row) => (
                <li
                  key={row.id ?? row.label}
                  className="keyboard-help-row"
                  data-shortcut-id={row.id}
                >
                  <span className="keyboard-help-label">
                    {row.label}
                    {row.detail && <span className="keyboard-help-detail">{row.detail}</span>}
                  </span>
                  {row.keys ? (
                    <ShortcutChord accelerator={row.keys} />
                  ) : (
                    <span className="keyboard-help-unset">Not set</span>
                  )}
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
      <div className="keyboard-help-footer">
        <span className="keyboard-help-note">
          Global and in-app shortcuts can be changed. The rest belong to whatever is focused.
        </span>
        <div className="dialog-actions">
          <Button onClick={onCustomize}>Change shortcuts</Button>
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
