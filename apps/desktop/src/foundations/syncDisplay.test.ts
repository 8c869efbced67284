// The sync states as shown: which engine states have one, and their labels and colours.
import { describe, expect, it } from "vitest";
import { syncDisplay, syncDisplayState } from "./syncDisplay";

describe("sync display", () => {
  it.each([
    ["synced", "synced", "Connected", "var(--synced)"],
    ["no-peers", "no-peers", "Pending · no paired device online", "var(--text-faint)"],
    ["paused", "paused", "Paused", "var(--warn)"],
    ["device-unpaired", "removed", "Removed", "var(--warn)"],
    ["error", "error", "Sync error", "var(--danger)"],
  ])("engine state %s shows as %s, %s", (engine, state, short, color) => {
    const shown = syncDisplayState(engine);
    expect(shown).toBe(state);
    expect(syncDisplay(shown!)).toMatchObject({ short, color });
  });

  it.each([["removed"], ["local"], ["toString"], [""], [null]])(
    "engine state %s has no display state",
    (engine) => expect(syncDisplayState(engine)).toBeNull(),
  );

  it("local reads short and long", () => {
    expect(syncDisplay("local")).toMatchObject({
      short: "Local",
      long: "Local · this device only",
    });
  });
});
