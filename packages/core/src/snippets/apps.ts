// Restricting a snippet to chosen applications, and the names the editors show for them.

export interface SnippetScope {
  readonly allowedApps?: readonly string[];
}

const IDENTIFIER = /^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+){2,}$/;
const SHORT_IDENTIFIER = /^(com|org|net|io|me|app|dev|co)\.[A-Za-z0-9-]+$/i;
const ANDROID_IDENTIFIER = /^[a-z][a-z0-9_]*(\.[a-z0-9_]+){2,}$/;
const ANDROID_SHORT = /^(com|org|net|io|me|app|dev|co)\.[a-z0-9_]+$/;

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

const lastComponent = (text: string) => text.split(/[\\/]/).at(-1) ?? "";
const withoutExtension = (text: string) => text.replace(/\.(exe|app)$/i, "");

/** The allowed-app patterns that count: trimmed, blanks dropped. */
export function snippetPatterns(snippet: SnippetScope | undefined): string[] {
  return (snippet?.allowedApps ?? []).map((app) => app.trim()).filter((app) => app !== "");
}

function candidatesOf(raw: string): string[] {
  const whole = raw.trim().toLowerCase();
  if (whole === "") return [];
  const component = lastComponent(whole);
  const bare = withoutExtension(component);
  const out = new Set([whole, component, bare]);
  if (IDENTIFIER.test(bare)) out.add(bare.split(".").at(-1)!);
  out.delete("");
  return [...out];
}

function patternMatches(pattern: string, candidate: string): boolean {
  // Linux executables carry no extension, so "code.exe" also names the program "code".
  if (!pattern.includes("*"))
    return pattern === candidate || withoutExtension(pattern) === candidate;
  const source = pattern
    .split("*")
    .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
    .join(".*");
  return new RegExp(`^${source}$`, "s").test(candidate);
}

/** Whether the snippet may be pasted into the target application `raw`. */
export function snippetAllowedIn(
  snippet: SnippetScope | undefined,
  target: { raw: string | null | undefined },
): boolean {
  const patterns = snippetPatterns(snippet).map((pattern) => pattern.toLowerCase());
  if (patterns.length === 0) return true;
  const candidates = candidatesOf(target.raw ?? "");
  return patterns.some((pattern) =>
    candidates.some((candidate) => patternMatches(pattern, candidate)),
  );
}

/** "a", "a and b", "a, b and c". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
}

export function snippetRestrictionText(snippet: SnippetScope | undefined): string {
  const patterns = snippetPatterns(snippet);
  if (patterns.length === 0) return "Available in every app.";
  return (
    `Only available in ${joinNames(patterns)}. Matching checks the app's name, bundle id or ` +
    "executable. Use * for a family such as com.microsoft.*"
  );
}

export function appDisplayName(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.includes("*")) return trimmed;
  const bare = withoutExtension(lastComponent(trimmed));
  const known = KNOWN_APPS[bare.toLowerCase()];
  if (known) return known;
  const name =
    IDENTIFIER.test(bare) || SHORT_IDENTIFIER.test(bare) ? bare.split(".").at(-1)! : bare;
  return name.charAt(0).toUpperCase() + name.slice(1);
}

export function appPlatformOf(identifier: string): "Windows" | "Android" | "Mac" {
  if (/\.exe$/i.test(identifier)) return "Windows";
  if (ANDROID_IDENTIFIER.test(identifier) || ANDROID_SHORT.test(identifier)) return "Android";
  return "Mac";
}

export function sameApp(a: string | null | undefined, b: string | null | undefined): boolean {
  const left = a?.trim() ?? "";
  const right = b?.trim() ?? "";
  return left !== "" && left.toLowerCase() === right.toLowerCase();
}
