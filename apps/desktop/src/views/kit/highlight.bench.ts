// Colouring a script at the size limit: with its language named, and with the grammar detected
// among the eighteen (every grammar over a glance at the start, the best two over the first
// 10,000 characters), beside the earlier detection (every grammar over the first 10,000). Each
// round colours a different text, so the memo never answers.
import { beforeAll, bench, describe } from "vitest";
import hljs from "highlight.js/lib/core";
import {
  CODE_LANGUAGES,
  DETECT_SAMPLE,
  HIGHLIGHT_LIMIT,
  highlightCode,
  loadHighlighter,
} from "./highlight";

const LINE =
  "export function total(items) { return items.reduce((a, b) => a + b.price, 0); } // sum\n";
const body = LINE.repeat(Math.ceil(HIGHLIGHT_LIMIT / LINE.length)).slice(0, HIGHLIGHT_LIMIT - 12);
let round = 0;
const script = () => `${body}\n// ${String(round++).padStart(8, "0")}`;
const ids = CODE_LANGUAGES.map((language) => language.id);

describe("colouring a 100,000-character script", () => {
  beforeAll(() => loadHighlighter());

  bench("named JavaScript", () => {
    highlightCode(script(), "javascript");
  });
  bench("detected", () => {
    highlightCode(script(), null);
  });
  bench("detected, every grammar over 10,000 characters (earlier)", () => {
    const code = script();
    const language = hljs.highlightAuto(code.slice(0, DETECT_SAMPLE), ids).language!;
    hljs.highlight(code, { language, ignoreIllegals: true });
  });
});
