// The library as the main window's slot: cards go to the window's callbacks, and a bulk change
// asked for before the clip store has opened says so instead of failing quietly.
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ClipCard } from "@tarno/core/card";
import { Feedback, FeedbackContext } from "../../feedback";
import type { LibrarySlotProps } from "../main/slots";
import LibrarySlot from "./LibrarySlot";

function card(id: string): ClipCard {
  return {
    id,
    kind: "text",
    source: "linux",
    title: `Clip ${id}`,
    preview: `text ${id}`,
    createdAt: "2026-12-17T02:00:00.000Z",
    copiedAt: "2026-12-17T02:00:00.000Z",
    relativeTime: "now",
    pinned: false,
    favorite: false,
    meta: "",
    charCount: 6,
    concealed: false,
    ephemeral: false,
    collectionIds: [],
  };
}

function mount(overrides: Partial<LibrarySlotProps> = {}) {
  const feedback = new Feedback({
    showHud: () => undefined,
    notifySyncError: async () => undefined,
    now: () => 0,
  });
  const callbacks = {
    open: vi.fn(),
    copy: vi.fn(),
    paste: vi.fn(),
    pastePlain: vi.fn(),
    copyPlain: vi.fn(),
    pin: vi.fn(async () => undefined),
    addToStack: vi.fn(async () => undefined),
    remove: vi.fn(async () => undefined),
    conceal: vi.fn(),
    drag: vi.fn(),
    showAll: vi.fn(),
    pairDevice: vi.fn(),
    newSnippet: vi.fn(),
  };
  const props: LibrarySlotProps = {
    view: { kind: "all" },
    onView: vi.fn(),
    query: "",
    onQuery: vi.fn(),
    selectedId: null,
    cards: [card("a"), card("b"), card("c")],
    hasMore: false,
    loadMore: async () => undefined,
    capturePaused: false,
    callbacks,
    draggedIds: [],
    ...overrides,
  };
  render(
    <FeedbackContext.Provider value={feedback}>
      <LibrarySlot {...props} />
    </FeedbackContext.Provider>,
  );
  return { feedback, callbacks };
}

const cardNamed = (name: string) => screen.getByRole("option", { name });

describe("library slot", () => {
  it("hands clicks, double clicks and keys to the window's callbacks", () => {
    const { callbacks } = mount();
    fireEvent.click(cardNamed("Clip b"));
    expect(callbacks.open).toHaveBeenCalledWith(expect.objectContaining({ id: "b" }));
    fireEvent.doubleClick(cardNamed("Clip c"));
    expect(callbacks.paste).toHaveBeenCalledWith(expect.objectContaining({ id: "c" }));
    fireEvent.keyDown(cardNamed("Clip a"), { key: "Enter", ctrlKey: true });
    expect(callbacks.pastePlain).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }));
    fireEvent.keyDown(cardNamed("Clip a"), { key: "Delete" });
    expect(callbacks.remove).toHaveBeenCalledWith(["a"]);
  });

  it("a click on the open card closes it through the same toggle", () => {
    const { callbacks } = mount({ selectedId: "b" });
    fireEvent.click(cardNamed("Clip b"));
    expect(callbacks.open).toHaveBeenCalledWith(expect.objectContaining({ id: "b" }));
  });

  it("a bulk pin before the clip store has opened says so and keeps the selection", async () => {
    const { feedback } = mount();
    fireEvent.keyDown(cardNamed("Clip a"), { key: "x" });
    fireEvent.keyDown(cardNamed("Clip b"), { key: "x" });
    const bar = screen.getByRole("toolbar", { name: "2 clips selected" });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Pin" }));
    });
    expect(feedback.getSnapshot().toast?.message).toBe(
      "The library is still opening. Try again in a moment.",
    );
    expect(feedback.getSnapshot().undo).toEqual([]);
    expect(bar.isConnected).toBe(true);
  });
});
