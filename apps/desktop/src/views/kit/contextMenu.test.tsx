// The context menu: where it lands, how the keys move through it, its submenus, and what closes
// it and gives the focus back.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { placeMenu, placeSubmenu, useContextMenu, type MenuEntry } from "./contextMenu";

const view = { width: 800, height: 600 };

afterEach(() => vi.restoreAllMocks());

describe("menu placement", () => {
  it.each([
    ["fits where it opened", { x: 100, y: 100 }, false, { left: 100, top: 100 }],
    ["opens upwards near the bottom", { x: 100, y: 500 }, false, { left: 100, top: 200 }],
    ["opens leftwards near the right", { x: 700, y: 100 }, false, { left: 500, top: 100 }],
    ["above: ends at the point", { x: 100, y: 500 }, true, { left: 100, top: 200 }],
    ["above: opens downwards without room", { x: 100, y: 100 }, true, { left: 100, top: 100 }],
  ])("%s", (_name, at, above, placed) => {
    expect(placeMenu(at, { width: 200, height: 300 }, view, above)).toEqual(placed);
  });

  it.each([
    ["pushed inside when neither way fits", { height: 500 }, { left: 100, top: 92 }],
    ["scrolls when taller than the window", { height: 700 }, { left: 100, top: 8, maxHeight: 584 }],
  ])("%s", (_name, { height }, placed) => {
    expect(placeMenu({ x: 100, y: 300 }, { width: 200, height }, view)).toEqual(placed);
  });

  it("opens a submenu on the left when a narrow menu would pass the right edge", () => {
    const size = { width: 150, height: 100 };
    expect(placeSubmenu({ left: 300, right: 500, top: 50 }, size, view)).toEqual({
      left: 500,
      top: 50,
    });
    expect(placeSubmenu({ left: 400, right: 600, top: 550 }, size, view)).toEqual({
      left: 250,
      top: 492,
    });
  });
});

function Harness({ entries, above }: { entries: MenuEntry[]; above?: boolean }) {
  const menu = useContextMenu();
  return (
    <div>
      <button type="button" onClick={(event) => menu.open(event, entries, { label: "Card" })}>
        Actions
      </button>
      <button type="button" onClick={() => menu.openAt({ x: 10, y: 590 }, entries, { above })}>
        At
      </button>
      <output>{menu.isOpen ? "open" : "closed"}</output>
      {menu.menu}
    </div>
  );
}

function sized(width: number, height: number) {
  Object.assign(window, { innerWidth: 800, innerHeight: 600 });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    if (this.getAttribute("role") === "menu") {
      return { left: 0, top: 0, right: width, bottom: height, width, height } as DOMRect;
    }
    return { left: 40, top: 570, right: 120, bottom: 590, width: 80, height: 20 } as DOMRect;
  });
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(height);
}

const focusedLabel = () => document.activeElement?.textContent;

describe("the context menu", () => {
  const chosen = vi.fn();
  const entries: MenuEntry[] = [
    { label: "Copy", icon: "copy", onSelect: () => chosen("copy") },
    { label: "Pinned", checked: true, onSelect: () => chosen("pin") },
    { label: "Off", disabled: true, onSelect: () => chosen("off") },
    { kind: "separator" },
    {
      kind: "submenu",
      label: "Move to",
      items: [
        { label: "Work", onSelect: () => chosen("work") },
        { label: "Home", onSelect: () => chosen("home") },
      ],
    },
    { label: "Delete", danger: true, onSelect: () => chosen("delete") },
  ];

  it("opens from the keyboard above the bottom margin, never below the window", () => {
    sized(210, 200);
    render(<Harness entries={entries} />);
    fireEvent.click(screen.getByText("Actions"), { detail: 0 });
    const menu = screen.getByRole("menu", { name: "Card" });
    expect(menu.style.left).toBe("40px");
    expect(menu.style.top).toBe("392px");
    expect(focusedLabel()).toBe("Copy");
  });

  it("sits on a point with its bottom edge for above", () => {
    sized(210, 200);
    render(<Harness entries={entries} above />);
    fireEvent.click(screen.getByText("At"));
    expect(screen.getByRole("menu").style.top).toBe("390px");
  });

  it("moves through enabled items with wrap, Home and End, and runs a chosen one", () => {
    render(<Harness entries={entries} />);
    const trigger = screen.getByText("Actions");
    trigger.focus();
    fireEvent.click(trigger, { detail: 1, clientX: 5, clientY: 5 });
    const menu = screen.getByRole("menu");
    const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });
    key("ArrowUp");
    expect(focusedLabel()).toBe("Delete");
    key("ArrowDown");
    expect(focusedLabel()).toBe("Copy");
    key("ArrowDown");
    key("ArrowDown");
    expect(focusedLabel()).toBe("Move to");
    key("Home");
    expect(focusedLabel()).toBe("Copy");
    key("End");
    expect(focusedLabel()).toBe("Delete");
    expect(menu.querySelector("[data-danger]")?.textContent).toBe("Delete");
    expect(
      screen.getByRole("menuitemcheckbox", { name: "Pinned" }).querySelector("svg"),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Off" }));
    expect(chosen).not.toHaveBeenCalled();
    key("Enter");
    expect(chosen).toHaveBeenCalledWith("delete");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(trigger);
    chosen.mockClear();
  });

  it("opens a submenu with ArrowRight or hover and closes it over a plain item", () => {
    render(<Harness entries={entries} />);
    fireEvent.click(screen.getByText("Actions"), { detail: 1 });
    const row = screen.getByRole("menuitem", { name: "Move to" });
    row.focus();
    fireEvent.keyDown(row, { key: "ArrowRight" });
    expect(screen.getByRole("menu", { name: "Move to" })).toBeTruthy();
    expect(focusedLabel()).toBe("Work");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focusedLabel()).toBe("Home");
    fireEvent.mouseEnter(screen.getByRole("menuitem", { name: "Copy" }));
    expect(screen.queryByRole("menu", { name: "Move to" })).toBeNull();
    fireEvent.mouseEnter(row);
    fireEvent.click(screen.getByRole("menuitem", { name: "Work" }));
    expect(chosen).toHaveBeenCalledWith("work");
    expect(screen.queryByRole("menu")).toBeNull();
    chosen.mockClear();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
    ["a press outside", () => fireEvent.pointerDown(document.body)],
    ["a right press outside", () => fireEvent.contextMenu(document.body)],
    ["a scroll", () => fireEvent.scroll(window)],
    ["a resize", () => fireEvent(window, new Event("resize"))],
  ])("closes on %s and gives the focus back", async (_name, closeIt) => {
    render(<Harness entries={entries} />);
    const trigger = screen.getByText("Actions");
    trigger.focus();
    fireEvent.click(trigger, { detail: 1 });
    expect(focusedLabel()).toBe("Copy");
    // Scrolls are heard from the frame after the opening on.
    await act(() => new Promise<number>((done) => requestAnimationFrame(done)));
    act(() => {
      closeIt();
    });
    expect(screen.getByRole("status").textContent).toBe("closed");
    expect(document.activeElement).toBe(trigger);
  });

  it("stays open for a scroll made before it opened, reported in its first frame", () => {
    render(<Harness entries={entries} />);
    fireEvent.click(screen.getByText("Actions"), { detail: 1 });
    fireEvent.scroll(window);
    expect(screen.getByRole("status").textContent).toBe("open");
  });

  it("opens nothing for an empty list", () => {
    render(<Harness entries={[]} />);
    fireEvent.click(screen.getByText("Actions"), { detail: 1 });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
