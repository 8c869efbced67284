// Password managers and authenticators: always refused as capture sources, and the rules seeded for them.

import { globMatches, type IgnoreRule } from "./rules";

/** Identifiers of applications whose clipboard contents are never captured, even with no rules. */
export const KNOWN_SECRET_APPS: readonly string[] = [
  "com.1password.1password",
  "com.1password.7",
  "com.agilebits.onepassword7",
  "1password",
  "1password.exe",
  "com.bitwarden.desktop",
  "com.bitwarden.desktop.autofill",
  "com.bitwarden.desktop.share-extension",
  "com.bitwarden",
  "bitwarden",
  "bitwarden.exe",
  "com.apple.keychainaccess",
  "keychain access",
  "com.lastpass.lastpass",
  "lastpass",
  "lastpass.exe",
  "com.dashlane.dashlane",
  "dashlane",
  "dashlane.exe",
  "com.callpod.keeper",
  "keeper",
  "keeper.exe",
  "org.keepassxc.keepassxc",
  "keepassxc",
  "keepassxc.exe",
  "in.sinew.Enpass-Desktop",
  "enpass",
  "enpass.exe",
  "com.x8bit.bitwarden",
  "com.onepassword.android",
  "com.onepassword.android.autofill",
  "com.agilebits.onepassword",
  "com.lastpass.lpandroid",
  "com.dashlane",
  "com.keepersecurity.webvault",
  "com.keepassdroid",
  "com.kunzisoft.keepass.free",
  "com.google.android.apps.authenticator2",
  "com.google.android.packageinstaller",
];

/**
 * The comparable key of an application text: trimmed, without an "android-app:" or "file:" scheme,
 * only the last path part, without ".app" or ".desktop", in lower case. So a Linux executable path
 * and a desktop-entry name reduce to the same key as the bare name.
 */
export function appKey(text: string): string {
  let key = text.trim().replace(/^(?:android-app|file):(?:\/\/)?/i, "");
  const cut = Math.max(key.lastIndexOf("\\"), key.lastIndexOf("/"));
  if (cut !== -1) key = key.slice(cut + 1);
  return key.replace(/\.(?:app|desktop)$/i, "").toLowerCase();
}

const KNOWN_KEYS: readonly string[] = KNOWN_SECRET_APPS.map(appKey);

export function isKnownSecretApp(sourceApp: string): boolean {
  const k = appKey(sourceApp);
  if (k === "") return false;
  return KNOWN_KEYS.some((n) => k === n || k.startsWith(`${n}.`) || k.endsWith(`.${n}`));
}

export interface SeedableRule {
  readonly id: string;
  readonly label: string;
  readonly patterns: readonly string[];
}

/** Rules offered on a fresh install for the password managers found on the device. */
export const SEEDABLE_RULES: readonly SeedableRule[] = [
  {
    id: "ig_1password",
    label: "1Password",
    patterns: [
      "com.1password.*",
      "com.agilebits.*",
      "com.onepassword.*",
      "1password*.exe",
      "1password",
    ],
  },
  {
    id: "ig_bitwarden",
    label: "Bitwarden",
    patterns: ["com.bitwarden.*", "com.x8bit.bitwarden*", "bitwarden.exe", "bitwarden"],
  },
  {
    id: "ig_lastpass",
    label: "LastPass",
    patterns: ["com.lastpass.*", "lastpass.exe", "lastpass"],
  },
  { id: "ig_dashlane", label: "Dashlane", patterns: ["com.dashlane*", "dashlane.exe", "dashlane"] },
  {
    id: "ig_keepassxc",
    label: "KeePassXC",
    patterns: ["org.keepassxc.*", "keepassxc.exe", "keepassxc"],
  },
  {
    id: "ig_keepassdx",
    label: "KeePassDX",
    patterns: ["com.kunzisoft.keepass.*", "com.keepassdroid"],
  },
  {
    id: "ig_keeper",
    label: "Keeper",
    patterns: [
      "com.callpod.keeper*",
      "com.keepersecurity.*",
      "keeper.exe",
      "keeperpasswordmanager",
    ],
  },
  { id: "ig_enpass", label: "Enpass", patterns: ["in.sinew.enpass*", "enpass.exe", "enpass"] },
  {
    id: "ig_proton_pass",
    label: "Proton Pass",
    patterns: ["me.proton.pass*", "me.proton.android.pass*", "proton pass.exe", "proton-pass"],
  },
  {
    id: "ig_authenticator",
    label: "Google Authenticator",
    patterns: ["com.google.android.apps.authenticator2"],
  },
  { id: "ig_keychain", label: "Keychain Access", patterns: ["com.apple.keychainaccess"] },
];

export interface InstalledApp {
  readonly name: string;
  /** The executable or package identifier, as capture reports it for `sourceApp`. */
  readonly identifier: string;
}

/** For each seedable rule, the first of its patterns that an installed application matches. */
export function seedRulesFor(apps: readonly InstalledApp[]): IgnoreRule[] {
  const rules: IgnoreRule[] = [];
  for (const seed of SEEDABLE_RULES) {
    const match = seed.patterns.find((p) => apps.some((app) => globMatches(p, app.identifier)));
    if (match !== undefined) {
      rules.push({ id: seed.id, label: seed.label, match, kind: "app", enabled: true });
    }
  }
  return rules;
}
