// Holds the tokens, their style sheet and the interface face to the design's own tables, value by
// value: a token renamed, dropped, retinted or left out of the dark theme fails here.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { interfaceFont, runtimeMotionTokens, themeTokens, tokenValues } from "./theme";

// The design's token table as written: token, light value, dark value (blank: unchanged).
const TOKEN_TABLE = `
| --brand | #2563eb | |
| --brand-pressed | #1d4ed8 | |
| --stack-accent | #7c3aed | #a78bfa |
| --cyan | #38bdf8 | |
| --hud-black | #000 | |
| --app-bg | #eef2f9 | #000 |
| --surface | #fff | #000 |
| --surface-2 | #f7f9fd | #121212 |
| --subtle-bg | #f7f9fd | #0a0a0a |
| --border | #e2e9f4 | #1e1e1e |
| --border-strong | #dde5f1 | #2c2c2c |
| --text-strong | #0f1a26 | #f4f4f5 |
| --text-mid | #4f5d70 | #c0c0c6 |
| --text-muted | #5f6d7e | #b4b4bb |
| --text-faint | #636b7e | #9e9ea6 |
| --toggle-off | #6f7c8f | #74747c |
| --danger | #dc2626 | |
| --danger-bg | #fee2e2 | #dc262629 |
| --warn | #b45309 | |
| --warn-bg | #fef3c7 | #b4530929 |
| --ok | #1f8a5b | |
| --synced | #16a34a | |
| --radius-hero | 24px | |
| --radius-card | 14px | |
| --radius-chip | 12px | |
| --radius-chip-sm | 9px | |
| --radius-pill | 99px | |
| --shadow-card | 0 10px 30px #0f1e371a, 0 0 0 1px #0000000d | 0 10px 30px #00000073, 0 0 0 1px #ffffff12 |
| --shadow-card-hover | 0 18px 50px #0f1e3724, 0 0 0 1px #0000000d | 0 18px 50px #00000080, 0 0 0 1px #ffffff14 |
| --shadow-window | 0 24px 70px #0f1e3747, 0 0 0 1px #0000000f | 0 24px 70px #0009, 0 0 0 1px #ffffff12 |
| --shadow-primary | 0 10px 30px #2563eb59 | |
| --shadow-strip | 0 24px 70px #0f1e3759 | |
| --window-edge | color-mix(in srgb, var(--text-mid) 38%, var(--border-strong)) | the same with 48% |
| --window-edge-highlight | #ffffffb8 | #ffffff17 |
| --ease | cubic-bezier(.22, 1, .36, 1) | |
| --dur-fast | .15s | |
| --dur-base | .18s | |
| --dur-slow | .22s | |
| --dur-spring-press | .18s | |
| --spring-overlay | var(--ease) | |
| --dur-spring-overlay | .22s | |
| --font-ui | "Inter Variable", "Inter", ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "Ubuntu", "Cantarell", "Noto Sans", sans-serif | |
| --font-mono | "JetBrains Mono", ui-monospace, SFMono-Regular, Consolas, Menlo, "Ubuntu Mono", monospace | |
| --focus-ring | 0 0 0 3px #2563eb59 | 0 0 0 3px #38bdf866 |
| --glass-filter | blur(16px) saturate(180%) | |
| --glass-fill | color-mix(in srgb, var(--surface) 62%, transparent) | the same with 52% |
| --glass-hairline | #ffffff80 | #ffffff24 |
| --glass-sheen | #ffffff6b | #ffffff1f |
| --glass-shadow | 0 2px 8px #0f1a2629 | 0 2px 10px #00000073 |
`;

// The design's subset table of the interface face.
const FONT_TABLE = `
| cyrillic-ext | U+460-52F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F |
| cyrillic | U+301, U+400-45F, U+490-491, U+4B0-4B1, U+2116 |
| greek-ext | U+1F00-1FFF |
| greek | U+370-377, U+37A-37F, U+384-38A, U+38C, U+38E-3A1, U+3A3-3FF |
| vietnamese | U+102-103, U+110-111, U+128-129, U+168-169, U+1A0-1A1, U+1AF-1B0, U+300-301, U+303-304, U+308-309, U+323, U+329, U+1EA0-1EF9, U+20AB |
| latin-ext | U+100-2BA, U+2BD-2C5, U+2C7-2CC, U+2CE-2D7, U+2DD-2FF, U+304, U+308, U+329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF |
| latin | U+0-FF, U+131, U+152-153, U+2BB-2BC, U+2C6, U+2DA, U+2DC, U+304, U+308, U+329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD |
`;

function cells(table: string): string[][] {
  return table
    .trim()
    .split("\n")
    .map((line) =>
      line
        .trim()
        .replace(/^\||\|$/g, "")
        .split("|")
        .map((cell) => cell.trim().replace(/^`|`$/g, "")),
    );
}

// "the same with 48%" repeats the light value with its percentage changed.
function darkValue(light: string, dark: string): string | undefined {
  if (dark === "") return undefined;
  const same = /^the same with (\d+%)$/.exec(dark);
  return same ? light.replace(/\d+%/, same[1]!) : dark;
}

const expected = cells(TOKEN_TABLE).map(([name = "", light = "", dark = ""]) => ({
  name,
  light,
  dark: darkValue(light, dark),
}));

// The formatter writes "0.22" where the design writes ".22"; both are the same number.
const squash = (value: string) =>
  value
    .replace(/\s+/g, " ")
    .replace(/(^|[^\d.])0\./g, "$1.")
    .trim();

/** Declarations of the first rule whose selector is exactly `selector`. */
function declarations(css: string, selector: string): Map<string, string> {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const escaped = selector.replace(/[[\]"().*]/g, "\\$&");
  const block = new RegExp(`(?:^|[;}])\\s*${escaped}\\s*\\{([^}]*)\\}`).exec(plain);
  const out = new Map<string, string>();
  for (const decl of (block?.[1] ?? "").split(";")) {
    const colon = decl.indexOf(":");
    if (colon > 0) out.set(decl.slice(0, colon).trim(), squash(decl.slice(colon + 1)));
  }
  return out;
}

const sheet = readFileSync(new URL("./tokens.css", import.meta.url), "utf8");

describe("design tokens", () => {
  it("has the design's 49 tokens, 24 of them changed by the dark theme", () => {
    expect(expected).toHaveLength(49);
    expect(expected.filter((t) => t.dark !== undefined)).toHaveLength(24);
  });

  it("gives every token the design's light and dark value, in its order", () => {
    expect(
      themeTokens.map((t) => ({
        name: t.name,
        light: t.light,
        dark: "dark" in t ? t.dark : undefined,
      })),
    ).toEqual(expected);
    const dark = tokenValues("dark");
    for (const token of expected)
      expect(dark[token.name as keyof typeof dark]).toBe(token.dark ?? token.light);
  });

  it("writes the same values into the style sheet, light on the root and dark under data-theme", () => {
    const light = declarations(sheet, ":root");
    const dark = declarations(sheet, ':root[data-theme="dark"]');
    expect(light.get("color-scheme")).toBe("light");
    expect(dark.get("color-scheme")).toBe("dark");
    for (const token of expected) {
      expect(light.get(token.name), token.name).toBe(squash(token.light));
      expect(dark.get(token.name), `${token.name} (dark)`).toBe(token.dark && squash(token.dark));
    }
    const defined = (m: Map<string, string>) => [...m.keys()].filter((k) => k.startsWith("--"));
    expect(defined(light)).toHaveLength(49);
    expect(defined(dark)).toHaveLength(24);
  });

  it("leaves the run-time motion tokens to the theme provider but defines them first", () => {
    const names = expected.map((t) => t.name);
    for (const name of runtimeMotionTokens) expect(names).toContain(name);
    // The sheet reads these with a fallback only; defining them would hide the provider's values.
    expect(sheet).not.toMatch(/--press-scale\s*:/);
    expect(sheet).not.toMatch(/--press-spring-ease\s*:/);
  });
});

describe("interface face", () => {
  // U+0460 and U+460 are the same code point; the design writes no leading zeros.
  const range = (r: string) =>
    r
      .split(",")
      .map((part) =>
        part.trim().replace(/[0-9A-F]+/gi, (hex) => parseInt(hex, 16).toString(16).toUpperCase()),
      )
      .join(", ");

  const require = createRequire(import.meta.url);
  const faces = readFileSync(require.resolve("@fontsource-variable/inter/wght.css"), "utf8")
    .split("@font-face")
    .slice(1)
    .map((face) => ({
      family: /font-family:\s*'([^']+)'/.exec(face)?.[1],
      style: /font-style:\s*([^;]+);/.exec(face)?.[1],
      weight: /font-weight:\s*([^;]+);/.exec(face)?.[1],
      display: /font-display:\s*([^;]+);/.exec(face)?.[1],
      file: /url\(\.\/files\/inter-(.+)-wght-normal\.woff2\)/.exec(face)?.[1],
      format: /format\('([^']+)'\)/.exec(face)?.[1],
      ranges: range(/unicode-range:\s*([^;]+);/.exec(face)?.[1] ?? ""),
    }));

  it("serves seven variable WOFF2 subsets with the design's Unicode ranges", () => {
    const table = cells(FONT_TABLE).map(([file = "", ranges = ""]) => ({
      file,
      ranges: range(ranges),
    }));
    expect(faces.map(({ file, ranges }) => ({ file, ranges }))).toEqual(
      expect.arrayContaining(table),
    );
    expect(faces).toHaveLength(7);
    expect(faces.map((f) => f.file).sort()).toEqual([...interfaceFont.subsets].sort());
    for (const face of faces) {
      expect(face).toMatchObject({
        family: interfaceFont.family,
        style: "normal",
        weight: interfaceFont.weight,
        display: interfaceFont.display,
        format: interfaceFont.format,
      });
    }
  });

  it("is what the token sheet loads, first in --font-ui", () => {
    expect(sheet).toMatch(/@import\s+"@fontsource-variable\/inter\/wght\.css";/);
    expect(tokenValues("light")["--font-ui"].startsWith(`"${interfaceFont.family}"`)).toBe(true);
  });
});
