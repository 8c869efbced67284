// Colouring a script at the size limit: with its language named, and with the grammar detected
// among the eighteen (on the first 10,000 characters). Each round colours a different text, so
// the memo never answers.
import { bench, describe } from "vitest";
import { HIGHLIGHT_LIMIT, highlightCode } from "./highlight";

const LINE =
  "export function total(items) { return items.reduce((a, b) => a + b.price, 0); } // sum\n";
const body = LINE.repeat(Math.ceil(HIGHLIGHT_LIMIT / LINE.length)).slice(0, HIGHLIGHT_LIMIT - 12);
let round = 0;
const script = () => `${body}\n// ${String(round++).padStart(8, "0")}`;

describe("colouring a 100,000-character script", () => {
  bench("named JavaScript", () => {
    highlightCode(script(), "javascript");
  });
  bench("detected", () => {
    highlightCode(script(), null);
  });
});
