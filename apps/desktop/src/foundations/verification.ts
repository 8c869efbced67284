// When a concealed clip needs proof of presence, and what the user is told when the system cannot
// ask for it. Windows asks through Windows Hello, macOS through Touch ID and Linux through polkit
// and its authentication agent, each behind a setting (Linux shares the Windows switch's key).
import type { Platform } from "./platform";

export type VerificationReason = "no-device" | "not-set-up" | "disabled-by-policy" | "busy";
export type VerificationContext = "reveal" | "settings";

/** The members of the settings record that switch verification on. */
export interface VerificationSettings {
  windowsIntegration?: { requireHello?: boolean };
  macIntegration?: { touchId?: boolean };
}

export function revealNeedsVerification(
  platform: Platform | string,
  settings: VerificationSettings,
): boolean {
  if (platform === "windows" || platform === "linux") {
    return settings.windowsIntegration?.requireHello ?? true;
  }
  if (platform === "macos") return settings.macIntegration?.touchId ?? true;
  return false;
}

const WINDOWS_TURN_OFF =
  " To reveal secrets anyway, turn off “Require Windows authentication” in Tarno’s Privacy & security settings.";

function windowsMessage(reason: string, context: VerificationContext): string {
  if (reason === "busy") return "Windows Hello is busy. Try again in a moment.";
  if (reason === "disabled-by-policy") {
    return context === "settings"
      ? "Your organization has turned off Windows Hello on this PC, so secrets stay hidden while this is on."
      : "Your organization has turned off Windows Hello on this PC." + WINDOWS_TURN_OFF;
  }
  return context === "settings"
    ? "Windows Hello is not set up on this PC, so secrets stay hidden while this is on. Add a PIN in Windows Settings > Accounts > Sign-in options."
    : "Windows Hello is not set up on this PC. Add a PIN in Windows Settings > Accounts > Sign-in options." +
        WINDOWS_TURN_OFF;
}

const LINUX_TURN_OFF =
  " To reveal secrets anyway, turn off “Ask for your password before revealing secrets” in Tarno’s Privacy & security settings.";

// Each sentence says what the user can change on the system; where the reveal was refused it also
// names the switch, and beside the switch it says what keeping it on means.
function linuxMessage(reason: string, context: VerificationContext): string {
  if (reason === "busy") return "Your authentication agent is busy. Try again in a moment.";
  const settings = context === "settings";
  if (reason === "disabled-by-policy") {
    return settings
      ? "Your administrator’s polkit rules don’t let Tarno ask for your password, so secrets stay hidden while this is on."
      : "Your administrator’s polkit rules don’t let Tarno ask for your password." + LINUX_TURN_OFF;
  }
  if (reason === "not-set-up") {
    return settings
      ? "No authentication agent is running, so secrets stay hidden while this is on."
      : "No authentication agent is running in this session, so Tarno can’t ask for your password. Start your desktop’s polkit agent and try again." +
          LINUX_TURN_OFF;
  }
  return settings
    ? "polkit isn’t available on this system, so secrets stay hidden while this is on."
    : "polkit isn’t available on this system, so Tarno can’t ask for your password. Install polkit and an authentication agent, then try again." +
        LINUX_TURN_OFF;
}

/** The sentence for a reason `sensitive_auth_unavailable` answered. */
export function helloUnavailableMessage(
  reason: string,
  context: VerificationContext = "reveal",
  platform: Platform = "windows",
): string {
  return platform === "linux" ? linuxMessage(reason, context) : windowsMessage(reason, context);
}
