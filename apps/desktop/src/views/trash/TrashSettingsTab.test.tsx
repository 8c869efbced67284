// The Trash tab over the page's real clip store (in memory): it lists what the store moved to
// Trash, and restoring or deleting for good goes through the store and updates the list.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryWorld } from "../../capture/testing/worlds";
import type { CaptureWorld } from "../../capture/testing/captureSuite";
import { clipOpener } from "../../runtime/runtimeContext";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo } from "../../store/clipRepo";
import { createStandInStore, installClipStore } from "../../store/clipStore";
import { pageStoreOver } from "../../store/pageStore";
import { TrashSettingsTab } from "./TrashSettingsTab";
import { testEngine } from "../../store/testing/engine";

describe("Trash tab over the clip store", () => {
  let world: CaptureWorld;
  let repo: ClipRepo;
  const toasts: string[] = [];

  beforeEach(async () => {
    const group = generateGroupKey();
    world = await memoryWorld({ groupKey: () => group, decryptClip: clipOpener([group]) });
    repo = new ClipRepo({
      engine: testEngine(world.storage, world.blobStore, group),
      surface: "main",
      desktop: false,
      emit: async () => undefined,
    });
    const store = pageStoreOver(repo);
    installClipStore(store);
    await store.start();
    await world.storage.upsertClips(
      ["Alpha note", "Beta note", "Gamma note"].map((text, i) =>
        makeClip(group, `0190e000-0000-7000-8000-00000000000${i}`, { text, title: text }),
      ),
    );
    await repo.refresh();
    toasts.length = 0;
  });

  afterEach(() => {
    repo.close();
    world.close();
    installClipStore(createStandInStore());
  });

  it("shows what was trashed, restores one and deletes the rest for good", async () => {
    render(<TrashSettingsTab toast={(message) => void toasts.push(message)} />);
    expect(screen.getByText("Trash is empty")).toBeTruthy();
    await act(async () => {
      await repo.remove(repo.items.map((card) => card.id));
    });
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Beta note" }));
    fireEvent.click(screen.getByRole("button", { name: "Restore 1" }));
    await waitFor(() => expect(toasts).toEqual(["Restored to your library"]));
    expect(repo.items.map((card) => card.title)).toEqual(["Beta note"]);
    expect(screen.getAllByRole("listitem")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Empty trash" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    await waitFor(() => expect(screen.getByText("Trash is empty")).toBeTruthy());
    expect(await world.storage.listClips({ includeDeleted: true })).toHaveLength(1);
  });
});
