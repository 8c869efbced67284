// The pages' share of one capture on the encrypted database of the bridge harness: the whole
// commit (decision, duplicate lookup, one batch) beside the batch alone as its floor.
import { afterAll, bench, describe } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../runtime/runtimeContext";
import { makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "../store/clipRepo";
import { harnessWorld } from "./testing/worlds";
import { testEngine } from "../store/testing/engine";

// The storage's debug lines would drown the figures.
console.debug = () => undefined;

const group = generateGroupKey();
const world = await harnessWorld({
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  schemaMaintenance: false,
});
const repo = new ClipRepo({
  engine: testEngine(world.storage, world.blobStore, group),
  surface: "main",
  desktop: false,
});
await repo.start();
let n = 0;

afterAll(() => world.close());

describe("one text capture on the encrypted database", () => {
  bench("capture commit", async () => {
    n += 1;
    await repo.capture({
      content: `bench text ${n} https://example.com/${n}`,
      isImage: false,
      isFile: false,
      concealed: false,
      transient: false,
      sourceApp: "gedit",
    });
  });

  bench("the batch alone (floor)", async () => {
    n += 1;
    const clip = makeClip(group, `floor-${n}`, { text: `bench text ${n}` });
    await world.storage.commitCapture(clip, [{ kind: "clip", clip: { id: clip.id } }]);
  });
});
