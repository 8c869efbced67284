// Reading, migrating and writing the versioned local-storage envelope.
import { afterEach, describe, expect, it, vi } from "vitest";
import { VersionedLocalStore } from "./versionedLocalStore";

interface Prefs {
  size: number;
}

const KEY = "tarno.test.prefs";
const isPrefs = (v: unknown): v is Prefs =>
  typeof v === "object" && v !== null && typeof (v as Prefs).size === "number";

function store(migrate?: (stored: unknown) => Prefs | null) {
  return new VersionedLocalStore<Prefs>({
    key: KEY,
    version: 2,
    defaults: () => ({ size: 10 }),
    validate: isPrefs,
    migrate,
  });
}

const stored = () => localStorage.getItem(KEY);

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("VersionedLocalStore", () => {
  it("returns the defaults for an absent key without writing them", () => {
    expect(store().read()).toEqual({ size: 10 });
    expect(stored()).toBeNull();
  });

  it("returns a current, valid value as stored", () => {
    localStorage.setItem(KEY, JSON.stringify({ version: 2, value: { size: 3 } }));
    expect(store().read()).toEqual({ size: 3 });
  });

  it.each<[string, string, ((s: unknown) => Prefs | null) | undefined, Prefs]>([
    [
      "an older version that migrates",
      '{"version":1,"value":{"px":7}}',
      (s) => ({ size: (s as { value: { px: number } }).value.px }),
      { size: 7 },
    ],
    [
      "an older version whose migration gives null",
      '{"version":1,"value":{}}',
      () => null,
      { size: 10 },
    ],
    [
      "a migration that yields an invalid value",
      '{"version":1}',
      () => ({ size: "big" }) as unknown as Prefs,
      { size: 10 },
    ],
    [
      "a migration that throws",
      '{"version":1}',
      () => {
        throw new Error("bad");
      },
      { size: 10 },
    ],
    [
      "an older version without a migration",
      '{"version":1,"value":{"size":4}}',
      undefined,
      { size: 10 },
    ],
    [
      "a current version with an invalid value",
      '{"version":2,"value":{"size":"x"}}',
      undefined,
      { size: 10 },
    ],
    ["text that is not JSON", "{oops", () => ({ size: 99 }), { size: 10 }],
    ["an array", "[2,{}]", undefined, { size: 10 }],
  ])("handles %s and writes the result back", (_, raw, migrate, expected) => {
    localStorage.setItem(KEY, raw);
    expect(store(migrate).read()).toEqual(expected);
    expect(JSON.parse(stored()!)).toEqual({ version: 2, value: expected });
  });

  it("writes valid values, replaces invalid ones with the defaults, and updates", () => {
    const s = store();
    s.write({ size: 5 });
    expect(JSON.parse(stored()!)).toEqual({ version: 2, value: { size: 5 } });
    s.write({ size: "x" } as unknown as Prefs);
    expect(JSON.parse(stored()!).value).toEqual({ size: 10 });
    expect(s.update((p) => ({ size: p.size + 1 }))).toEqual({ size: 11 });
    expect(s.update(() => null as unknown as Prefs)).toEqual({ size: 10 });
  });

  it("works without usable local storage and ignores storage errors", () => {
    vi.stubGlobal("localStorage", { getItem: () => "x" });
    expect(store().read()).toEqual({ size: 10 });
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    });
    expect(store().read()).toEqual({ size: 10 });
    expect(() => store().write({ size: 1 })).not.toThrow();
  });
});
