// Long code coloured block by block: the same markup and lines as colouring the whole text, for
// every grammar, and an edit colouring again only the block it falls in.
import { beforeAll, describe, expect, it } from "vitest";
import {
  BLOCK_FROM,
  blockColourings,
  colourBlock,
  grammars,
  highlightCode,
  highlightLines,
  loadHighlighter,
  splitHighlightedLines,
} from "./highlight";

// One sample per grammar, each with a construct that spans lines (comment, string, tag, heredoc).
const SAMPLES: Record<string, string> = {
  bash: 'for f in *.txt; do\n  echo "$f"\ndone\ncat <<EOF\nline one\nEOF\n# note\n',
  cpp: "/* spans\n   two */\n#include <vector>\nint main() {\n  return 0;\n}\n",
  csharp: '/// <summary>Doc</summary>\npublic class A {\n  string s = @"one\ntwo";\n}\n',
  css: "/* theme\n */\n.card:hover {\n  color: #fff;\n  margin: 0 auto;\n}\n",
  go: "package main\n\nvar s = `raw\nstring`\n\nfunc main() {\n\tprintln(s)\n}\n",
  java: "/**\n * Doc\n */\npublic class A {\n  int x = 1; // one\n}\n",
  javascript: "const s = `line\n${x} two`;\nfunction f(a) {\n  return /re+/g.test(a);\n}\n",
  json: '{\n  "name": "tarno",\n  "list": [1, 2.5, true, null],\n  "nested": { "a": "b" }\n}\n',
  kotlin: 'val s = """\nraw\n"""\nfun main() {\n  println("hi $s")\n}\n',
  php: '<?php\n/* spans\n two */\n$a = "x";\necho $a;\n?>\n<p>after</p>\n',
  python: 'def f(x):\n    """Doc\n    string"""\n    return x + 1  # one\n\nprint(f(2))\n',
  ruby: "=begin\nblock\n=end\ndef f(x)\n  x * 2 # twice\nend\nputs <<~TXT\n  here\nTXT\n",
  rust: '/* spans\n two */\nfn main() {\n    let s = "a\nb";\n    println!("{}", s);\n}\n',
  sql: "/* spans\n two */\nSELECT a,\n  'two\nlines'\nFROM t WHERE b = 1;\n",
  swift: 'let s = """\nraw\n"""\nfunc f() -> Int {\n  return 1 // one\n}\n',
  typescript:
    "interface A {\n  b: string;\n}\n/* spans\n two */\nexport const c: A = { b: `x\ny` };\n",
  xml: '<!-- spans\n two -->\n<div class="a">\n  <script>\n  let x = 1;\n  </script>\n</div>\n',
  yaml: "key: value\nlist:\n  - one\n  - two\ntext: |\n  block\n  lines\n# note\n",
};

const whole = (code: string, language: string) =>
  grammars().highlight(code, { language, ignoreIllegals: true }).value;

describe("colouring block by block", () => {
  beforeAll(() => loadHighlighter());

  it.each(Object.entries(SAMPLES))(
    "%s: a long text gives the markup and lines of colouring it whole",
    (language, sample) => {
      // Numbered copies, so that the lines differ and blocks end in many places.
      let code = "";
      for (let copy = 0; code.length <= BLOCK_FROM * 3; copy++) {
        code += sample.replace(/1/g, String(copy));
      }
      const expected = whole(code, language);
      expect(highlightCode(code, language)).toBe(expected);
      expect(highlightLines(code, language)).toEqual(splitHighlightedLines(expected));
    },
  );

  it.each(Object.entries(SAMPLES))(
    "%s: wherever a block may end, colouring the rest anew changes nothing",
    (language, sample) => {
      const code = sample.repeat(3);
      const expected = whole(code, language);
      let cuts = 0;
      for (let at = code.indexOf("\n") + 1; at > 0; at = code.indexOf("\n", at) + 1) {
        const block = colourBlock(code, 0, at, language);
        if (block === null) continue;
        cuts += 1;
        expect(block.markup + whole(code.slice(at), language), `cut at ${at}`).toBe(expected);
      }
      // Between two copies the grammar is always back at its top level.
      expect(cuts).toBeGreaterThanOrEqual(2);
    },
  );

  it("an edit colours again only the block it falls in", () => {
    const lines = Array.from({ length: 600 }, (_, n) => `const v${n} = step(${n}); // ${n}`);
    const code = lines.join("\n");
    highlightLines(code, "typescript");
    const before = blockColourings.count;
    lines[300] = `const v300 = step(300) + 1; // 300`;
    const edited = lines.join("\n");
    const shown = highlightLines(edited, "typescript")!;
    expect(blockColourings.count - before).toBe(1);
    expect(shown).toEqual(splitHighlightedLines(whole(edited, "typescript")));
  });

  it("an opened comment colours the rest of the text as comment", () => {
    const body = Array.from({ length: 400 }, (_, n) => `let v${n} = ${n};`).join("\n");
    const code = `/* never closed\n${body}`;
    const markup = highlightCode(code, "javascript")!;
    expect(markup).toBe(whole(code, "javascript"));
    expect(markup).not.toContain("hljs-keyword");
  });

  it("keeps markup in a long text escaped", () => {
    const code = '<img src=x onerror="alert(1)">\n'.repeat(400);
    for (const language of ["html", null]) {
      expect(highlightCode(code, language)).not.toContain("<img");
    }
  });
});
