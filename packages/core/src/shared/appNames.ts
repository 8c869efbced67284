// How application names read to people: executables and bundle or package identifiers shown as
// the application's name, their platform, and the comparison capture and search share.

const KNOWN_APPS: Readonly<Record<string, string>> = {
  code: "Visual Studio Code",
  "com.microsoft.vscode": "Visual Studio Code",
  olk: "Outlook",
  outlook: "Outlook",
  msedge: "Microsoft Edge",
  msrdc: "Remote Desktop",
  mstsc: "Remote Desktop",
  windowsterminal: "Windows Terminal",
  explorer: "File Explorer",
  snippingtool: "Snipping Tool",
  "powertoys.powerlauncher": "PowerToys Run",
  "qemu-system-x86_64": "Android Emulator",
  "com.android.systemui": "System UI",
  winword: "Word",
  powerpnt: "PowerPoint",
  "ms-teams": "Microsoft Teams",
  "google chrome": "Chrome",
  "microsoft outlook": "Outlook",
  "microsoft word": "Word",
  "microsoft powerpoint": "PowerPoint",
  "microsoft excel": "Excel",
};

const PREFIXES = "(?:com|org|net|io|me|app|dev|co)";
const IDENTIFIER = new RegExp(
  `^(?:[a-z0-9-]+(?:\\.[a-z0-9-]+){2,}|${PREFIXES}\\.[a-z0-9-]+)$`,
  "i",
);
const PACKAGE_ID = new RegExp(
  `^(?:[a-z][a-z0-9_]*(?:\\.[a-z0-9_]+){2,}|${PREFIXES}\\.[a-z0-9_]+)$`,
);

/** The name people know an application by; a pattern ("*") or an empty text stays as it is. */
export function appDisplayName(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.includes("*")) return text;
  const component = trimmed.split(/[\\/]/).pop() ?? trimmed;
  const bare = component.replace(/\.(?:exe|app)$/i, "");
  const known = KNOWN_APPS[bare.toLowerCase()];
  if (known !== undefined) return known;
  const shown = IDENTIFIER.test(bare) ? bare.slice(bare.lastIndexOf(".") + 1) : bare;
  return shown.charAt(0).toUpperCase() + shown.slice(1);
}

export type AppPlatform = "Windows" | "Android" | "Mac" | "Linux";

/**
 * The platform an application identifier belongs to: an executable is a Windows one, a package
 * identifier an Android one, anything else belongs to this device's own platform.
 */
export function appPlatformOf(identifier: string, own: AppPlatform = "Linux"): AppPlatform {
  const trimmed = identifier.trim();
  if (/\.exe$/i.test(trimmed)) return "Windows";
  if (PACKAGE_ID.test(trimmed)) return "Android";
  return own;
}

/** Both present and the same application, ignoring case and surrounding spaces. */
export function sameSourceApp(a: string | undefined | null, b: string | undefined | null): boolean {
  if (a === undefined || a === null || b === undefined || b === null) return false;
  const left = a.trim().toLowerCase();
  return left !== "" && left === b.trim().toLowerCase();
}
