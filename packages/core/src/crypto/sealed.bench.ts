// Cost of sealing and opening short clip texts, the pages' most frequent cryptography.
import { bench, describe } from "vitest";
import { generateGroupKey } from "./keys";
import { openText, sealText, type SealedValue } from "./sealed";

const key = generateGroupKey();
const texts = Array.from({ length: 1000 }, (_, i) => `clip ${i}: https://example.com/item/${i}`);
const stored: SealedValue[] = texts.map((t) => JSON.parse(JSON.stringify(sealText(key, t))));

describe("1,000 short texts", () => {
  bench("seal and serialise", () => {
    for (const text of texts) JSON.stringify(sealText(key, text));
  });

  bench("open stored values", () => {
    for (const sealed of stored) openText(key, sealed);
  });
});
