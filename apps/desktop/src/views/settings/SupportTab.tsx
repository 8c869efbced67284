// Support: the community card, help and contact, the legal pages, and the diagnostics row the
// log export fills. The addresses are the build's.
import { useState } from "react";
import { Button } from "../../components/controls";
import { isDesktopHost } from "../../bridge";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { COMMUNITY_LINK } from "../../feedback";
import { detectPlatform } from "../../foundations/detect";
import { APP_VERSION } from "../../foundations/version";
import { Banner, Row, Section } from "./rows";
import { providedRow, type SettingsTabProps } from "./slots";

export const SUPPORT_LINKS = {
  help: "https://tarno.app/help",
  privacy: "https://tarno.app/privacy",
  terms: "https://tarno.app/terms",
  website: "https://tarno.app",
  community: COMMUNITY_LINK,
  email: "support@tarno.app",
} as const;

export { APP_VERSION };

async function openAddress(address: string): Promise<boolean> {
  if (!isDesktopHost()) return window.open(address, "_blank", "noopener") !== null;
  try {
    const answer = await invokeNative<unknown>("__opener_open_url", { url: address }, NO_PREVIEW, {
      announce: false,
    });
    return answer !== false;
  } catch {
    return false;
  }
}

function supportMail(): string {
  const subject = `Tarno ${APP_VERSION} support`;
  const body = `\n\nDetails\nApp: Tarno ${APP_VERSION}\nPlatform: ${detectPlatform()}`;
  return `mailto:${SUPPORT_LINKS.email}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export function SupportTab(props: SettingsTabProps) {
  const [message, setMessage] = useState<string | null>(null);
  const open = (address: string) => {
    setMessage(null);
    void openAddress(address).then((opened) => {
      if (!opened) setMessage(`Could not open ${address}.`);
    });
  };
  const contact = () => {
    setMessage(null);
    void openAddress(supportMail()).then((opened) => {
      if (!opened) {
        setMessage(`No mail app could open a new message. Write to ${SUPPORT_LINKS.email}.`);
      }
    });
  };
  const Logs = providedRow("logs");
  return (
    <>
      <Banner
        tone="neutral"
        label="Community"
        title="Join the Tarno community"
        detail="Ask questions, share how you use Tarno, and hear about new releases first."
      >
        <Button variant="primary" onClick={() => open(SUPPORT_LINKS.community)}>
          Join the community
        </Button>
      </Banner>
      {message && (
        <p className="settings-row-message" role="alert">
          {message}
        </p>
      )}
      <Section title="Get help">
        <Row
          label="Help & FAQ"
          detail="Guides, common questions and troubleshooting"
          onChoose={() => open(SUPPORT_LINKS.help)}
        />
        <Row
          label="Contact support"
          detail={`Write to ${SUPPORT_LINKS.email}; the app version is attached.`}
          onChoose={contact}
        />
      </Section>
      <Section title="Legal & product">
        <Row
          label="Privacy policy"
          detail="How Tarno handles and protects your data"
          onChoose={() => open(SUPPORT_LINKS.privacy)}
        />
        <Row
          label="Terms & Conditions"
          detail="The terms that cover your use of Tarno and its services"
          onChoose={() => open(SUPPORT_LINKS.terms)}
        />
        <Row
          label="Tarno website"
          detail={SUPPORT_LINKS.website.replace(/^https:\/\//, "")}
          onChoose={() => open(SUPPORT_LINKS.website)}
        />
      </Section>
      <Section title="Diagnostics">
        {Logs ? (
          <Logs {...props} />
        ) : (
          <Row
            label="Download app logs"
            detail="Saving app logs is not available in this build yet."
          />
        )}
      </Section>
      <p className="settings-footer">Tarno {APP_VERSION} · Made for every device</p>
    </>
  );
}
