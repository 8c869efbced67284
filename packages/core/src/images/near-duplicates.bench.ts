import { bench, describe } from "vitest";
import { pictureHashes } from "../testing/corpus";
import { nearDuplicateCounts } from "./near-duplicates";

const random = pictureHashes(10_000, false);
const clustered = pictureHashes(10_000, true);

describe("near duplicates", () => {
  bench("nearDuplicateCounts over 10,000 random fingerprints", () => {
    nearDuplicateCounts(random);
  });
  bench(
    "nearDuplicateCounts over 10,000 fingerprints, 60% in clusters of near-identical pictures",
    () => {
      nearDuplicateCounts(clustered);
    },
  );
});
