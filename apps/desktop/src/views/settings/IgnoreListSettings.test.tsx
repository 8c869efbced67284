// The ignore list block, driven as a user would, over a real clip store in memory.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useSyncExternalStore } from "react";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../../blobs/blobStore";
import { MemoryStorage } from "../../storage/memoryStorage";
import { ClipRepo } from "../../store/clipRepo";
import { IgnoreListSettings } from "./IgnoreListSettings";
import { testEngine } from "../../store/testing/engine";

async function startedRepo(): Promise<ClipRepo> {
  const group = generateGroupKey();
  const repo = new ClipRepo({
    engine: testEngine(new MemoryStorage({ groupKey: () => group }), memoryBlobStore(), group),
    surface: "main",
    desktop: false,
  });
  await repo.start();
  return repo;
}

function Block({
  repo,
  loadApps,
}: {
  repo: ClipRepo;
  loadApps: () => Promise<never[] | { name: string; identifier: string }[]>;
}) {
  const settings = useSyncExternalStore(
    (listener) => repo.subscribeSettings(listener),
    () => repo.getSettingsSnapshot(),
  );
  return (
    <IgnoreListSettings
      rules={settings.ignoreRules}
      onAdd={(rule) => repo.addIgnoreRule(rule)}
      onToggle={(id) => repo.toggleIgnoreRule(id)}
      onRemove={(id) => repo.removeIgnoreRule(id)}
      loadApps={loadApps}
    />
  );
}

const apps = [
  { name: "Slack", identifier: "slack" },
  { name: "", identifier: "nameless.bin" },
];

describe("the ignore list block", () => {
  it("says known password managers are blocked when the list is empty", async () => {
    render(<Block repo={await startedRepo()} loadApps={async () => apps} />);
    expect(screen.getByText("Ignore list")).toBeTruthy();
    expect(
      screen.getByText(
        "No custom rules. Known password managers are always blocked, even with an empty list.",
      ),
    ).toBeTruthy();
  });

  it("adds an app chosen from the installed ones with its action, then toggles and removes it", async () => {
    const repo = await startedRepo();
    const loadApps = vi.fn(async () => apps);
    render(<Block repo={repo} loadApps={loadApps} />);
    fireEvent.click(screen.getByText("Add rule"));
    const combo = screen.getByRole("combobox", { name: "Choose an installed app" });
    expect(combo.getAttribute("placeholder")).toBe("Finding installed apps…");
    await act(async () => undefined);
    expect(combo.getAttribute("placeholder")).toBe("Search installed apps…");
    expect(
      screen.getByText("Choose an app and Tarno will use its exact system identifier."),
    ).toBeTruthy();
    fireEvent.change(combo, { target: { value: "zzz" } });
    expect(screen.getByText("No installed app matches “zzz”.")).toBeTruthy();
    fireEvent.change(combo, { target: { value: "SLA" } });
    fireEvent.click(within(screen.getByRole("listbox")).getByRole("option"));
    fireEvent.change(screen.getByLabelText("Ignore rule action"), { target: { value: "expire" } });
    await act(async () => {
      fireEvent.click(screen.getByText("Add"));
    });
    expect(repo.ignoreRules()).toEqual([
      expect.objectContaining({
        kind: "app",
        match: "slack",
        label: "Slack",
        action: "expire",
        expireMinutes: 60,
        enabled: true,
      }),
    ]);
    expect(screen.queryByLabelText("Ignore rule type")).toBeNull();
    expect(screen.getByText("app · slack · expire")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("switch", { name: "Disable Slack ignore rule" }));
    });
    expect(screen.getByRole("switch", { name: "Enable Slack ignore rule" })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByTitle("Remove rule"));
    });
    expect(repo.ignoreRules()).toEqual([]);
    expect(loadApps).toHaveBeenCalledTimes(1);
  });

  it("keeps the form open with one message for a refused pattern, and clears it on edit", async () => {
    const repo = await startedRepo();
    render(<Block repo={repo} loadApps={async () => apps} />);
    fireEvent.click(screen.getByText("Add rule"));
    fireEvent.change(screen.getByLabelText("Ignore rule type"), { target: { value: "pattern" } });
    expect(screen.getByText("Regular expression matched against the clip's text.")).toBeTruthy();
    const add = screen.getByText("Add") as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Match"), { target: { value: "(a)+" } });
    await act(async () => {
      fireEvent.click(add);
    });
    expect(screen.getByRole("alert").textContent).toBe(
      "That pattern is invalid or can take too long. Lookarounds, backreferences, and repeated groups are disabled.",
    );
    fireEvent.change(screen.getByLabelText("Match"), { target: { value: " ^\\d{6}$ " } });
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByText("Add"));
    });
    expect(repo.ignoreRules()).toEqual([
      expect.objectContaining({
        kind: "pattern",
        match: "^\\d{6}$",
        label: "^\\d{6}$",
        action: "ignore",
      }),
    ]);
  });

  it("offers hand entry for apps and says when installed apps could not be loaded", async () => {
    render(
      <Block repo={await startedRepo()} loadApps={async () => Promise.reject(new Error("x"))} />,
    );
    fireEvent.click(screen.getByText("Add rule"));
    await act(async () => undefined);
    fireEvent.focus(screen.getByRole("combobox", { name: "Choose an installed app" }));
    expect(screen.getByText("Installed apps couldn’t be loaded.")).toBeTruthy();
    fireEvent.click(screen.getByText("Enter identifier manually"));
    expect(screen.getByLabelText("Match").getAttribute("placeholder")).toBe(
      "com.1password.1password",
    );
    expect(screen.getByPlaceholderText("Label (optional)")).toBeTruthy();
    expect(screen.getByText("Choose installed app")).toBeTruthy();
  });
});
