// The projection keeps its order when changed clips come back: pinned first, newest first, a
// changed card before an unchanged one of the same recency.
import { describe, expect, it } from "vitest";
import { mergeByRecency } from "./clipRepo";
import { insertByRecency } from "./projection";

type Card = { id: string; pinned: boolean; at: string };
const card = (id: string, at: string, pinned = false): Card => ({ id, pinned, at });
const ids = (list: Card[]) => list.map((c) => c.id);

describe("merging changed cards into the projection", () => {
  it.each([
    {
      name: "in between by recency, pinned first",
      fresh: [card("x", "03"), card("p", "01", true)],
      others: [card("a", "05"), card("b", "02"), card("c", "01")],
      order: ["p", "a", "x", "b", "c"],
    },
    {
      name: "a fresh card goes before an equal one",
      fresh: [card("x", "02")],
      others: [card("a", "02"), card("b", "01")],
      order: ["x", "a", "b"],
    },
    {
      name: "out-of-order others fall back to a full stable sort",
      fresh: [card("x", "02")],
      others: [card("b", "01"), card("a", "05")],
      order: ["a", "x", "b"],
    },
    { name: "nothing fresh", fresh: [], others: [card("a", "02")], order: ["a"] },
  ])("$name", ({ fresh, others, order }) => {
    expect(ids(mergeByRecency(fresh, others, (c) => c.at))).toEqual(order);
  });
});

describe("putting changed cards into an ordered projection", () => {
  it.each([
    {
      name: "in between by recency, pinned first",
      fresh: [card("x", "03"), card("p", "01", true)],
      others: [card("q", "04", true), card("a", "05"), card("b", "02"), card("c", "01")],
      order: ["q", "p", "a", "x", "b", "c"],
    },
    {
      name: "a fresh card goes before an equal one; equal fresh cards keep their order",
      fresh: [card("x", "02"), card("y", "02")],
      others: [card("a", "02"), card("b", "01")],
      order: ["x", "y", "a", "b"],
    },
    {
      name: "at both ends",
      fresh: [card("old", "00"), card("new", "09")],
      others: [card("a", "05"), card("b", "02")],
      order: ["new", "a", "b", "old"],
    },
    { name: "into nothing", fresh: [card("x", "01")], others: [], order: ["x"] },
    { name: "nothing fresh", fresh: [], others: [card("a", "02")], order: ["a"] },
  ])("$name", ({ fresh, others, order }) => {
    expect(ids(insertByRecency(fresh, others, (c) => c.at))).toEqual(order);
    expect(ids(mergeByRecency(fresh, others, (c) => c.at))).toEqual(order);
  });
});
