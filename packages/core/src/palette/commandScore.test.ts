import { describe, expect, it } from "vitest";
import { commandScore, filterCommands } from "./commandScore";

describe("command score", () => {
  it.each([
    ["Open settings", undefined, "set", 81.87],
    ["Open settings", undefined, "os", 25.87],
    ["Invoice", undefined, "ivc", 13.93],
    ["Open settings", undefined, "open", 75 + 1 + 14 + 11 * 3 - 0.13],
    ["Open settings", undefined, "OPEN", 75 + 1 + 14 + 11 * 3 - 0.13],
    ["Open settings", undefined, "", 0],
    ["Open settings", undefined, "xyz", null],
    // Without a substring the characters must fall within max(24, 4 × length) of the start.
    ["a" + " ".repeat(30) + "b", undefined, "ab", null],
    ["a" + " ".repeat(20) + "b", undefined, "ab", 1 + 14 + 1 + 14 - 6 - 0.22],
    ["Open paste stack", "3 clips", "clips", 45 + 1 + 14 + 11 * 4 - 0.07 - 100],
    ["Open paste stack", undefined, "clips", null],
  ])("%j with hint %j for %j", (label, hint, query, score) => {
    const result = commandScore(label, hint, query);
    if (score === null) expect(result).toBeNull();
    else expect(result).toBeCloseTo(score, 9);
  });

  it("tries every start when the query is no substring, and keeps the best", () => {
    // From the first "t" the "x" is far; from the word-start "t" of "tax" it is close.
    expect(commandScore("at the tax", undefined, "tx")).toBeCloseTo(1 + 14 + 1 - 1 - 0.1, 9);
  });
});

describe("filtering", () => {
  const commands = [
    { id: "settings", label: "Open settings" },
    { id: "search", label: "Search clips", hint: "Library" },
    { id: "clip-1", label: "Invoice", hint: "Clip", literal: true },
    { id: "clip-2", label: "Set list", hint: "Clip", literal: true },
  ];
  const ids = (query: string) => filterCommands(commands, query).map((c) => c.id);

  it.each([
    ["", ["settings", "search", "clip-1", "clip-2"]],
    ["   ", ["settings", "search", "clip-1", "clip-2"]],
    ["ivc", []],
    ["invo", ["clip-1"]],
    ["set", ["clip-2", "settings"]],
    ["libr", ["search"]],
    ["clip", ["search", "clip-1", "clip-2"]],
  ])("%j lists %j", (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it("keeps the given order among equal scores", () => {
    const twins = [
      { id: "a", label: "Open" },
      { id: "b", label: "Open" },
      { id: "c", label: "Open" },
    ];
    expect(filterCommands(twins, "op").map((c) => c.id)).toEqual(["a", "b", "c"]);
  });
});
