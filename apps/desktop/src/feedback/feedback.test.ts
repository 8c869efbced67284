import { describe, expect, it, vi } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import { Feedback, type FeedbackDeps } from "./feedback";
import { copiedInsteadHud, displayedSync, nextSyncNotice, syncIndicator } from "./notices";
import { MERGED_NOTE } from "./undo";

function harness(start = 0) {
  let now = start;
  const hud: unknown[] = [];
  const notes: string[] = [];
  const deps: FeedbackDeps = {
    showHud: (message) => void hud.push(message),
    notifySyncError: async (_title, body) => void notes.push(body),
    now: () => now,
  };
  const feedback = new Feedback(deps);
  return {
    feedback,
    hud,
    notes,
    advance: (ms: number) => void (now += ms),
    toast: () => feedback.getSnapshot().toast?.message ?? null,
    labels: () => feedback.getSnapshot().undo.map((entry) => entry.label),
  };
}

const card = (over: Partial<ClipCard> = {}) =>
  ({ id: "c1", title: "Invoice", preview: "invoice text", concealed: false, ...over }) as ClipCard;

describe("undo entries", () => {
  it("five deletions fold the two oldest, whose undo runs newest first; a sixth folds again", async () => {
    const { feedback, labels } = harness();
    const reverted: number[] = [];
    for (let n = 1; n <= 5; n++) {
      feedback.pushUndo({
        changed: 1,
        label: `Deleted ${n}`,
        revert: async () => void reverted.push(n),
      });
    }
    expect(labels()).toEqual(["2 earlier actions", "Deleted 3", "Deleted 4", "Deleted 5"]);
    const merged = feedback.getSnapshot().undo[0]!;
    expect(merged.note).toBeUndefined();
    await feedback.undo(merged.key);
    expect(reverted).toEqual([2, 1]);
    expect(labels()).toEqual(["Deleted 3", "Deleted 4", "Deleted 5"]);

    feedback.pushUndo({ changed: 1, label: "Deleted 6", revert: async () => {} });
    feedback.pushUndo({ changed: 1, label: "Deleted 7", revert: async () => {} });
    expect(labels()).toEqual(["2 earlier actions", "Deleted 5", "Deleted 6", "Deleted 7"]);
    feedback.pushUndo({ changed: 1, label: "Deleted 8" });
    // The merged entry counts as one entry when it is merged again.
    expect(labels()).toEqual(["2 earlier actions", "Deleted 6", "Deleted 7", "Deleted 8"]);
  });

  it("a merge with an entry that cannot be undone says so, and one with none has no undo", () => {
    const { feedback } = harness();
    const push = (label: string, revert?: () => Promise<void>) =>
      feedback.pushUndo({ changed: 1, label, ...(revert ? { revert } : {}) });
    push("a", async () => {});
    push("b");
    push("c");
    push("d");
    push("e");
    expect(feedback.getSnapshot().undo[0]).toMatchObject({
      label: "2 earlier actions",
      note: MERGED_NOTE,
    });
    expect(feedback.getSnapshot().undo[0]!.revert).toBeDefined();
    // Merged again with entries that cannot be undone, the first undo still survives.
    push("f");
    expect(feedback.getSnapshot().undo[0]!.revert).toBeDefined();
    const none = harness();
    for (const label of ["p", "q", "r", "s", "t"]) none.feedback.pushUndo({ changed: 1, label });
    const again = none.feedback.getSnapshot().undo[0]!;
    expect(again).toMatchObject({ label: "2 earlier actions", note: MERGED_NOTE });
    expect(again.revert).toBeUndefined();
  });

  it("a change of nothing without a note adds no entry; with a note it does", () => {
    const { feedback, labels } = harness();
    feedback.pushUndo({ changed: 0, label: "Deleted 0 clips" });
    expect(labels()).toEqual([]);
    feedback.pushUndo({ changed: 0, label: "Not concealed", note: "Some clips were skipped." });
    expect(labels()).toEqual(["Not concealed"]);
  });

  it("Ctrl+Z takes back the newest entry with an undo, passing over one without", async () => {
    const { feedback, labels } = harness();
    expect(feedback.undoLatest()).toBe(false);
    const reverted: string[] = [];
    feedback.pushUndo({
      changed: 1,
      label: "Deleted",
      revert: async () => void reverted.push("d"),
    });
    feedback.pushUndo({ changed: 1, label: "Pinned", revert: async () => void reverted.push("p") });
    feedback.pushUndo({ changed: 1, label: "Concealed" });
    expect(feedback.undoLatest()).toBe(true);
    expect(feedback.undoLatest()).toBe(true);
    await vi.waitFor(() => expect(reverted).toEqual(["p", "d"]));
    expect(labels()).toEqual(["Concealed"]);
    expect(feedback.undoLatest()).toBe(false);
  });

  it("a failing undo removes the entry and says why", async () => {
    const { feedback, labels, toast } = harness();
    feedback.pushUndo({
      changed: 1,
      label: "Deleted",
      revert: () => Promise.reject(new Error("x", { cause: "The database is locked" })),
    });
    await feedback.undo(feedback.getSnapshot().undo[0]!.key);
    expect(labels()).toEqual([]);
    expect(toast()).toBe("The database is locked");
  });
});

describe("native-error notice", () => {
  it.each([
    [3000, 1],
    [5000, 2],
  ])("the same text %i ms later shows %i toast(s)", (gap, shown) => {
    const { feedback, advance } = harness(1_000_000);
    const seen = [feedback.nativeError("Storage failed")];
    advance(gap);
    seen.push(feedback.nativeError("Storage failed"));
    expect(seen.filter(Boolean)).toHaveLength(shown);
    expect(feedback.getSnapshot().nativeErrorSeen).toBe(true);
  });

  it("a different text shows at once; an empty one reads as the default sentence", () => {
    const { feedback, toast } = harness();
    expect(feedback.nativeError("one")).toBe(true);
    expect(feedback.nativeError("two")).toBe(true);
    expect(feedback.nativeError("")).toBe(true);
    expect(toast()).toBe("A native operation failed.");
  });
});

describe("outcomes", () => {
  const copied =
    "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.";

  it.each([
    ["success", async () => null, "Copied", "Copied"],
    ["false answer", async () => false, "Copied", null],
    [
      "failure with a cause",
      async () => Promise.reject(new Error("x", { cause: "No room" })),
      "Copied",
      "No room",
    ],
    ["failure without message", async () => Promise.reject({}), "Copied", "Could not copy"],
    ["paste failure without message", async () => Promise.reject({}), "Pasted", "Could not paste"],
  ])("%s", async (_name, action, success, expected) => {
    const { feedback, toast } = harness();
    await feedback.showOutcome(action, success);
    expect(toast()).toBe(expected);
  });

  it("a paste that could only copy goes to the heads-up display, not a toast", async () => {
    const { feedback, toast, hud } = harness();
    await feedback.showOutcome(() => Promise.reject(copied), "Pasted");
    expect(toast()).toBeNull();
    expect(hud).toEqual([
      {
        kind: "info",
        title: "Copied. Press Ctrl+V to paste",
        detail: "Automatic paste is unavailable.",
        icon: "check",
        timeoutMs: 4000,
      },
    ]);
  });

  it("a save says Queued while sync is offline or paused, even when quiet", async () => {
    const { feedback, toast } = harness();
    await feedback.showSaved(async () => {}, true);
    expect(toast()).toBeNull();
    await feedback.showSaved(async () => {});
    expect(toast()).toBe("Saved");
    feedback.syncStatusChanged("offline", 2);
    await feedback.showSaved(async () => {}, true);
    expect(toast()).toBe("Queued");
    await feedback.showSaved(() => Promise.reject({}));
    expect(toast()).toBe("Could not save");
  });
});

describe("link questions", () => {
  it("confirming closes the question before acting; a failure says the default", async () => {
    const { feedback, toast } = harness();
    const order: string[] = [];
    feedback.askLink({ kind: "capture", paused: true });
    await feedback.confirmLink({
      pastePlain: vi.fn(),
      copy: vi.fn(),
      setCapturePaused: async (paused) => {
        order.push(`link open: ${feedback.getSnapshot().link !== null}`, `paused ${paused}`);
        throw {};
      },
    });
    expect(order).toEqual(["link open: false", "paused true"]);
    expect(toast()).toBe("Capture change failed");
  });

  it("a confirmed paste that could only copy goes to the heads-up display", async () => {
    const { feedback, toast, hud } = harness();
    feedback.askLink({ kind: "paste", clip: card() });
    await feedback.confirmLink({
      pastePlain: () =>
        Promise.reject(
          "Copied to the clipboard, but macOS blocked the keystroke. Press ⌘V in the target app.",
        ),
      copy: vi.fn(),
      setCapturePaused: vi.fn(),
    });
    expect(toast()).toBeNull();
    expect(hud).toMatchObject([
      { title: "Copied. Press ⌘V to paste", detail: "macOS blocked the keystroke." },
    ]);
  });

  it("the conceal question flips the state and offers an undo", async () => {
    const { feedback, labels } = harness();
    feedback.askConceal(card({ concealed: true }));
    const set = vi.fn(async () => ({
      changed: 1,
      label: "Stopped concealing 1 clip",
      revert: async () => {},
    }));
    await feedback.confirmConceal(set);
    expect(set).toHaveBeenCalledWith(expect.objectContaining({ id: "c1" }), false);
    expect(labels()).toEqual(["Stopped concealing 1 clip"]);
    expect(feedback.getSnapshot().conceal).toBeNull();
  });
});

describe("sync", () => {
  it("error, syncing, error notifies twice; staying in error once; one device never", () => {
    const { feedback, notes } = harness();
    for (const status of ["error", "error", "syncing", "error", "device-unpaired"]) {
      feedback.syncStatusChanged(status, 2);
    }
    expect(notes).toEqual([
      "Tarno could not sync your latest changes.",
      "Tarno could not sync your latest changes.",
      "This device was unpaired. Open settings to pair it again.",
    ]);
    const alone = harness();
    alone.feedback.syncStatusChanged("error", 1);
    expect(alone.notes).toEqual([]);
    expect(nextSyncNotice(null, "synced")).toEqual({ memory: null, body: null });
  });

  it.each([
    [null, 1, "Local · this device only", "var(--text-faint)"],
    ["synced", 1, "Local · this device only", "var(--text-faint)"],
    ["synced", 2, "Sync connected", "var(--synced)"],
    ["device-unpaired", 3, "Removed from sync · pair again", "var(--warn)"],
    ["error", 2, "Sync error", "var(--danger)"],
    ["offline", 2, "Offline · saving locally", "var(--warn)"],
  ])("status %s with %i devices reads %s", (status, devices, label, color) => {
    const shown = syncIndicator(displayedSync(status, devices));
    expect(shown).toMatchObject({ label, color });
  });

  it("other failures are not copied-instead notices", () => {
    expect(copiedInsteadHud("Paste failed")).toBeNull();
  });
});
