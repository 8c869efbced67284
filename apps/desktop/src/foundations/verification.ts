// When a concealed clip needs proof of presence, and what the user is told when the system cannot
// ask for it. Windows asks through Windows Hello and macOS through Touch ID, each behind a setting;
// Linux asks through polkit and its authentication agent, always.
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
  if (platform === "windows") return settings.windowsIntegration?.requireHello ?? true;
  if (platform === "macos") return settings.macIntegration?.touchId ?? true;
  return platform === "linux";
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

// Linux has no switch to turn verification off, so no message points to one; each says what the
// user can change on the system instead.
function linuxMessage(reason: string): string {
  if (reason === "busy") return "Your authentication agent is busy. Try again in a moment.";
  if (reason === "disabled-by-policy") {
    return "Your administrator’s polkit rules don’t let Tarno ask for your password, so secrets stay hidden.";
  }
  if (reason === "not-set-up") {
    return "No authentication agent is running in this session, so Tarno can’t ask for your password. Start your desktop’s polkit agent and try again.";
  }
  return "polkit isn’t available on this system, so Tarno can’t ask for your password. Install polkit and an authentication agent, then try again.";
}

/** The sentence for a reason `sensitive_auth_unavailable` answered. */
export function helloUnavailableMessage(
  reason: string,
  context: VerificationContext = "reveal",
  platform: Platform = "windows",
): string {
  return platform === "linux" ? linuxMessage(reason) : windowsMessage(reason, context);
}
