// Device records: presence, renaming, the own name, names shown and the group summary.
import { describe, expect, it } from "vitest";
import type { Device } from "../records/device";
import {
  deviceDisplayName,
  groupSummary,
  namedAtStart,
  orderDevices,
  ownDeviceName,
  presencePlan,
  renamed,
  type PresenceEntry,
} from "./devices";

const NOW = "2026-12-18T07:00:00.000Z";
const EARLIER = "2026-12-01T00:00:00.000Z";

function device(id: string, patch: Partial<Device> = {}): Device {
  return {
    id,
    name: `Device ${id}`,
    platform: "windows",
    lastSeenAt: EARLIER,
    publicKey: `${id}key`,
    paired: true,
    online: false,
    isCurrent: false,
    trustState: "trusted",
    ...patch,
  };
}

const entry = (deviceId: string, online: boolean): PresenceEntry => ({
  deviceId,
  name: "Roster name",
  platform: "ios",
  online,
});

const SELF = device("self", { isCurrent: true, online: true, platform: "linux" });

describe("presence", () => {
  const cases: {
    name: string;
    stored: Device[];
    roster: PresenceEntry[];
    lan?: string[];
    seen: Partial<Device>[];
    gone?: string[];
  }[] = [
    {
      name: "a roster device without a stored record is not added",
      stored: [SELF],
      roster: [entry("stranger", true)],
      seen: [],
    },
    {
      name: "an offline entry for an offline device writes nothing",
      stored: [SELF, device("a")],
      roster: [entry("a", false)],
      seen: [],
    },
    {
      name: "a LAN peer the roster calls offline is written online",
      stored: [SELF, device("a")],
      roster: [entry("a", false)],
      lan: ["a"],
      seen: [{ id: "a", online: true, lastSeenAt: NOW }],
    },
    {
      name: "a LAN peer missing from the roster is written online",
      stored: [SELF, device("a")],
      roster: [],
      lan: ["a"],
      seen: [{ id: "a", online: true, lastSeenAt: NOW }],
    },
    {
      name: "recovery-required coming online becomes trusted in the same write",
      stored: [SELF, device("a", { trustState: "recovery-required" })],
      roster: [entry("a", true)],
      seen: [{ id: "a", online: true, trustState: "trusted", lastSeenAt: NOW }],
    },
    {
      name: "revoked never changes its state through presence",
      stored: [SELF, device("a", { trustState: "revoked", paired: false })],
      roster: [entry("a", true)],
      seen: [{ id: "a", online: true, trustState: "revoked" }],
    },
    {
      name: "an online device reported offline keeps its last seen time",
      stored: [SELF, device("a", { online: true })],
      roster: [entry("a", false)],
      seen: [{ id: "a", online: false, lastSeenAt: EARLIER }],
    },
    {
      name: "an online device the report does not name goes offline in the second round",
      stored: [SELF, device("a", { online: true }), device("b")],
      roster: [entry("b", true)],
      seen: [{ id: "b", online: true }],
      gone: ["a"],
    },
    {
      name: "the current device is never written",
      stored: [SELF],
      roster: [entry("self", false)],
      lan: [],
      seen: [],
    },
  ];
  it.each(cases)("$name", ({ stored, roster, lan = [], seen, gone = [] }) => {
    const plan = presencePlan(stored, roster, lan, "self", NOW);
    expect(plan.seen).toHaveLength(seen.length);
    seen.forEach((want, i) => expect(plan.seen[i]).toMatchObject(want));
    expect(plan.gone.map((d) => [d.id, d.online])).toEqual(gone.map((id) => [id, false]));
  });

  it("never writes a roster's name or platform", () => {
    const plan = presencePlan([SELF, device("a")], [entry("a", true)], [], "self", NOW);
    expect(plan.seen[0]).toMatchObject({ name: "Device a", platform: "windows" });
  });
});

describe("renaming", () => {
  it.each([
    ["a new name is trimmed", device("a"), "  Laptop ", "Laptop"],
    ["a name of spaces keeps the old one", device("a"), "   ", null],
    ["the current device is not renamed this way", SELF, "Mine", null],
    ["an unknown device is ignored", undefined, "Ghost", null],
  ] as const)("%s", (_name, stored, name, want) => {
    expect(renamed(stored, name)?.name ?? null).toBe(want);
  });
});

describe("own name", () => {
  it.each([
    ["a chosen name stays", "Work box", "HOST", "Work box"],
    ["the default name gives way to the computer's", "Tarno linux", " HOST ", "HOST"],
    ["an empty name gives way to the computer's", "  ", "HOST", "HOST"],
    ["without a computer name the platform's shows", "Tarno linux", "", "Linux PC"],
  ])("%s", (_name, stored, computer, want) => {
    expect(ownDeviceName({ name: stored }, "linux", computer)).toBe(want);
  });

  it("gives the computer's name at start only to a record with the default name", () => {
    expect(namedAtStart({ ...SELF, name: "Tarno linux" }, "linux", "HOST")?.name).toBe("HOST");
    expect(namedAtStart({ ...SELF, name: "Chosen" }, "linux", "HOST")).toBeNull();
    expect(namedAtStart({ ...SELF, name: "Tarno linux" }, "linux", " ")).toBeNull();
  });

  it.each([
    ["Tarno linux", "Linux PC"],
    ["Tarno windows", "Windows PC"],
    ["Tarno ios", "iPhone"],
    ["Tarno beos", "Tarno beos"],
    ["My Tarno linux", "My Tarno linux"],
  ])("shows %s as %s", (name, shown) => {
    expect(deviceDisplayName(name)).toBe(shown);
  });
});

describe("the list", () => {
  it("orders the current device first, then the most recently seen", () => {
    const list = orderDevices([
      device("old", { lastSeenAt: "2026-01-01T00:00:00.000Z" }),
      device("new", { lastSeenAt: "2026-06-01T00:00:00.000Z" }),
      SELF,
    ]);
    expect(list.map((d) => d.id)).toEqual(["self", "new", "old"]);
  });

  it("sums up the group without the current, revoked and unpaired devices", () => {
    const devices = [
      SELF,
      device("c"),
      device("a", { trustState: "recovery-required" }),
      device("r", { trustState: "revoked" }),
      device("u", { paired: false }),
    ];
    expect(groupSummary("k1", devices)).toEqual({ id: "k1", peerIds: ["a", "c"] });
    expect(groupSummary("k1", [SELF])).toEqual({ id: "k1", peerIds: [] });
  });
});
