// The command palette driven as a user would: filtering, the library search's timing, keys and
// focus; and the list the main window builds for it.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  buildPaletteCommands,
  CommandPalette,
  libraryResultCommands,
  type PaletteClip,
  type PaletteCommand,
  type PaletteInputs,
} from ".";

const clip = (id: string, title: string, extra: Partial<PaletteClip> = {}): PaletteClip => ({
  id,
  title,
  kind: "text",
  preview: `${title} preview`,
  concealed: false,
  ...extra,
});

const ran: string[] = [];
const command = (
  id: string,
  label: string,
  extra: Partial<PaletteCommand> = {},
): PaletteCommand => ({
  id,
  label,
  run: () => ran.push(id),
  ...extra,
});

const COMMANDS = [
  command("settings", "Open settings"),
  command("search", "Search clips", { hint: "Library" }),
  command("collection-1", "Open Work", { hint: "Collection", group: "Collections" }),
  command("type-link", "Open Links", { hint: "Type", group: "Types" }),
  command("clip-a", "Invoice", { hint: "Clip", group: "Clips", literal: true }),
  command("clip-b", "Settlement notes", { hint: "Clip", group: "Clips", literal: true }),
];

const input = () => screen.getByRole("combobox", { name: "Filter commands" });
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
const key = (name: string) => fireEvent.keyDown(input(), { key: name });
const optionLabels = () =>
  screen.queryAllByRole("option").map((o) => o.querySelector(".palette-option-label")!.textContent);
const activeLabel = () =>
  screen
    .getAllByRole("option")
    .find((o) => o.getAttribute("aria-selected") === "true")
    ?.querySelector(".palette-option-label")?.textContent;

beforeEach(() => {
  ran.length = 0;
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("filtering and rows", () => {
  it("lists everything with group headings, then ranks by the command score", () => {
    render(<CommandPalette commands={COMMANDS} onClose={() => {}} />);
    expect(document.activeElement).toBe(input());
    const list = screen.getByRole("listbox", { name: "Commands" });
    expect([...list.children].map((row) => row.textContent)).toEqual([
      "Open settings",
      "Search clipsLibrary",
      "Collections",
      "Open WorkCollection",
      "Types",
      "Open LinksType",
      "Clips",
      "InvoiceClip",
      "Settlement notesClip",
    ]);
    type("set");
    expect(optionLabels()).toEqual(["Settlement notes", "Open settings"]);
    expect(list.querySelector(".palette-heading")).toBeNull();
  });

  it('the literal "Invoice" is not found by "ivc"; the empty list says so and Enter does nothing', () => {
    const onClose = vi.fn();
    render(<CommandPalette commands={COMMANDS} onClose={onClose} />);
    type("ivc");
    expect(optionLabels()).toEqual([]);
    expect(screen.getByText("No matching commands")).toBeTruthy();
    key("Enter");
    expect(onClose).not.toHaveBeenCalled();
    expect(ran).toEqual([]);
    type("invo");
    expect(optionLabels()).toEqual(["Invoice"]);
  });

  it("arrows stop at the ends, Home and End jump, typing goes back to the first, Enter closes then runs", () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push("close"));
    const commands = COMMANDS.map((c) => ({ ...c, run: () => order.push(c.id) }));
    render(<CommandPalette commands={commands} onClose={onClose} />);
    expect(activeLabel()).toBe("Open settings");
    key("ArrowUp");
    expect(activeLabel()).toBe("Open settings");
    key("ArrowDown");
    expect(activeLabel()).toBe("Search clips");
    key("End");
    expect(activeLabel()).toBe("Settlement notes");
    key("ArrowDown");
    expect(activeLabel()).toBe("Settlement notes");
    key("Home");
    expect(activeLabel()).toBe("Open settings");
    key("ArrowDown");
    type("open");
    // Shorter labels score a little higher.
    expect(optionLabels()).toEqual(["Open Work", "Open Links", "Open settings"]);
    expect(activeLabel()).toBe("Open Work");
    key("ArrowDown");
    expect(input().getAttribute("aria-activedescendant")).toBe(
      screen.getAllByRole("option")[1]!.id,
    );
    key("Enter");
    expect(order).toEqual(["close", "type-link"]);
  });

  it("the mouse makes an option active and a click runs it; Escape and the backdrop close", () => {
    const onClose = vi.fn();
    render(<CommandPalette commands={COMMANDS} onClose={onClose} />);
    const links = screen.getAllByRole("option")[3]!;
    fireEvent.mouseMove(links);
    expect(activeLabel()).toBe("Open Links");
    fireEvent.click(links);
    expect(ran).toEqual(["type-link"]);
    fireEvent.mouseDown(screen.getByRole("dialog", { name: "Command palette" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    key("Escape");
    fireEvent.mouseDown(document.querySelector(".palette-backdrop")!);
    fireEvent.click(screen.getByRole("button", { name: "Close command palette" }));
    expect(onClose).toHaveBeenCalledTimes(4);
  });

  it("gives the focus back to what had it", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const { unmount } = render(<CommandPalette commands={COMMANDS} onClose={() => {}} />);
    expect(document.activeElement).toBe(input());
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe("library search", () => {
  const found = (ids: string[]) => ids.map((id) => command(`clip-${id}`, `Found ${id}`));

  it("1 character never searches; 2 search 140 ms after the last change", async () => {
    const onSearch = vi.fn(async (q: string) => found([q]));
    render(<CommandPalette commands={COMMANDS} onSearch={onSearch} onClose={() => {}} />);
    type("o");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(onSearch).not.toHaveBeenCalled();
    expect(screen.queryByRole("status")).toBeNull();
    type("op");
    expect(screen.getByRole("status").textContent).toBe("Searching your library…");
    await act(async () => vi.advanceTimersByTime(100));
    type("ope");
    await act(async () => vi.advanceTimersByTime(139));
    expect(onSearch).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(onSearch.mock.calls).toEqual([["ope"]]);
    expect(screen.queryByRole("status")).toBeNull();
    const list = screen.getByRole("listbox");
    expect(within(list).getByText("Found in your library")).toBeTruthy();
    expect(optionLabels().at(-1)).toBe("Found ope");
    type("o");
    expect(optionLabels()).not.toContain("Found ope");
  });

  it("a hit already listed shows once, in the command part", async () => {
    const onSearch = vi.fn(async () => [
      command("clip-a", "Invoice", { detail: "from the library" }),
      command("clip-z", "Invoice copy"),
    ]);
    render(<CommandPalette commands={COMMANDS} onSearch={onSearch} onClose={() => {}} />);
    type("invoice");
    await act(async () => vi.advanceTimersByTime(140));
    expect(optionLabels()).toEqual(["Invoice", "Invoice copy"]);
    expect(screen.queryByText("from the library")).toBeNull();
  });

  it("an answer for an older query is dropped, and a failure gives no results", async () => {
    let release: (v: PaletteCommand[]) => void = () => {};
    const onSearch = vi
      .fn<(q: string) => Promise<PaletteCommand[]>>()
      .mockImplementationOnce(() => new Promise((resolve) => (release = resolve)))
      .mockImplementationOnce(async () => {
        throw new Error("offline");
      });
    render(<CommandPalette commands={COMMANDS} onSearch={onSearch} onClose={() => {}} />);
    type("wor");
    await act(async () => vi.advanceTimersByTime(140));
    type("work");
    await act(async () => release(found(["old"])));
    expect(optionLabels()).not.toContain("Found old");
    expect(screen.getByRole("status")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(140));
    expect(onSearch.mock.calls.map((c) => c[0])).toEqual(["wor", "work"]);
    expect(screen.queryByRole("status")).toBeNull();
    expect(optionLabels()).toEqual(["Open Work"]);
  });
});

describe("the main window's list", () => {
  const inputs = (extra: Partial<PaletteInputs> = {}): PaletteInputs => ({
    platform: "linux",
    capturePaused: false,
    stackLength: 1,
    trashCount: 0,
    collections: [{ id: "w", name: "Work" }],
    smartCollections: [
      { id: "recent", label: "Recently pasted", description: "Pasted in the last 7 days" },
      { id: "big", label: "Big" },
      { id: "hidden", label: "Hidden one" },
    ],
    hiddenSmartCollections: ["hidden"],
    clips: [
      clip("1", "Alpha", { labels: ["work", "urgent"] }),
      clip("2", "Greeting", {
        kind: "template",
        snippet: { folder: "Mail", abbreviation: ";hi", aliases: ["hello", ""] },
        labels: ["work"],
      }),
      clip("3", "Gamma", { labels: ["bills"] }),
    ],
    runCommand: (id) => ran.push(`command:${id}`),
    openCollection: (id) => ran.push(`collection:${id}`),
    openSmartCollection: (id) => ran.push(`smart:${id}`),
    openType: (key) => ran.push(`type:${key}`),
    openLabel: (label) => ran.push(`label:${label}`),
    openClip: (id) => ran.push(`clip:${id}`),
    ...extra,
  });

  it("lists the commands, collections, smart collections, types, labels and clips in order", () => {
    const list = buildPaletteCommands(inputs());
    const rows = list.map((c) => [c.id, c.label, c.hint ?? null, c.keys ?? null, c.group ?? null]);
    expect(rows.slice(0, 10)).toEqual([
      ["help", "Keyboard shortcuts", "Cheatsheet", "?", null],
      ["settings", "Open settings", null, "Ctrl+,", null],
      ["search", "Search clips", "Library", "Ctrl+F", null],
      ["paste-stack", "Open paste stack", "1 clip", "Ctrl+Shift+S", null],
      ["trash", "Open trash", "Empty", "Ctrl+Shift+T", null],
      ["new-clip", "New clip", "Create", "Ctrl+N", null],
      ["toggle-capture", "Pause capture", "Running", "Ctrl+Shift+P", null],
      ["send-files", "Send files to a device", "Nearby devices", null, null],
      ["pair-device", "Pair a device", "Sync", null, null],
      ["setup-ai", "Set up on-device AI", "Models", null, null],
    ]);
    expect(rows.slice(10, 13)).toEqual([
      ["collection-w", "Open Work", "Collection", null, "Collections"],
      [
        "smart-recent",
        "Open Recently pasted",
        "Pasted in the last 7 days",
        null,
        "Smart collections",
      ],
      ["smart-big", "Open Big", "Smart collection", null, "Smart collections"],
    ]);
    expect(list.filter((c) => c.group === "Types").map((c) => c.id)).toEqual([
      "type-link",
      "type-text",
      "type-code",
      "type-email",
      "type-phone",
      "type-address",
      "type-color",
      "type-image",
      "type-file",
      "type-secret",
    ]);
    expect(rows.filter((r) => r[4] === "Labels")).toEqual([
      ["label-work", "Open work", "Label · 2 clips", null, "Labels"],
      ["label-bills", "Open bills", "Label · 1 clip", null, "Labels"],
      ["label-urgent", "Open urgent", "Label · 1 clip", null, "Labels"],
    ]);
    expect(
      list.filter((c) => c.group === "Clips").map((c) => [c.label, c.hint, c.literal]),
    ).toEqual([
      ["Alpha", "Clip", true],
      ["Greeting", "Snippet · Mail · ;hi · hello", true],
      ["Gamma", "Clip", true],
    ]);
    list.find((c) => c.id === "search")!.run();
    list.find((c) => c.id === "label-bills")!.run();
    list.find((c) => c.id === "clip-2")!.run();
    expect(ran).toEqual(["command:search", "label:bills", "clip:2"]);
  });

  it("follows capture, the stack, the trash and the overrides, and keeps 100 clips", () => {
    const clips = Array.from({ length: 150 }, (_, i) => clip(String(i), `Clip ${i}`));
    const list = buildPaletteCommands(
      inputs({
        capturePaused: true,
        stackLength: 3,
        trashCount: 4,
        clips,
        overrides: { search: "", settings: "CmdOrCtrl+J" },
      }),
    );
    const byId = (id: string) => list.find((c) => c.id === id)!;
    expect([byId("toggle-capture").label, byId("toggle-capture").hint]).toEqual([
      "Resume capture",
      "Paused",
    ]);
    expect(byId("paste-stack").hint).toBe("3 clips");
    expect(byId("trash").hint).toBe("4 deleted");
    expect(byId("search").keys).toBeUndefined();
    expect(byId("settings").keys).toBe("Ctrl+J");
    expect(list.filter((c) => c.group === "Clips").length).toBe(100);
  });

  it("gives library hits the most telling second line", () => {
    const hits = libraryResultCommands(
      [
        clip("1", "Invoice March", {
          matchEvidence: ["Matched the words you typed", "Text in the image"],
        }),
        clip("2", "Invoice April", { matchEvidence: ["Matched the words you typed"] }),
        clip("3", "Receipt"),
        clip("4", "Bank", { concealed: true }),
        clip("5", "Empty", { preview: "" }),
        clip("6", "Snippet", { kind: "template" }),
      ],
      "invoice",
      (id) => ran.push(id),
    );
    expect(hits.map((h) => [h.id, h.hint, h.detail ?? null])).toEqual([
      ["clip-1", "Clip", "Text in the image"],
      ["clip-2", "Clip", null],
      ["clip-3", "Clip", "Receipt preview"],
      ["clip-4", "Clip", null],
      ["clip-5", "Clip", null],
      ["clip-6", "Snippet", "Snippet preview"],
    ]);
  });
});
