import { beforeEach, describe, expect, it } from "vitest";
import { recordIrrelevantMatch, rejectedMatchIds, REJECTED_MATCHES_KEY } from "./rejectedMatches";

const ids = (n: number) => Array.from({ length: n }, (_, i) => `clip-${i}`);
const stored = () => JSON.parse(localStorage.getItem(REJECTED_MATCHES_KEY) ?? "null") as unknown;

describe("rejected meaning matches", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["501 ids", { version: 1, value: { rejectedClipIds: ids(501) } }],
    ["a repeated id", { version: 1, value: { rejectedClipIds: ["a", "a"] } }],
    ["another version", { version: 2, value: { rejectedClipIds: ["a"] } }],
  ])("reads a stored list with %s as empty and writes the empty list back", (_name, value) => {
    localStorage.setItem(REJECTED_MATCHES_KEY, JSON.stringify(value));
    expect(rejectedMatchIds()).toEqual([]);
    expect(stored()).toEqual({ version: 1, value: { rejectedClipIds: [] } });
  });

  it("migrates an older plain list and records new ids once, the newest 500 kept", () => {
    expect(rejectedMatchIds()).toEqual([]);
    expect(stored()).toBeNull();
    localStorage.setItem(REJECTED_MATCHES_KEY, JSON.stringify(["a", "b", "a"]));
    expect(rejectedMatchIds()).toEqual(["a", "b"]);
    recordIrrelevantMatch("b");
    recordIrrelevantMatch("c");
    expect(stored()).toEqual({ version: 1, value: { rejectedClipIds: ["a", "b", "c"] } });
    localStorage.setItem(
      REJECTED_MATCHES_KEY,
      JSON.stringify({ version: 1, value: { rejectedClipIds: ids(500) } }),
    );
    recordIrrelevantMatch("new");
    expect(rejectedMatchIds()).toEqual([...ids(500).slice(1), "new"]);
  });
});
