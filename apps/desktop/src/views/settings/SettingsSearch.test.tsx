// The settings search driven as a user would: what it lists, its keys, and the row it marks.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETTINGS_INDEX } from "@tarno/core";
import { SettingsSearch } from "./SettingsSearch";

const TABS = [...new Set(SETTINGS_INDEX.map((row) => row.tab))];
const field = () => screen.getByRole("combobox", { name: "Search settings" });
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const key = (name: string) => fireEvent.keyDown(field(), { key: name });
const options = () => screen.queryAllByRole("option");
const active = () =>
  options()
    .find((option) => option.getAttribute("aria-selected") === "true")
    ?.querySelector(".settings-search-label")?.textContent;

let opened: string[];
beforeEach(() => {
  opened = [];
  vi.useFakeTimers({ toFake: ["requestAnimationFrame"] });
  render(<SettingsSearch tabs={TABS} platform="linux" onTab={(tab) => opened.push(tab)} />);
});
afterEach(() => vi.useRealTimers());

describe("settings search", () => {
  it.each([
    ["", false, null],
    ["   ", false, null],
    ["zzqx", false, "No setting matches “zzqx”"],
    ["  zzqx ", false, "No setting matches “zzqx”"],
    ["wifi", true, null],
  ])("%j: a list %s, a line %j", (query, listed, line) => {
    type(query);
    expect(screen.queryByRole("listbox", { name: "Matching settings" }) !== null).toBe(listed);
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(line);
  });

  it("lists at most seven, each with its tab", () => {
    type("a");
    expect(options()).toHaveLength(7);
    type("wifi");
    expect(options().map((option) => option.textContent)).toEqual(["Local networkSync"]);
  });

  it("moves the highlight within the list and starts again at the top for a new query", () => {
    type("sea");
    const count = options().length;
    expect(active()).toBe(options()[0]!.querySelector(".settings-search-label")!.textContent);
    for (let i = 0; i < count + 2; i++) key("ArrowDown");
    expect(active()).toBe(
      options()[count - 1]!.querySelector(".settings-search-label")!.textContent,
    );
    for (let i = 0; i < count + 2; i++) key("ArrowUp");
    key("ArrowDown");
    type("sear");
    expect(options()[0]!.getAttribute("aria-selected")).toBe("true");
  });

  it("opens the chosen row's tab, empties the field and marks the row on the next frame", () => {
    const row = document.body.appendChild(document.createElement("div"));
    row.dataset.settingLabel = "Local network";
    row.scrollIntoView = vi.fn();
    type("wifi");
    key("Enter");
    expect(opened).toEqual(["Sync"]);
    expect(field()).toHaveProperty("value", "");
    expect(row.classList.contains("settings-row-found")).toBe(false);
    act(() => {
      vi.advanceTimersToNextFrame();
    });
    expect(row.scrollIntoView).toHaveBeenCalledWith({ block: "center" });
    expect(row.classList.contains("settings-row-found")).toBe(true);
    // The next search takes the mark away.
    type("t");
    expect(row.classList.contains("settings-row-found")).toBe(false);
    row.remove();
  });

  it("clears with Escape or the clear button, and a row missing from the tab is left be", () => {
    type("alert position");
    fireEvent.mouseDown(options()[0]!);
    expect(opened).toEqual(["Appearance"]);
    act(() => {
      vi.advanceTimersToNextFrame();
    });
    expect(document.querySelector(".settings-row-found")).toBeNull();
    type("theme");
    key("Escape");
    expect(field()).toHaveProperty("value", "");
    type("theme");
    fireEvent.click(screen.getByRole("button", { name: "Clear settings search" }));
    expect(field()).toHaveProperty("value", "");
    expect(screen.queryByRole("button", { name: "Clear settings search" })).toBeNull();
  });
});
