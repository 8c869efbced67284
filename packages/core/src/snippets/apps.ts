// Restricting a snippet to chosen applications, and the names the editors show for them.
import { appDisplayName, appPlatformOf, sameSourceApp } from "../shared/appNames";

export { appDisplayName, appPlatformOf, sameSourceApp as sameApp };

export interface SnippetScope {
  readonly allowedApps?: readonly string[];
}

const IDENTIFIER = /^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+){2,}$/;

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
