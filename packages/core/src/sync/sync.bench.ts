// The pages' sync hot paths: merging received records against stored ones, and sealing and
// opening a range of 200 clip records in one frame (the figure to read is MB/s, printed).
import { bench, describe } from "vitest";
import { contentHash } from "../clip/hash";
import { generateGroupKey, generateIdentity, derivePairKey } from "../crypto/keys";
import { makeClipRecord, seededRandom } from "../testing/fakes";
import { decodeFrame, encodeMessageFrame, frameAdditionalData } from "./frames";
import { mergeRecords, type SyncRecord } from "./records";

const random = seededRandom(53);
const words = "meeting report budget review notes send update team project deadline".split(" ");
const text = (n: number) =>
  Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(" ");

function clip(i: number, device: string, counter: number): SyncRecord {
  const body = text(20 + (i % 40));
  return {
    kind: "clip",
    id: `clip-${i}`,
    versions: { [device]: counter },
    clip: makeClipRecord({
      id: `clip-${i}`,
      text: body,
      preview: body.slice(0, 120),
      title: body.slice(0, 40),
      hash: contentHash("text", body),
      fieldsClock: { counter, deviceId: device },
      members: { X: { present: i % 3 === 0, clock: { counter, deviceId: device } } },
      updatedAt: `2026-01-0${1 + (i % 9)}T00:00:00.000Z`,
    }),
  };
}

const stored = Array.from({ length: 10_000 }, (_, i) => clip(i, "devAAAAAAAAA", 5 + (i % 7)));
const received = Array.from({ length: 10_000 }, (_, i) => clip(i, "devBBBBBBBBB", 4 + (i % 9)));

describe("merge", () => {
  bench("mergeRecords of 10,000 pairs", () => {
    for (let i = 0; i < stored.length; i++) mergeRecords(stored[i]!, received[i]!);
  });
});

const group = generateGroupKey();
const [a, b] = [generateIdentity(), generateIdentity()];
const key = derivePairKey(a, b.publicKey, group);
const ad = frameAdditionalData("devAAAAAAAAA", "devBBBBBBBBB");
const range = { t: "range", origin: "devAAAAAAAAA", records: stored.slice(0, 200) };
const sealed = encodeMessageFrame(key, range, ad);
const lookup = () => key;
let bytes = 0;
let spent = 0;

describe(`a range of 200 clip records (${(sealed.length / 1024).toFixed(0)} KiB sealed)`, () => {
  bench(
    "seal and open",
    () => {
      const start = performance.now();
      const frame = encodeMessageFrame(key, range, ad);
      decodeFrame(lookup, frame, ad);
      spent += performance.now() - start;
      bytes += frame.length;
    },
    {
      teardown: () => {
        if (spent > 0)
          console.log(`seal and open: ${(bytes / 1e6 / (spent / 1000)).toFixed(1)} MB/s`);
        bytes = spent = 0;
      },
    },
  );
});
