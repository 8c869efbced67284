// The detail panel lists the transforms again on every edit: the whole catalogue over a
// 200,000-character text (goal: under 50 ms).
//
//     npx vitest bench --run packages/core/src/transforms
import { bench, describe } from "vitest";
import { listTextTransforms } from "./catalogue";

const PARAGRAPH =
  "Meet at https://example.com/agenda?utm_source=mail on 2026-03-10, or mail ann@example.org. " +
  "The <b>draft</b> is *nearly* done;\tsee `notes` and [the plan](https://example.com/plan).\n";
const LINES = "const total = items.reduce((sum, item) => sum + item.price, 0); // sum\n";

const fill = (unit: string) => unit.repeat(Math.ceil(200_000 / unit.length)).slice(0, 200_000);
const prose = fill(PARAGRAPH);
const code = fill(LINES);

describe("listing transforms of a 200,000-character text", () => {
  bench("prose as text", () => {
    listTextTransforms(prose, { type: "text" });
  });
  bench("code as code", () => {
    listTextTransforms(code, { type: "code" });
  });
});
