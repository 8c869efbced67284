// The placeholder language end to end: rendering, fields, problems, suggestions, app scopes and
// the snippet file.
import { describe, expect, it } from "vitest";
import {
  appDisplayName,
  appPlatformOf,
  builtInPlaceholdersUsed,
  exportSnippets,
  hasPlaceholders,
  hasSnippetSettings,
  isTemplate,
  lintSnippet,
  NEWER_VERSION,
  NOT_A_SNIPPET_FILE,
  NOT_JSON,
  normalizeSnippetMeta,
  parseSnippetFile,
  placeholderSuggestions,
  renderSnippet,
  sameApp,
  sameSnippetMeta,
  snippetAllowedIn,
  snippetFields,
  snippetRestrictionText,
  snippetSummary,
} from ".";

const now = new Date("2026-03-04T05:06:07Z");

describe("renderSnippet", () => {
  it.each([
    ["Hello {{input:Name=there}}, {{cursor}}!", {}, "Hello there, !", 1],
    ["{{cursor}}a{{ cursor }}b", {}, "ab", 2],
    ["Dear {{Customer}}", { fields: { Customer: "Ann" } }, "Dear Ann", null],
    ["Dear {{Customer}}", {}, "Dear {{Customer}}", null],
    ["{{customer:x}}", { fields: { customer: "no" } }, "{{customer:x}}", null],
    ["{{variable:company}}", { variables: { company: "Acme" } }, "Acme", null],
    ["{{variable: company }}", { variables: { company: "Acme" } }, "Acme", null],
    ["{{variable:missing}}", { variables: { company: "Acme" } }, "{{variable:missing}}", null],
    ["{{input}} {{input:=x}}", {}, "{{input}} {{input:=x}}", null],
    ["{{input:Who}}", { fields: { Who: "Bo" } }, "Bo", null],
    ["[{{clipboard}}]{{cursor}}", { clipboard: "a\u0000b" }, "[ab]", 0],
    ["[{{clipboard}}]", { clipboard: "x\u0000y" }, "[xy]", null],
    ["{{CLIPBOARD}}", {}, "", null],
    [
      "{{uuid}} {{uuid}}",
      {
        uuid: (() => {
          let n = 0;
          return () => `id${++n}`;
        })(),
      },
      "id1 id2",
      null,
    ],
    ["😀{{cursor}}é", {}, "😀é", 1],
  ] as const)("%j", (text, options, expected, offset) => {
    expect(renderSnippet(text, options)).toEqual({ text: expected, cursorOffset: offset });
  });

  it("fills dates in the token's locale, the given one, and the default for a bad tag", () => {
    expect(renderSnippet("{{date:de-DE}}", { now }).text).toBe(now.toLocaleDateString("de-DE"));
    expect(renderSnippet("{{time}}", { now, locale: "en-GB" }).text).toBe(
      now.toLocaleTimeString("en-GB"),
    );
    expect(renderSnippet("{{datetime:ja-JP}}", { now }).text).toBe(now.toLocaleString("ja-JP"));
    expect(renderSnippet("{{date:not a tag}}", { now }).text).toBe(now.toLocaleDateString());
    expect(renderSnippet("{{datetime}}", { now, locale: "not a tag" }).text).toBe(
      now.toLocaleString(),
    );
  });

  it("makes a fresh UUID for every token by default", () => {
    const [a, b] = renderSnippet("{{uuid}} {{uuid}}").text.split(" ");
    expect(a).toMatch(/^[0-9a-f-]{36}$/);
    expect(a).not.toBe(b);
  });
});

describe("fields and templates", () => {
  it("lists each field once, in order, with defaults", () => {
    expect(
      snippetFields("{{Customer}} {{input: Name = there }} {{input:Customer=x}} {{date}} {{a:b}}"),
    ).toEqual([{ label: "Customer" }, { label: "Name", default: "there" }]);
    expect(builtInPlaceholdersUsed("{{Date}} {{cursor}} {{date:fr}} {{x}}")).toEqual([
      "date",
      "cursor",
    ]);
  });

  it.each([
    ["{{date}}", true],
    ["{{Customer}}", true],
    ["{{customer:x}}", false],
    ["{{input}}", true],
    ["{ {date} }", false],
  ])("hasPlaceholders(%j) = %s", (text, expected) => {
    expect(hasPlaceholders(text)).toBe(expected);
  });

  it.each([
    ["text", {}, "{{date}}", true],
    ["text", {}, "plain", false],
    ["code", {}, "{{date}}", false],
    ["code", { snippet: {} }, "plain", true],
    ["link", { snippet: {} }, "{{date}}", false],
  ] as const)("isTemplate(%s, %j, %j) = %s", (type, meta, text, expected) => {
    expect(isTemplate({ type, meta }, text)).toBe(expected);
  });
});

describe("lintSnippet", () => {
  const codes = (text: string, variables?: Record<string, string>) =>
    lintSnippet(text, variables).map((p) => [p.code, p.severity, p.start, p.end]);

  it.each([
    ["{{cursor}} {{cursor}} {{cursor}}", undefined, [["repeated-cursor", "warning", 11, 21]]],
    ["{{customer:x}}", undefined, [["unknown-token", "warning", 0, 14]]],
    ["{{Customer}}", undefined, []],
    [
      "{{input}} {{input:=x}}",
      undefined,
      [
        ["missing-field-label", "error", 0, 9],
        ["missing-field-label", "error", 10, 22],
      ],
    ],
    ["{{variable}}", {}, [["missing-variable-name", "error", 0, 12]]],
    ["{{variable:missing}}", { company: "Acme" }, [["undefined-variable", "error", 0, 20]]],
    ["{{variable:missing}}", undefined, []],
    ["x {{date", undefined, [["unclosed", "error", 2, 4]]],
    ["{{da {{date}}", undefined, [["unclosed", "error", 0, 2]]],
    [
      "{{a:b}} {{x",
      undefined,
      [
        ["unknown-token", "warning", 0, 7],
        ["unclosed", "error", 8, 10],
      ],
    ],
  ] as const)("%j", (text, variables, expected) => {
    expect(codes(text, variables as Record<string, string> | undefined)).toEqual(expected);
  });

  it("says what to fix in the user's words", () => {
    expect(lintSnippet("{{customer:x}}")[0]!.message).toBe(
      "“customer” isn't a placeholder, so this token will paste exactly as written.",
    );
    expect(lintSnippet("{{variable:missing}}", {})[0]!.message).toBe(
      "No value is set for “missing”, so this variable will paste as written.",
    );
  });
});

describe("placeholderSuggestions", () => {
  const names = (text: string, caret = text.length) =>
    placeholderSuggestions(text, caret)?.suggestions.map((s) => s.name) ?? null;

  it.each([
    ["Hi {{da", ["date", "datetime"]],
    ["Hi {{ DA", ["date", "datetime"]],
    ["{{", ["cursor", "clipboard", "date", "time", "datetime", "uuid", "input", "variable"]],
    ["{{zz", null],
    ["{{date}} x", null],
    ["{{da\nte", null],
    ["no braces", null],
  ])("%j", (text, expected) => {
    expect(names(text)).toEqual(expected);
  });

  it("spans from the braces to the caret", () => {
    expect(placeholderSuggestions("ab {{ti and more", 7)).toMatchObject({
      start: 3,
      end: 7,
      query: "ti",
    });
  });
});

describe("app restrictions", () => {
  it.each([
    [["org.example.*"], "org.example.Editor", true],
    [["org.example.*"], "org.other.Editor", false],
    [["Editor.exe"], "C:\\Apps\\Editor\\Editor.exe", true],
    [["editor"], "C:\\Apps\\Editor\\Editor.exe", true],
    [["editor"], "/usr/bin/editor", true],
    [["Editor.exe"], "/usr/bin/editor", true],
    [["Editor.app"], "editor", true],
    [["Editor"], "org.example.Editor", true],
    [["edit"], "/usr/bin/editor", false],
    [["*edit*"], "/usr/bin/texteditor", true],
    [["  "], "anything", true],
    [[], "", true],
    [["editor"], "", false],
    [["editor"], null, false],
    [["a.b"], "axb", false],
  ] as const)("%j in %j: %s", (apps, raw, expected) => {
    expect(snippetAllowedIn({ allowedApps: apps }, { raw })).toBe(expected);
  });

  it.each([
    [[], "Available in every app."],
    [["a"], "Only available in a. "],
    [["a", " b ", ""], "Only available in a and b. "],
    [["a", "b", "c"], "Only available in a, b and c. "],
  ])("restriction text of %j", (apps, start) => {
    expect(snippetRestrictionText({ allowedApps: apps })).toMatch(
      new RegExp(`^${start.replace(/[.*]/g, "\\$&")}`),
    );
  });

  it.each([
    ["C:\\Program Files\\Code.exe", "Visual Studio Code"],
    ["com.microsoft.VSCode", "Visual Studio Code"],
    ["org.example.editor", "Editor"],
    ["io.kitty", "Kitty"],
    ["gedit", "Gedit"],
    ["Safari.app", "Safari"],
    ["com.*", "com.*"],
    ["  ", "  "], // blank patterns are dropped before they are shown
  ])("appDisplayName(%j) = %j", (text, expected) => {
    expect(appDisplayName(text)).toBe(expected);
  });

  it("tells platforms and same apps apart", () => {
    expect(
      ["x.EXE", "com.android.chrome", "io.app", "Org.Example.App"].map((id) => appPlatformOf(id)),
    ).toEqual(["Windows", "Android", "Android", "Linux"]);
    expect(sameApp(" Code ", "code")).toBe(true);
    expect(sameApp("", "")).toBe(false);
    expect(sameApp(undefined, "x")).toBe(false);
  });
});

describe("snippet file", () => {
  it("exports normalised entries with keys in order and reads them back", () => {
    const text = exportSnippets(
      [
        {
          title: "  ",
          content: "Hi {{x}}",
          folder: " Work ",
          abbreviation: "",
          aliases: [" sig ", " "],
          allowedApps: [],
          variables: { " ": "dropped", company: "Acme" },
        },
      ],
      now,
    );
    expect(text).toBe(
      JSON.stringify(
        {
          kind: "tarno.snippets",
          version: 1,
          exportedAt: "2026-03-04T05:06:07.000Z",
          snippets: [
            {
              title: "Untitled snippet",
              content: "Hi {{x}}",
              folder: "Work",
              aliases: ["sig"],
              variables: { company: "Acme" },
            },
          ],
        },
        null,
        2,
      ),
    );
    expect(parseSnippetFile(text).snippets[0]).toEqual({
      title: "Untitled snippet",
      content: "Hi {{x}}",
      folder: "Work",
      aliases: ["sig"],
      variables: { company: "Acme" },
    });
  });

  it.each([
    ["{", NOT_JSON],
    ["[]", NOT_A_SNIPPET_FILE],
    ['{"kind":"other","version":1,"snippets":[]}', NOT_A_SNIPPET_FILE],
    ['{"kind":"tarno.snippets","version":1,"snippets":{}}', NOT_A_SNIPPET_FILE],
    ['{"kind":"tarno.snippets","version":2,"snippets":[]}', NEWER_VERSION],
    ['{"kind":"tarno.snippets","version":"1","snippets":[]}', NEWER_VERSION],
  ])("refuses %s", (text, message) => {
    expect(() => parseSnippetFile(text)).toThrow(message);
  });

  it("imports 2,000 of 2,001 entries and says so at 2001", () => {
    const snippets = Array.from({ length: 2001 }, (_, i) => ({ title: `s${i}`, content: "x" }));
    const parsed = parseSnippetFile(
      JSON.stringify({ kind: "tarno.snippets", version: 1, snippets }),
    );
    expect(parsed.snippets).toHaveLength(2000);
    expect(parsed.snippets.at(-1)!.title).toBe("s1999");
    expect(parsed.problems).toEqual([
      { index: 2001, reason: "Only the first 2000 snippets in the file were read." },
    ]);
  });

  it("keeps good entries beside bad ones and names each problem", () => {
    const parsed = parseSnippetFile(
      JSON.stringify({
        kind: "tarno.snippets",
        version: 1,
        snippets: [
          { title: "empty", content: "  " },
          "not an entry",
          { title: "long", content: "x".repeat(100_001) },
          { content: "\n  First line  \nsecond", aliases: ["a", 3], variables: [] },
          { title: "needs fixing", content: "{{variable:who}}", variables: { what: "x", n: 5 } },
        ],
      }),
    );
    expect(parsed.snippets.map((s) => s.title)).toEqual(
      ["", "needs fixing"].map((t, i) => (i === 0 ? "Untitled snippet" : t)),
    );
    expect(parsed.snippets[0]!.aliases).toEqual(["a"]);
    expect(parsed.snippets[1]!.variables).toEqual({ what: "x" });
    expect(parsed.problems).toEqual([
      { index: 1, title: "empty", reason: "It has no content." },
      { index: 2, reason: "It has no content." },
      { index: 3, title: "long", reason: "Its content is too long to import." },
      {
        index: 5,
        title: "needs fixing",
        reason:
          "Imported, but its placeholders need fixing: No value is set for “who”, so this variable will paste as written.",
      },
    ]);
  });

  it("titles an untitled entry by its first line", () => {
    const parsed = parseSnippetFile(
      JSON.stringify({
        kind: "tarno.snippets",
        version: 1,
        snippets: [{ content: "  Dear Ann,\nBye" }],
      }),
    );
    expect(parsed.snippets[0]!.title).toBe("Dear Ann,");
  });
});

describe("snippet settings", () => {
  it("normalises, compares and summarises", () => {
    const meta = {
      folder: " Work ",
      abbreviation: " ",
      aliases: ["a", " "],
      allowedApps: ["x", "y"],
      variables: { " n ": "1", "": "z" },
    };
    expect(normalizeSnippetMeta(meta)).toEqual({
      folder: "Work",
      aliases: ["a"],
      allowedApps: ["x", "y"],
      variables: { n: "1" },
    });
    expect(
      sameSnippetMeta(meta, {
        folder: "Work",
        aliases: ["a"],
        allowedApps: ["x", "y"],
        variables: { n: "1" },
      }),
    ).toBe(true);
    expect(sameSnippetMeta(meta, { ...meta, allowedApps: ["y", "x"] })).toBe(false);
    expect(snippetSummary(meta)).toBe("Work · 2 apps · 1 variable");
    expect(snippetSummary({ abbreviation: "/sig", allowedApps: ["x"] })).toBe("/sig · 1 app");
    expect(snippetSummary({ folder: " " })).toBe("Nothing set");
    expect(hasSnippetSettings({ aliases: [" "] })).toBe(false);
    expect(hasSnippetSettings({ aliases: ["s"] })).toBe(true);
  });
});
