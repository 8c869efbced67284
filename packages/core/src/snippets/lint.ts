// What the editors warn about before a snippet pastes something the user did not mean, and the
// placeholder suggestions while typing.
import { PLACEHOLDER_CATALOGUE, placeholderTokens, type PlaceholderEntry } from "./grammar";

export type PlaceholderProblemCode =
  | "unknown-token"
  | "repeated-cursor"
  | "missing-field-label"
  | "missing-variable-name"
  | "undefined-variable"
  | "unclosed";

export interface PlaceholderProblem {
  code: PlaceholderProblemCode;
  severity: "warning" | "error";
  message: string;
  start: number;
  end: number;
}

export function lintSnippet(
  text: string,
  variables?: Readonly<Record<string, string>>,
): PlaceholderProblem[] {
  const problems: PlaceholderProblem[] = [];
  let cursors = 0;
  for (const token of placeholderTokens(text)) {
    const at = { start: token.start, end: token.end };
    const argument = token.argument?.trim() ?? "";
    if (token.builtIn === null && token.argument !== null) {
      problems.push({
        code: "unknown-token",
        severity: "warning",
        message: `“${token.name}” isn't a placeholder, so this token will paste exactly as written.`,
        ...at,
      });
    } else if (token.builtIn === "cursor") {
      cursors += 1;
      if (cursors === 2) {
        problems.push({
          code: "repeated-cursor",
          severity: "warning",
          message: "Only the first cursor token places the caret; the rest are removed on paste.",
          ...at,
        });
      }
    } else if (token.builtIn === "input") {
      const label = (token.argument ?? "").split("=")[0]!.trim();
      if (label === "") {
        problems.push({
          code: "missing-field-label",
          severity: "error",
          message:
            "A fill-in field needs a label, like input:Name. Otherwise there is nothing to ask for.",
          ...at,
        });
      }
    } else if (token.builtIn === "variable") {
      if (argument === "") {
        problems.push({
          code: "missing-variable-name",
          severity: "error",
          message: "A variable needs a name, like variable:company.",
          ...at,
        });
      } else if (variables !== undefined && !Object.hasOwn(variables, argument)) {
        problems.push({
          code: "undefined-variable",
          severity: "error",
          message: `No value is set for “${argument}”, so this variable will paste as written.`,
          ...at,
        });
      }
    }
  }
  const starts = new Set(problems.map((problem) => problem.start));
  for (let open = text.indexOf("{{"); open >= 0;) {
    const next = text.indexOf("{{", open + 2);
    const close = text.indexOf("}}", open + 2);
    if ((close < 0 || (next >= 0 && close > next)) && !starts.has(open)) {
      problems.push({
        code: "unclosed",
        severity: "error",
        message: "This placeholder is never closed.",
        start: open,
        end: open + 2,
      });
    }
    open = next;
  }
  return problems.sort((a, b) => a.start - b.start);
}

export interface PlaceholderSuggestions {
  start: number;
  end: number;
  query: string;
  suggestions: PlaceholderEntry[];
}

/** The catalogue entries that fit an open "{{" before the caret, or null. */
export function placeholderSuggestions(text: string, caret: number): PlaceholderSuggestions | null {
  const before = text.slice(0, caret);
  const start = before.lastIndexOf("{{");
  if (start < 0) return null;
  const typed = before.slice(start + 2);
  if (typed.includes("}}") || /[\r\n]/.test(typed)) return null;
  const query = typed.trim().toLowerCase();
  const suggestions = PLACEHOLDER_CATALOGUE.filter((entry) => entry.name.startsWith(query));
  if (suggestions.length === 0) return null;
  return { start, end: caret, query, suggestions };
}
