// Capture: the status card (read every second while the tab shows), what Tarno saves, what an
// identical copy does, and the ignore list.
import type { IgnoreRule } from "@tarno/core/capture";
import { Button } from "../../components/controls";
import { logWarn } from "../../errors/log";
import { platform as native, type CaptureState } from "../../platform/adapter";
import { pageClipRepo } from "../../store/pageStore";
import { IgnoreListSettings } from "./IgnoreListSettings";
import { Banner, Choice, Row, Section } from "./rows";
import { useCoreRead, useSettingsRecord } from "./record";
import { captureCard, linkPreviewsOn, type CaptureAction } from "./texts";

const DUPLICATES = [
  { value: "bump", label: "Move existing to top" },
  { value: "preserve", label: "Preserve both" },
  { value: "ignore-window", label: "Ignore for 30 seconds" },
] as const;

function runCapture(action: CaptureAction): Promise<CaptureState> {
  if (action === "resume") return native.capture.setPaused(false);
  if (action === "restart") return native.capture.restartMonitor();
  return native.capture.setPaused(true, action === "until-resumed" ? null : action);
}

function CaptureCard() {
  const [state, refresh, setState] = useCoreRead(() => native.capture.getState(), {
    events: ["capture://changed"],
    everyMs: 1000,
  });
  if (!state) return <Banner tone="neutral" title="Capture" detail="Reading capture status…" />;
  const card = captureCard(state, Date.now());
  return (
    <Banner tone={card.tone} title={card.title} detail={card.detail} label="Pause capture">
      {card.actions.map(({ action, label }) => (
        <Button
          key={String(action)}
          variant={action === "resume" || action === "restart" ? "primary" : "secondary"}
          onClick={() => {
            runCapture(action).then(setState, (error: unknown) => {
              logWarn("capture.settings.action.failed", { action }, error);
              refresh();
            });
          }}
        >
          {label}
        </Button>
      ))}
    </Banner>
  );
}

export function CaptureTab() {
  const [settings, write] = useSettingsRecord();
  const repo = pageClipRepo();
  const rules = Array.isArray(settings.ignoreRules) ? (settings.ignoreRules as IgnoreRule[]) : [];
  const previews = linkPreviewsOn(settings);
  return (
    <>
      <section className="settings-section" aria-label="Status">
        <h3 className="section-label">Status</h3>
        <CaptureCard />
      </section>
      <Section title="What Tarno saves">
        <Row
          label="Capture images"
          detail="Save screenshots and copied images"
          toggle={{
            on: settings.captureImages !== false,
            onChange: (on) => void write("captureImages", on),
          }}
        />
        <Row
          label="Link previews"
          detail="Fetch each copied link's title, description and icon from the site"
          toggle={{
            on: previews,
            onChange: (on) => {
              void write("richLinkPreviews", on);
              void write("aiLinkMetadataEnabled", on);
            },
          }}
        />
        <Row
          label="Capture files"
          detail="Save file references copied in your file manager"
          toggle={{
            on: settings.captureFiles === true,
            onChange: (on) => void write("captureFiles", on),
          }}
        />
      </Section>
      <Section title="When you copy the same thing again">
        <Row
          label="Duplicate copies"
          detail="What happens to the clip you already have."
          control={
            <Choice
              label="Duplicate copies"
              value={
                typeof settings.duplicateBehavior === "string" ? settings.duplicateBehavior : "bump"
              }
              options={DUPLICATES}
              onChange={(value) => void write("duplicateBehavior", value)}
            />
          }
        />
      </Section>
      <div className="settings-section" data-setting-label="Ignored apps and patterns">
        <IgnoreListSettings
          rules={rules}
          onAdd={async (rule) => {
            await repo?.addIgnoreRule(rule);
          }}
          onToggle={(id) => repo?.toggleIgnoreRule(id)}
          onRemove={(id) => repo?.removeIgnoreRule(id)}
          loadApps={() => native.platform.installedApps()}
        />
      </div>
    </>
  );
}
