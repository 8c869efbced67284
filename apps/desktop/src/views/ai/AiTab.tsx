// Settings › On-device AI: the AI switches over the settings record, then the models view.
import { useEffect, useState } from "react";
import { Row, Section } from "../settings/rows";
import { useSettingsRecord } from "../settings/record";
import { ModelsSettings, type ModelsSettingsServices } from "./ModelsSettings";
import { modelsSettingsServices } from "./services";

const SWITCHES: readonly { key: string; label: string; detail?: string; translation?: true }[] = [
  {
    key: "aiEnrichmentEnabled",
    label: "Smarter search",
    detail: "Lets search find clips by what is in them, not only their exact words",
  },
  {
    key: "aiEmbeddingsEnabled",
    label: "Search by meaning",
    detail: "Find clips with words that mean the same thing",
  },
  { key: "aiOcrEnabled", label: "Text in images", detail: "Find screenshots by the words in them" },
  {
    key: "aiClassificationEnabled",
    label: "Clip labels",
    detail: "Tag clips as receipts, code, addresses, links and more",
  },
  { key: "aiTranslationEnabled", label: "Translated search", translation: true },
  {
    key: "smartPasteEnabled",
    label: "Smart paste",
    detail: "Tidies a clip's formatting for the app you paste into. Code is left alone.",
  },
  { key: "aiTransformsEnabled", label: "AI transforms" },
];

/** Every switch's default is on except AI transforms, which waits for the user. */
function isOn(settings: Readonly<Record<string, unknown>>, key: string): boolean {
  return key === "aiTransformsEnabled" ? settings[key] === true : settings[key] !== false;
}

export function AiTab({
  services = modelsSettingsServices(),
}: {
  services?: ModelsSettingsServices;
}) {
  const [settings, write] = useSettingsRecord();
  const [translation, setTranslation] = useState(false);
  useEffect(() => {
    let live = true;
    services.aiModelInfo().then(
      (info) => live && setTranslation(info.translation === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [services]);
  return (
    <>
      <Section title="On-device AI">
        {SWITCHES.filter((s) => !s.translation || translation).map((s) => (
          <Row
            key={s.key}
            label={s.label}
            detail={s.detail}
            toggle={{ on: isOn(settings, s.key), onChange: (on) => void write(s.key, on) }}
          />
        ))}
      </Section>
      <ModelsSettings services={services} settings={settings} />
    </>
  );
}
