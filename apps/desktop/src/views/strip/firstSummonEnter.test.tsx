// Enter alone on the strip's first summon, typed before its view and its list have loaded: it
// waits for the list and pastes the newest clip.
import { expect, it } from "vitest";
import { typedOnFirstSummon } from "./testing/firstSummon";

it("Enter typed before the view has loaded pastes the newest clip", async () => {
  const summon = await typedOnFirstSummon([["Enter", "Enter"]]);
  expect(summon).toEqual({ pasted: ["Café receipt"], viewAtReady: true, query: "" });
}, 20_000);
