// The tabs made only of switches and choices over the settings record: Appearance, Paste strip
// and Privacy & security.
import { isThemePreference, type ThemePreference } from "../../foundations/detect";
import { platform as native } from "../../platform/adapter";
import { useShell } from "../../shell/ThemeProvider";
import { Choice, Note, Row, Section } from "./rows";
import { useCoreRead, useSettingsRecord } from "./record";
import { PASSWORD_SWITCH, passwordSwitchDetail } from "./texts";

const THEMES: readonly { value: ThemePreference; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export function AppearanceTab() {
  const [settings, write] = useSettingsRecord();
  const shell = useShell();
  return (
    <>
      <Section>
        <Row
          label="Theme"
          detail="Follow the system, or pin light or dark"
          control={
            <span className="settings-segments" role="radiogroup" aria-label="Theme">
              {THEMES.map((theme) => (
                <button
                  key={theme.value}
                  type="button"
                  role="radio"
                  aria-checked={shell.themePreference === theme.value}
                  className="settings-segment"
                  onClick={() => {
                    if (isThemePreference(theme.value)) shell.setThemePreference(theme.value);
                  }}
                >
                  {theme.label}
                </button>
              ))}
            </span>
          }
        />
      </Section>
      <div data-setting-label="Alerts">
        <Section title="Alerts">
          <Row
            label="Top-of-screen alerts"
            detail="Show a bar over other apps when a clip is saved, or when a shortcut can't run"
            toggle={{
              on: settings.hudEnabled === true,
              onChange: (on) => void write("hudEnabled", on),
            }}
          />
          <Row
            label="Alert position"
            detail="Keep global alerts just inside the top or bottom edge"
            control={
              <Choice
                label="Alert position"
                value={settings.hudPosition === "bottom" ? "bottom" : "top"}
                options={[
                  { value: "top", label: "Top" },
                  { value: "bottom", label: "Bottom" },
                ]}
                onChange={(position) => void write("hudPosition", position)}
              />
            }
          />
        </Section>
      </div>
    </>
  );
}

export function PasteStripTab() {
  const [settings, write] = useSettingsRecord();
  const focused = settings.pasteStripOpensFocused !== false;
  return (
    <>
      <Section title="Opening the strip">
        <Row
          label="Open the strip focused"
          detail={
            focused
              ? "The strip takes focus when summoned, ready to search. Paste still goes to the app you were in."
              : "The strip opens without taking focus, so the app you're in stays active. Summon again or click the strip to search."
          }
          toggle={{ on: focused, onChange: (on) => void write("pasteStripOpensFocused", on) }}
        />
      </Section>
      <Note>
        The paste strip is the quick picker you summon over any app. Its keyboard shortcuts are
        under Shortcuts.
      </Note>
    </>
  );
}

export function PrivacyTab() {
  const [settings, write] = useSettingsRecord();
  const [reason] = useCoreRead(() => native.platform.sensitiveAuthUnavailable());
  const integration =
    typeof settings.windowsIntegration === "object" && settings.windowsIntegration !== null
      ? (settings.windowsIntegration as Record<string, unknown>)
      : {};
  const askPassword = integration.requireHello !== false;
  return (
    <>
      <Section title="Protection">
        <Row
          label="Conceal secrets by default"
          detail="Password and secret clips stay masked until you authenticate to reveal them"
          toggle={{
            on: settings.concealSecretsByDefault !== false,
            onChange: (on) => void write("concealSecretsByDefault", on),
          }}
        />
        <Row
          label={PASSWORD_SWITCH}
          detail={passwordSwitchDetail(askPassword, reason)}
          toggle={{
            on: askPassword,
            onChange: (on) =>
              void write("windowsIntegration", { ...integration, requireHello: on }),
          }}
        />
      </Section>
      <Section title="Search">
        <Row
          label="Search inside clip text"
          detail="Find clips by any word in them, not just the title and preview. The words go into a search index inside Tarno’s encrypted database, alongside the clips themselves. Secrets are never indexed."
          toggle={{
            on: settings.fullTextSearchEnabled === true,
            onChange: (on) => void write("fullTextSearchEnabled", on),
          }}
        />
      </Section>
      <Note>
        Your clips are end-to-end encrypted on this computer and whenever they sync. To keep an
        app&apos;s copies out of Tarno entirely, use the ignore list under Capture.
      </Note>
    </>
  );
}
