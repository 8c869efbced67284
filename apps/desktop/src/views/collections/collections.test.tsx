// The collection views driven as a user would, and the rules behind their menus.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { CollectionSummary } from "@tarno/core/records";
import {
  bulkCollectionChoices,
  cardCollectionChoices,
  chipMenuEntries,
  collectionMenuEntries,
  CollectionChip,
  CONCEAL_OPTION_DETAIL,
  createSuggestedGroup,
  DeleteCollectionDialog,
  NewCollectionDialog,
  privacyQuestion,
  suggestedGroups,
  suggestedGroupsMenuLabel,
} from ".";

const summary = (id: string, name: string, extra: Partial<CollectionSummary> = {}) => ({
  id,
  name,
  icon: "\u{1F5C2}",
  color: "#0d9488",
  order: 0,
  localOnly: false,
  count: 0,
  ...extra,
});

describe("new collection dialog", () => {
  it("stays disabled for a blank name and creates with the trimmed name on Enter", async () => {
    const onCreate = vi.fn(async () => "id");
    const onClose = vi.fn();
    render(<NewCollectionDialog onCreate={onCreate} onClose={onClose} />);
    const field = screen.getByPlaceholderText("Collection name");
    expect(document.activeElement).toBe(field);
    expect(
      screen.getByText("New collection", { selector: ".collection-dialog-name" }),
    ).toBeTruthy();
    const create = screen.getByRole("button", { name: "Create collection" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onCreate).not.toHaveBeenCalled();
    expect(screen.getAllByRole("radio")).toHaveLength(24);
    fireEvent.click(screen.getByRole("radio", { name: "\u2B50" }));
    fireEvent.click(screen.getByRole("radio", { name: "#e11d48" }));
    fireEvent.change(field, { target: { value: "  Work " } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(onCreate).toHaveBeenCalledWith("Work", "\u2B50", "#e11d48");
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [new Error("Storage is full."), "Storage is full."],
    ["no message", "Couldn’t create that collection"],
  ])("a failure (%s) is shown and the dialog stays", async (failure, text) => {
    const onClose = vi.fn();
    render(<NewCollectionDialog onCreate={() => Promise.reject(failure)} onClose={onClose} />);
    fireEvent.change(screen.getByPlaceholderText("Collection name"), { target: { value: "A" } });
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Create collection" })),
    );
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("collection chip", () => {
  it.each([
    ["Enter", "  Office ", ["Office"]],
    ["Enter", "   ", []],
    ["Escape", "Office", []],
    ["blur", "Home", ["Home"]],
  ])("renaming in place ends with %s on %j", (how, typed, renamed) => {
    const onRename = vi.fn();
    render(
      <CollectionChip
        collection={summary("a", "Work")}
        active={false}
        onToggleView={() => {}}
        onRename={onRename}
        onAction={() => {}}
      />,
    );
    fireEvent.doubleClick(screen.getByRole("button", { name: /Work/ }));
    const field = screen.getByRole("textbox", { name: "Rename Work" }) as HTMLInputElement;
    expect(field.value).toBe("Work");
    fireEvent.change(field, { target: { value: typed } });
    if (how === "blur") fireEvent.blur(field);
    else fireEvent.keyDown(field, { key: how });
    expect(onRename.mock.calls.map((call) => call[0])).toEqual(renamed);
  });

  it("offers its menu by local-only state and tells why in its tooltip", () => {
    const labels = (localOnly: boolean) =>
      chipMenuEntries({ localOnly }, () => {}).map((e) => ("label" in e ? e.label : "—"));
    expect(labels(false)).toEqual([
      "Rename",
      "Change icon & color…",
      "Duplicate",
      "Keep on this device only…",
      "—",
      "Delete",
    ]);
    expect(labels(true)[3]).toBe("Allow syncing again");
    const onAction = vi.fn();
    render(
      <CollectionChip
        collection={summary("a", "Mine", { localOnly: true })}
        active
        onToggleView={() => {}}
        onRename={() => {}}
        onAction={onAction}
      />,
    );
    const chip = screen.getByRole("button", { name: /Mine/ });
    expect(chip.title).toBe("Mine (kept on this device only)");
    fireEvent.contextMenu(chip);
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(onAction).toHaveBeenCalledWith("delete");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("add to collection", () => {
  const all = [summary("a", "Work"), summary("b", "Home"), summary("c", "Later")];

  it("ticks a card's collections and says when there are none", () => {
    expect(
      cardCollectionChoices(all, { collectionIds: ["b"] }).map((c) => [c.checked, c.member]),
    ).toEqual([
      [false, true],
      [true, false],
      [false, true],
    ]);
    expect(collectionMenuEntries([], () => {})).toEqual([
      { label: "No collections yet", disabled: true },
    ]);
  });

  it("the bulk list ticks full membership and offers the rest to partly filed ones", () => {
    const selected = [{ collectionIds: ["a", "b"] }, { collectionIds: ["a"] }];
    expect(bulkCollectionChoices(all, selected)).toEqual([
      { id: "a", label: "Work", checked: true, member: false },
      { id: "b", label: "Home (add remaining clips)", checked: false, member: true },
      { id: "c", label: "Later", checked: false, member: true },
    ]);
  });
});

describe("suggested groups", () => {
  it("groups labels two or more clips share that no collection is named after", async () => {
    const groups = suggestedGroups(
      [
        { id: "1", labels: ["Invoices", "Travel"] },
        { id: "2", labels: ["invoices", "Travel", "Travel"] },
        { id: "3", labels: ["Travel", "Recipes"] },
        { id: "4", labels: ["Invoices"] },
      ],
      ["INVOICES "],
    );
    expect(groups).toEqual([{ label: "Travel", clipIds: ["1", "2", "3"] }]);
    expect(suggestedGroupsMenuLabel(groups)).toBe("Suggested groups · 1");
    expect(suggestedGroupsMenuLabel([])).toBeNull();
    const store = {
      createCollection: vi.fn(async () => "new"),
      setClipCollection: vi.fn(async (id: string) => {
        if (id === "2") throw new Error("gone");
      }),
    };
    await createSuggestedGroup(store, groups[0]!);
    expect(store.createCollection).toHaveBeenCalledWith("Travel");
    expect(store.setClipCollection.mock.calls.map((c) => c[0])).toEqual(["1", "2", "3"]);
  });
});

describe("confirmations", () => {
  it("the conceal question promises what the library does: concealed clips stay in sync", () => {
    expect(privacyQuestion("conceal", 1).paragraphs[1]).toBe(
      "Concealed clips stay in sync, and your other devices conceal them too.",
    );
    expect(CONCEAL_OPTION_DETAIL).toBe("Mask it here and on your other devices");
    expect(privacyQuestion("conceal", 3)).toMatchObject({
      title: "Conceal 3 clips?",
      confirmLabel: "Conceal 3 clips",
    });
    expect(privacyQuestion("reveal", 1).paragraphs).toHaveLength(3);
    expect(privacyQuestion("keep-local", 1).title).toBe("Keep 1 clip on this device?");
  });

  it("a failed delete shows the fallback sentence and keeps the dialog", async () => {
    const onClose = vi.fn();
    render(
      <DeleteCollectionDialog
        name="Work"
        count={3}
        onConfirm={() => Promise.reject(null)}
        onClose={onClose}
      />,
    );
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Delete collection" })),
    );
    expect(screen.getByRole("alert").textContent).toBe("Couldn’t delete that collection");
    expect(onClose).not.toHaveBeenCalled();
  });
});
