// The update row's detail text and button for each state.
import { describe, expect, it } from "vitest";
import { updateRowView } from "./UpdateRow";

describe("the update row", () => {
  it("words each state", () => {
    const base = { currentVersion: "0.1.0" };
    const cases = [
      [
        { status: "available", version: "9.9.9", progress: 0 },
        "Version 9.9.9 is available",
        "Open download page",
      ],
      [
        { status: "failed", error: "The update information could not be verified." },
        "The update information could not be verified.",
        "Try again",
      ],
      [{ status: "checking" }, "Checking for updates…", "Checking…"],
      [{ status: "upToDate" }, "No new updates. Tarno 0.1.0 is current", "Check now"],
      [{ status: "idle" }, "Installed version 0.1.0", "Check now"],
    ] as const;
    for (const [state, detail, button] of cases) {
      const view = updateRowView({ ...base, ...state });
      expect([view.detail, view.button], state.status).toEqual([detail, button]);
    }
    expect(updateRowView({ ...base, status: "checking" }).action).toBeNull();
  });
});
