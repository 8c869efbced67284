// The fixed catalogue of deterministic text transforms: each takes a text and gives another, or
// null when it does not fit. Views decide what to do with an output.
import { sha1 } from "@noble/hashes/legacy.js";
import { sha256, sha512 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import type { ClipType } from "../clip/types";
import {
  formatCompose,
  formatContrastReport,
  formatHex,
  formatHsl,
  formatOklch,
  formatRgb,
  formatSwiftUi,
  parseColor,
  type ColorValue,
} from "./color";
import { jsonToTypeDeclaration } from "./jsonTypes";
import { decodePunycodeHost, queryToJson, readWebUrl, stripTrackingParams } from "./web";

export type TransformCategory = "format" | "convert" | "extract" | "inspect" | "encode" | "hash";

export interface TextTransform {
  readonly id: string;
  readonly label: string;
  readonly category: TransformCategory;
  /** The clip types it is meant for; absent means every type. */
  readonly types?: readonly ClipType[];
  /** A caution that belongs with the output. */
  readonly warning?: string;
}

export interface TransformResult {
  readonly id: string;
  readonly label: string;
  readonly output: string;
}

const LINK: readonly ClipType[] = ["link"];
const CODE: readonly ClipType[] = ["code"];
const COLOR: readonly ClipType[] = ["color"];

const entry = (
  id: string,
  label: string,
  category: TransformCategory,
  types?: readonly ClipType[],
  warning?: string,
): TextTransform => ({
  id,
  label,
  category,
  ...(types ? { types } : {}),
  ...(warning ? { warning } : {}),
});

export const TEXT_TRANSFORMS: readonly TextTransform[] = [
  entry("plain-text", "Plain text", "format"),
  entry("markdown", "Markdown", "format"),
  entry("json-pretty", "Format JSON", "format"),
  entry("json-minify", "Minify JSON", "format"),
  entry("csv-markdown", "CSV → table", "format"),
  entry("url-markdown", "URL → link", "format", LINK),
  entry("url-strip-tracking", "Remove tracking", "convert", LINK),
  entry("url-domain", "Domain only", "extract", LINK),
  entry("url-query-json", "Query → JSON", "convert", LINK),
  entry("url-html-anchor", "HTML link", "format", LINK),
  entry(
    "url-punycode-decode",
    "Decode punycode",
    "inspect",
    LINK,
    "This domain uses characters that can imitate another domain. Check it before trusting the link.",
  ),
  entry("url-encode", "URL encode", "encode"),
  entry("url-decode", "URL decode", "encode"),
  entry("base64-encode", "Base64 encode", "encode"),
  entry("base64-decode", "Base64 decode", "encode"),
  entry(
    "jwt-inspect",
    "Inspect JWT",
    "inspect",
    undefined,
    "UNVERIFIED: decoded claims are untrusted until the signature is verified with the correct key.",
  ),
  entry("yaml-format", "Format YAML", "format"),
  entry("xml-format", "Format XML", "format"),
  entry("sql-format", "Format SQL", "format"),
  entry("json-to-ts", "JSON → TypeScript", "convert", CODE),
  entry("escape-json-string", "Escape for JSON", "encode", CODE),
  entry("unescape-json-string", "Unescape JSON string", "encode", CODE),
  entry("strip-comments", "Strip comments", "format", CODE),
  entry("dedent", "Remove indentation", "format", CODE),
  entry("tabs-to-spaces", "Tabs → spaces", "format", CODE),
  entry("spaces-to-tabs", "Spaces → tabs", "format", CODE),
  entry("wrap-code-fence", "Wrap in code fence", "format", CODE),
  entry("strip-ansi", "Strip terminal colors", "format", CODE),
  entry("strip-shell-prompt", "Strip prompts", "format", CODE),
  entry("escape-regex", "Escape for regex", "encode", CODE),
  entry("line-sort", "Sort lines", "format"),
  entry("line-dedupe", "Deduplicate lines", "format"),
  entry("extract-urls", "Extract URLs", "extract"),
  entry("extract-emails", "Extract emails", "extract"),
  entry("timestamp-iso", "Timestamp → ISO", "convert"),
  entry("timestamp-unix", "Date → Unix", "convert"),
  entry("color-hex", "HEX", "convert", COLOR),
  entry("color-hex-alpha", "HEX + alpha", "convert", COLOR),
  entry("color-rgb", "rgb()", "convert", COLOR),
  entry("color-rgba", "rgba()", "convert", COLOR),
  entry("color-hsl", "hsl()", "convert", COLOR),
  entry("color-hsla", "hsla()", "convert", COLOR),
  entry("color-oklch", "oklch()", "convert", COLOR),
  entry("color-swiftui", "SwiftUI Color", "convert", COLOR),
  entry("color-compose", "Compose Color", "convert", COLOR),
  entry("color-css-var", "CSS variable", "convert", COLOR),
  entry("color-contrast", "Contrast check", "inspect", COLOR),
  entry("color-formats", "All color formats", "convert", COLOR),
  entry("sha1", "SHA-1", "hash"),
  entry("sha256", "SHA-256", "hash"),
  entry("sha512", "SHA-512", "hash"),
];

const BY_ID = new Map(TEXT_TRANSFORMS.map((t) => [t.id, t]));

/** The catalogue entry of an id, or null when the id is unknown. */
export function textTransformById(id: string): TextTransform | null {
  return BY_ID.get(id) ?? null;
}

type Rule = (text: string) => string | null;

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

// ---------- text shape ----------

function plainText(text: string): string {
  const stripped = text
    .replace(/<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/(?:p|div|li|tr|h[1-6])\s*>/gi, "\n")
    .replace(/<[^>]*>/g, "")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[*~`]/g, "")
    .replace(/(?:^|(?<=\W))_+|_+(?=\W|$)/g, "")
    .replace(/&nbsp;/gi, " ")
    .replace(/&amp;/gi, "&")
    .replace(/&lt;/gi, "<")
    .replace(/&gt;/gi, ">")
    .replace(/&quot;/gi, '"')
    .replace(/&#39;/g, "'");
  return stripped
    .split(/\r?\n/)
    .map((line) => line.replace(/[ \t]+/g, " ").trim())
    .filter((line) => line !== "")
    .join("\n")
    .trim();
}

const MARKDOWN_LINE = /^\s*(?:#|[-*+] |\d+\. |```)/m;

function markdown(text: string): string | null {
  if (!text.includes("\n") || MARKDOWN_LINE.test(text)) return null;
  return text
    .trim()
    .split(/(?:\r?\n){2,}/)
    .map((para) =>
      para
        .split(/\r?\n/)
        .map((line) => line.trim())
        .filter((line) => line !== "")
        .join(" ")
        .trim(),
    )
    .join("\n\n");
}

function parseJsonContainer(text: string): unknown {
  const t = text.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return undefined;
  try {
    return JSON.parse(t) as unknown;
  } catch {
    return undefined;
  }
}

function jsonPretty(text: string): string | null {
  const value = parseJsonContainer(text);
  return value === undefined ? null : JSON.stringify(value, null, 2);
}

function jsonMinify(text: string): string | null {
  const value = parseJsonContainer(text);
  return value === undefined ? null : JSON.stringify(value);
}

/** Rows of delimited text, or null when it ends inside quotes. */
function readDelimited(text: string, delimiter: string): string[][] | null {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i++;
        } else quoted = false;
      } else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === delimiter) {
      row.push(cell);
      cell = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      row.push(cell);
      rows.push(row);
      row = [];
      cell = "";
    } else cell += c;
  }
  if (quoted) return null;
  row.push(cell);
  rows.push(row);
  return rows;
}

function csvMarkdown(text: string): string | null {
  const t = text.trim();
  const delimiter = t.includes("\t") && !t.includes(",") ? "\t" : ",";
  if (!t.includes(delimiter)) return null;
  const read = readDelimited(t, delimiter);
  if (!read) return null;
  const rows = read.filter((r) => r.some((c) => c.trim() !== ""));
  if (rows.length < 2 || rows[0]!.length < 2) return null;
  const width = Math.max(...rows.map((r) => r.length));
  const line = (cells: readonly string[]): string => `| ${cells.join(" | ")} |`;
  const tidy = rows.map((r) =>
    Array.from({ length: width }, (_, k) =>
      (r[k] ?? "").trim().replace(/\|/g, "\\|").replace(/\s+/g, " "),
    ),
  );
  return [
    line(tidy[0]!),
    line(Array.from({ length: width }, () => "---")),
    ...tidy.slice(1).map(line),
  ].join("\n");
}

const YAML_LINE = /^\s*(?:---\s*)?(?:[\w"'-]+:|-\s)/;

function yamlFormat(text: string): string | null {
  if (/[{}[\]]/.test(text)) return null;
  const lines = text.split(/\r?\n/);
  if (!lines.some((l) => YAML_LINE.test(l))) return null;
  return lines
    .map((l) => l.replace(/\t/g, "  ").trimEnd())
    .join("\n")
    .trim();
}

function xmlFormat(text: string): string | null {
  const t = text.trim();
  if (!/^(?:<\?xml|<[A-Za-z_:])/.test(t)) return null;
  const pieces = t
    .replace(/>\s+</g, "><")
    .split(/(?=<)|(?<=>)/)
    .filter((p) => p.trim() !== "");
  const stack: string[] = [];
  const lines: string[] = [];
  let depth = 0;
  for (const raw of pieces) {
    const piece = raw.trim();
    if (piece.startsWith("</")) {
      depth--;
      const name = /^<\/\s*([^\s>]+)/.exec(piece)?.[1];
      if (depth < 0 || stack.pop() !== name) return null;
    }
    lines.push("  ".repeat(Math.max(0, depth)) + piece);
    const open = /^<([^\s/>!?][^\s/>]*)/.exec(piece);
    if (open && !piece.endsWith("/>") && !piece.includes(`</${open[1]}`)) {
      stack.push(open[1]!);
      depth++;
    }
  }
  return stack.length > 0 ? null : lines.join("\n");
}

const SQL_START = /^\s*(?:SELECT|INSERT|UPDATE|DELETE|CREATE|ALTER|WITH)\b/i;
const SQL_BREAKS =
  /\b(GROUP BY|ORDER BY|LEFT JOIN|RIGHT JOIN|INNER JOIN|SELECT|FROM|WHERE|HAVING|LIMIT|VALUES|SET|JOIN|UNION|RETURNING)\b/gi;

function sqlFormat(text: string): string | null {
  if (!SQL_START.test(text)) return null;
  const lines = text.trim().replace(/\s+/g, " ").replace(SQL_BREAKS, "\n$1").trim().split("\n");
  return lines
    .map((line, k) =>
      k === 0
        ? line.replace(/^[A-Za-z]+/, (w) => w.toUpperCase())
        : line.replace(/^[A-Za-z ]+/, (w) => w.toUpperCase()),
    )
    .join("\n");
}

// Made when first sorted: making one loads the locale's collation, which every page start paid.
let collator: Intl.Collator | null = null;

function lineSort(text: string): string | null {
  if (!text.includes("\n")) return null;
  const order = (collator ??= new Intl.Collator());
  return text
    .split(/\r?\n/)
    .sort((a, b) => order.compare(a, b))
    .join("\n");
}

function lineDedupe(text: string): string | null {
  if (!text.includes("\n")) return null;
  return [...new Set(text.split(/\r?\n/))].join("\n");
}

function distinctMatches(text: string, pattern: RegExp): string | null {
  const found = [...new Set(text.match(pattern) ?? [])];
  return found.length === 0 ? null : found.join("\n");
}

function timestampIso(text: string): string | null {
  const t = text.trim();
  if (!/^(?:\d{10}|\d{13})$/.test(t)) return null;
  const ms = t.length === 10 ? Number(t) * 1000 : Number(t);
  return new Date(ms).toISOString();
}

const DATE_HINT = /[Tt:/-]|\b(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\b/i;

function timestampUnix(text: string): string | null {
  const t = text.trim();
  if (!DATE_HINT.test(t)) return null;
  const ms = Date.parse(t);
  return Number.isNaN(ms) ? null : String(Math.floor(ms / 1000));
}

// ---------- encodings and digests ----------

function urlEncode(text: string): string | null {
  if (text.trim() === "") return null;
  try {
    return encodeURIComponent(text);
  } catch {
    return null; // a lone surrogate has no UTF-8 form
  }
}

function urlDecode(text: string): string | null {
  if (!/%[0-9a-f]{2}/i.test(text)) return null;
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function base64Encode(text: string): string | null {
  if (text === "") return null;
  const bytes = utf8.encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function base64Decode(text: string): string | null {
  const t = text.trim();
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(t) || t.length % 4 !== 0) return null;
  try {
    const binary = atob(t);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return strictUtf8.decode(bytes);
  } catch {
    return null;
  }
}

function base64UrlJson(part: string): unknown {
  const standard = part.replace(/-/g, "+").replace(/_/g, "/");
  const padded = standard + "=".repeat((4 - (standard.length % 4)) % 4);
  const decoded = base64Decode(padded);
  if (decoded === null) return undefined;
  try {
    return JSON.parse(decoded) as unknown;
  } catch {
    return undefined;
  }
}

const JWT_OUTPUT_WARNING =
  "UNVERIFIED: decoded claims are untrusted. Tarno cannot claim signature validity without the correct verification key.";

function jwtInspect(text: string): string | null {
  const parts = text.trim().split(".");
  if (parts.length !== 3) return null;
  const header = base64UrlJson(parts[0]!);
  const payload = base64UrlJson(parts[1]!);
  if (header === undefined || payload === undefined) return null;
  return JSON.stringify(
    { warning: JWT_OUTPUT_WARNING, header, payload, signature: parts[2] },
    null,
    2,
  );
}

function unescapeJsonString(text: string): string | null {
  const t = text.trim();
  if (t.length < 2 || !t.startsWith('"') || !t.endsWith('"')) return null;
  try {
    const value: unknown = JSON.parse(t);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

const REGEX_SPECIAL = /[.*+?^${}()|[\]\\]/g;

function escapeRegex(text: string): string | null {
  if (!/[.*+?^${}()|[\]\\]/.test(text)) return null;
  return text.replace(REGEX_SPECIAL, "\\$&");
}

const digest =
  (hash: (bytes: Uint8Array) => Uint8Array): Rule =>
  (text) =>
    text === "" ? null : bytesToHex(hash(utf8.encode(text)));

// ---------- code ----------

function stripComments(text: string): string | null {
  // Runs between comments are copied whole; the scan only steps over quoted text.
  const parts: string[] = [];
  let from = 0;
  let quote: string | null = null;
  let found = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quote !== null) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '"' || c === "'" || c === "`") {
      quote = c;
      continue;
    }
    if (c !== "/") continue;
    const next = text[i + 1];
    if (next === "/" && text[i - 1] !== ":") {
      found = true;
      parts.push(text.slice(from, i));
      const end = text.indexOf("\n", i);
      from = end < 0 ? text.length : end;
      i = from - 1;
    } else if (next === "*") {
      found = true;
      parts.push(text.slice(from, i));
      const close = text.indexOf("*/", i + 2);
      const end = close < 0 ? text.length : close + 2;
      parts.push("\n".repeat(text.slice(i, end).split("\n").length - 1));
      from = end;
      i = end - 1;
    }
  }
  parts.push(text.slice(from));
  const out = parts.join("");
  if (!found) return null;
  const before = text.split("\n");
  return out
    .split("\n")
    .map((line) => line.replace(/[ \t]+$/, ""))
    .filter((line, k) => line !== "" || (before[k] ?? "").trim() === "")
    .join("\n");
}

function dedent(text: string): string | null {
  const lines = text.split("\n");
  const indents = lines
    .filter((l) => l.trim() !== "")
    .map((l) => (/^[ \t]*/.exec(l) as RegExpExecArray)[0].length);
  if (indents.length === 0) return null;
  const common = Math.min(...indents);
  if (common === 0) return null;
  return lines.map((l) => l.slice(common)).join("\n");
}

function spacesToTabs(text: string): string | null {
  if (!/^ {2,}/m.test(text)) return null;
  return text
    .split("\n")
    .map((line) =>
      line.replace(
        /^ +/,
        (run) => "\t".repeat(Math.floor(run.length / 2)) + " ".repeat(run.length % 2),
      ),
    )
    .join("\n");
}

function wrapCodeFence(text: string): string | null {
  const t = text.trim();
  if (t === "" || t.startsWith("```")) return null;
  return "```\n" + t + "\n```";
}

// eslint-disable-next-line no-control-regex -- the escape character is what is matched
const ANSI_CSI = /\x1b\[[0-9;?]*[ -/]*[@-~]/g;

function stripAnsi(text: string): string | null {
  if (!new RegExp(ANSI_CSI.source).test(text)) return null;
  return text.replace(ANSI_CSI, "");
}

const PROMPT = /^(?:[ \t]*[$%>❯][ \t]+|[ \t]*\d+(?::|\t| {2,})[ \t]*)/;

function stripShellPrompt(text: string): string | null {
  const lines = text.split("\n");
  if (!lines.some((l) => l.trim() !== "" && PROMPT.test(l))) return null;
  return lines.map((l) => l.replace(PROMPT, "")).join("\n");
}

// ---------- web addresses ----------

const shortHost = (url: URL): string => url.hostname.replace(/^www\./i, "");

const escapeHtml = (text: string): string =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

const withUrl =
  (make: (url: URL, text: string) => string | null): Rule =>
  (text) => {
    const url = readWebUrl(text);
    return url ? make(url, text) : null;
  };

// ---------- colours ----------

const withColor =
  (make: (c: ColorValue) => string | null): Rule =>
  (text) => {
    const c = parseColor(text, { named: true });
    return c ? make(c) : null;
  };

const opaque = (c: ColorValue): boolean => c.a >= 1;

function allColorFormats(c: ColorValue): string {
  const hexAlpha = formatHex(c, { alpha: true });
  return [
    `HEX ${hexAlpha}`,
    `RGB ${formatRgb(c, { alpha: true })}`,
    `HSL ${formatHsl(c, { alpha: true })}`,
    `OKLCH ${formatOklch(c)}`,
    `CSS color: ${hexAlpha};`,
    `Compose ${formatCompose(c)}`,
    `SwiftUI ${formatSwiftUi(c)}`,
  ].join("\n");
}

const RULES: Readonly<Record<string, Rule>> = {
  "plain-text": plainText,
  markdown,
  "json-pretty": jsonPretty,
  "json-minify": jsonMinify,
  "csv-markdown": csvMarkdown,
  "url-markdown": withUrl((url) => `[${shortHost(url)}](${url.href})`),
  "url-strip-tracking": stripTrackingParams,
  "url-domain": withUrl(shortHost),
  "url-query-json": queryToJson,
  "url-html-anchor": withUrl(
    (url) => `<a href="${escapeHtml(url.href)}">${escapeHtml(shortHost(url))}</a>`,
  ),
  "url-punycode-decode": decodePunycodeHost,
  "url-encode": urlEncode,
  "url-decode": urlDecode,
  "base64-encode": base64Encode,
  "base64-decode": base64Decode,
  "jwt-inspect": jwtInspect,
  "yaml-format": yamlFormat,
  "xml-format": xmlFormat,
  "sql-format": sqlFormat,
  "json-to-ts": jsonToTypeDeclaration,
  "escape-json-string": (text) => (text === "" ? null : JSON.stringify(text)),
  "unescape-json-string": unescapeJsonString,
  "strip-comments": stripComments,
  dedent,
  "tabs-to-spaces": (text) => (text.includes("\t") ? text.replace(/\t/g, "  ") : null),
  "spaces-to-tabs": spacesToTabs,
  "wrap-code-fence": wrapCodeFence,
  "strip-ansi": stripAnsi,
  "strip-shell-prompt": stripShellPrompt,
  "escape-regex": escapeRegex,
  "line-sort": lineSort,
  "line-dedupe": lineDedupe,
  "extract-urls": (text) => distinctMatches(text, /https?:\/\/[^\s<>()]+/gi),
  "extract-emails": (text) => distinctMatches(text, /[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}/g),
  "timestamp-iso": timestampIso,
  "timestamp-unix": timestampUnix,
  "color-hex": withColor((c) => formatHex(c)),
  "color-hex-alpha": withColor((c) => (opaque(c) ? null : formatHex(c, { alpha: true }))),
  "color-rgb": withColor((c) => formatRgb(c)),
  "color-rgba": withColor((c) => (opaque(c) ? null : formatRgb(c, { alpha: true }))),
  "color-hsl": withColor((c) => formatHsl(c)),
  "color-hsla": withColor((c) => (opaque(c) ? null : formatHsl(c, { alpha: true }))),
  "color-oklch": withColor(formatOklch),
  "color-swiftui": withColor(formatSwiftUi),
  "color-compose": withColor(formatCompose),
  "color-css-var": withColor((c) => `--color: ${formatHex(c, { alpha: true })};`),
  "color-contrast": withColor(formatContrastReport),
  "color-formats": withColor(allColorFormats),
  sha1: digest(sha1),
  sha256: digest(sha256),
  sha512: digest(sha512),
};

/** The text after one transform, or null when it does not fit or the id is unknown. */
export function applyTextTransform(text: string, id: string): string | null {
  const rule = Object.hasOwn(RULES, id) ? RULES[id] : undefined;
  if (rule === undefined) return null;
  try {
    return rule(text);
  } catch {
    return null;
  }
}

/**
 * The transforms that change this text, in catalogue order with those meant for `type` first;
 * a password is offered only its digests.
 */
export function listTextTransforms(
  text: string,
  options: { type?: ClipType } = {},
): TransformResult[] {
  const { type } = options;
  let kept: TextTransform[];
  if (type === "password") kept = TEXT_TRANSFORMS.filter((t) => t.category === "hash");
  else if (type !== undefined) {
    const meant = TEXT_TRANSFORMS.filter((t) => t.types?.includes(type) === true);
    const general = TEXT_TRANSFORMS.filter((t) => t.types === undefined);
    kept = [...meant, ...general];
  } else kept = [...TEXT_TRANSFORMS];
  const results: TransformResult[] = [];
  for (const t of kept) {
    const output = applyTextTransform(text, t.id);
    if (output !== null && output !== text) results.push({ id: t.id, label: t.label, output });
  }
  return results;
}

/** The clip type a card kind stands for when transforms are listed (url is link, secret is password, template is text). */
export function clipTypeOfKind(kind: string): ClipType {
  switch (kind) {
    case "url":
      return "link";
    case "secret":
      return "password";
    case "template":
      return "text";
    default:
      return kind as ClipType;
  }
}
