// Code colouring: language names, the size limit, the gutter, lines cut from coloured markup, and
// markup from clip text never reaching the page unescaped.
import { render } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { CodeView } from "./CodeView";
import {
  DETECT_SAMPLE,
  HIGHLIGHT_LIMIT,
  gutterWidth,
  highlightCode,
  loadHighlighter,
  resolveLanguage,
  splitHighlightedLines,
} from "./highlight";

describe("code colouring", () => {
  beforeAll(() => loadHighlighter());

  it.each([
    ["Shell", "bash"],
    ["HTML", "xml"],
    ["C#", "csharp"],
    ["c++", "cpp"],
    [" TypeScript ", "typescript"],
    ["js", "js"],
    ["Fortran", null],
    ["", null],
    [null, null],
  ])("the language %j resolves to %j", (language, id) => {
    expect(resolveLanguage(language)).toBe(id);
  });

  it("detects the grammar among the eighteen when the language is unknown", () => {
    const code = "def greet(name):\n    return f'hello {name}'\n";
    const detected = highlightCode(code, "Fortran");
    expect(detected).toBe(highlightCode(code, null));
    expect(detected).toContain('<span class="hljs-keyword">def</span>');
  });

  it("keeps a three-line block comment's colour on each numbered line", () => {
    const code = "/* one\n   two\n   three */\nint x = 1;";
    const lines = splitHighlightedLines(highlightCode(code, "cpp")!);
    expect(lines).toHaveLength(4);
    for (const line of lines.slice(0, 3)) {
      expect(line.startsWith('<span class="hljs-comment">')).toBe(true);
      expect(line.endsWith("</span>")).toBe(true);
    }
    const { container } = render(<CodeView code={code} language="cpp" lineNumbers />);
    const shown = [...container.querySelectorAll(".kit-code-line")];
    expect(shown.map((line) => line.querySelector(".hljs-comment") !== null)).toEqual([
      true,
      true,
      true,
      false,
    ]);
    expect(shown.map((line) => line.textContent).join("\n")).toBe(code);
    expect([...container.querySelectorAll(".kit-code-number")].map((n) => n.textContent)).toEqual([
      "1",
      "2",
      "3",
      "4",
    ]);
  });

  it.each([
    [9, 1],
    [10, 2],
    [100, 3],
  ])("a text of %i lines has a gutter of %i character widths", (lines, width) => {
    expect(gutterWidth(Array.from({ length: lines }, (_, i) => `line ${i}`).join("\n"))).toBe(
      width,
    );
  });

  it("shows a script over the limit plain, with its line numbers", () => {
    const code = `let a = 1;\n${"x".repeat(HIGHLIGHT_LIMIT + 1 - 11)}`;
    expect(code.length).toBe(100_001);
    expect(highlightCode(code, "javascript")).toBeNull();
    const { container } = render(<CodeView code={code} language="javascript" lineNumbers />);
    expect(container.querySelector("[class^='hljs-']:not(.hljs-code)")).toBeNull();
    expect([...container.querySelectorAll(".kit-code-number")].map((n) => n.textContent)).toEqual([
      "1",
      "2",
    ]);
    expect(container.querySelector("pre")!.style.getPropertyValue("--kit-gutter")).toBe("1ch");
  });

  it("shows markup in a code clip as text", () => {
    const code = "<img src=x onerror=alert(1)>";
    for (const language of ["html", null, "Fortran"]) {
      for (const lineNumbers of [false, true]) {
        const { container, unmount } = render(
          <CodeView code={code} language={language} lineNumbers={lineNumbers} />,
        );
        expect(container.querySelector("img")).toBeNull();
        expect(container.querySelector("pre")!.textContent).toContain(code);
        unmount();
      }
    }
  });

  it("an empty line keeps its height", () => {
    const { container } = render(
      <CodeView code={"a = 1\n\nb = 2"} language="python" lineNumbers />,
    );
    expect([...container.querySelectorAll(".kit-code-line")].map((l) => l.textContent)).toEqual([
      "a = 1",
      " ",
      "b = 2",
    ]);
  });
});

describe("detection in a long text", () => {
  it("reads the start and colours the whole with the grammar found there", () => {
    const code = "def total(xs):\n    return sum(xs)\n".repeat(400);
    expect(code.length).toBeGreaterThan(DETECT_SAMPLE);
    const markup = highlightCode(code, null)!;
    expect(markup).toBe(highlightCode(code, "python"));
    expect(markup.split('<span class="hljs-keyword">def</span>')).toHaveLength(401);
  });
});
