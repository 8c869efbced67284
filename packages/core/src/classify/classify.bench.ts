import { bench, describe } from "vitest";
import { extremeText, mixedClips, type CorpusClip } from "../testing/corpus";
import { classifyClip } from "./classify";

const mixed = mixedClips(10_000);
const long = mixedClips(1_000, 2, true);
const mib = (clips: CorpusClip[]) =>
  (clips.reduce((n, c) => n + c.content.length, 0) / 1_048_576).toFixed(1);
console.log(`corpora: 10,000 mixed clips, ${mib(mixed)} MiB; 1,000 long texts, ${mib(long)} MiB`);

describe("classification", () => {
  bench("classify 10,000 mixed clips (texts up to 64 KiB)", () => {
    for (const clip of mixed) classifyClip(clip);
  });
  bench("classify 1,000 long texts (1 to 64 KiB)", () => {
    for (const clip of long) classifyClip(clip);
  });
});

describe("extreme texts", () => {
  const shortLines = extremeText("ab c\n");
  const dottedNames = extremeText("a.");
  bench("classify 8 MiB of short lines", () => {
    classifyClip({ content: shortLines });
  });
  bench("classify 8 MiB of dotted names on one line", () => {
    classifyClip({ content: dottedNames });
  });
});
