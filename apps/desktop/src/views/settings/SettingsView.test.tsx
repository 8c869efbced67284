// The settings view's shell: the tab list in its groups, a tab filled through its slot, a tab
// still waiting, and the rows other areas hand to General and Support.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { createStandInStore, installClipStore } from "../../store/clipStore";
import { SettingsView } from "./SettingsView";
import { provideSettingsRow, provideSettingsTab } from "./slots";

function View({ first }: { first: string }) {
  const [tab, setTab] = useState(first);
  return (
    <SettingsView tab={tab} onTab={setTab} checkForUpdatesToken={0} onOpenSetup={() => undefined} />
  );
}

describe("settings view", () => {
  installClipStore(createStandInStore());

  it("lists the tabs in their groups and says what a waiting tab waits for", () => {
    render(<View first="General" />);
    const nav = screen.getByRole("navigation", { name: "Settings sections" });
    expect(
      within(nav)
        .getAllByRole("group")
        .map((group) => [
          group.getAttribute("aria-label"),
          within(group)
            .getAllByRole("button")
            .map((b) => b.textContent),
        ]),
    ).toEqual([
      [null, ["General"]],
      ["Clipboard", ["Capture", "Paste strip", "Shortcuts", "History & storage", "Trash"]],
      ["Sync & backup", ["Devices", "Sync", "File transfers", "Backup"]],
      ["Privacy", ["Privacy & security", "On-device AI"]],
      ["Integrations", ["MCP"]],
      ["App", ["Appearance", "Support"]],
    ]);
    fireEvent.click(within(nav).getByRole("button", { name: "Backup" }));
    const panel = screen.getByRole("region", { name: "Backup" });
    expect(within(panel).getByRole("status").textContent).toBe(
      "This part of Settings is not available in this build yet.Backups and recovery keys arrive with backup and restore.",
    );
    expect(panel.querySelector(".settings-tab-description")?.textContent).toBe(
      "Encrypted copies of your history, as files or in the cloud.",
    );
  });

  it("draws a tab and the update and log rows once their areas provide them", () => {
    render(<View first="MCP" />);
    expect(
      screen.getByText("This part of Settings is not available in this build yet."),
    ).toBeTruthy();
    act(() => {
      provideSettingsTab("MCP", () => <p>agents tab</p>);
      provideSettingsRow("updates", ({ checkForUpdatesToken }) => (
        <p>update row {checkForUpdatesToken}</p>
      ));
      provideSettingsRow("logs", () => <p>log row</p>);
    });
    expect(screen.getByText("agents tab")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(screen.getByText("update row 0")).toBeTruthy();
    expect(screen.getByText(/You can also check from the Tarno icon in the panel\./)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Support" }));
    expect(screen.getByText("log row")).toBeTruthy();
    expect(screen.queryByText(/Discord/)).toBeNull();
    expect(screen.getByRole("button", { name: "Join the community" })).toBeTruthy();
  });

  it("names each row a group and describes its switch with the line under it", () => {
    render(<View first="General" />);
    const row = screen.getByRole("group", { name: "Low power mode" });
    const detail =
      "Pause background AI work when the battery is low. Copying, pasting and sync never pause.";
    const described = (el: HTMLElement) =>
      document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent;
    expect(described(row)).toBe(detail);
    expect(described(within(row).getByRole("switch", { name: "Low power mode" }))).toBe(detail);
  });
});
