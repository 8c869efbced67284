// The strip's first summon loads its page and then its view: the page says it is ready (and so
// gets the summon's held events) only once the view exists, and keeps what was typed meanwhile.
import { expect, it } from "vitest";
import { typedOnFirstSummon } from "./testing/firstSummon";

it("a query and Enter typed before the view has loaded paste the clip the query finds", async () => {
  const keys = [..."invoice"].map((key) => [key, `Key${key.toUpperCase()}`] as [string, string]);
  const summon = await typedOnFirstSummon([...keys, ["Enter", "Enter"]]);
  expect(summon).toEqual({ pasted: ["Invoice 42 for ACME"], viewAtReady: true, query: "invoice" });
}, 20_000);
