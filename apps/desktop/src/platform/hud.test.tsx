// The pages' one HUD client: every sender's refused message is logged once and never announced,
// and outside the desktop host the page's toast stands in for the display.
import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../blobs/blobStore";
import { NATIVE_ERROR_EVENT } from "../errors/invokeNative";
import { pageLogEntries } from "../errors/log";
import { pageFeedback } from "../feedback/FeedbackLayer";
import { clipOpener } from "../runtime/runtimeContext";
import { GlobalToastHost } from "../shell/toast";
import { MemoryStorage } from "../storage/memoryStorage";
import { ClipRepo } from "../store/clipRepo";
import { testEngine } from "../store/testing/engine";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { pageServices } from "../views/main/services";
import { runHudAction, showHud } from "./hud";

const refusals = (event: string) =>
  pageLogEntries()
    .filter((entry) => entry.event === event)
    .map((entry) => ({ level: entry.level, fields: entry.fields }));

function memoryRepo(): ClipRepo {
  const group = generateGroupKey();
  const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  return new ClipRepo({
    engine: testEngine(storage, memoryBlobStore(), group),
    surface: "main",
    desktop: true,
    now: () => new Date("2026-05-01T10:00:00.000Z"),
  });
}

describe("inside the desktop host, with the display refusing", () => {
  let shell: FakeShell;
  afterEach(() => shell.restore());

  // The strip's sender is in views/strip/stripWindow.test.tsx, where the strip is drawn.
  const senders: [string, () => void, string][] = [
    ["the clip store's capture report", () => memoryRepo().announceCapture("failed", 0), "error"],
    [
      "the main window's services",
      () => pageServices.showHud({ kind: "info", title: "Latest clip is concealed", timeoutMs: 1 }),
      "info",
    ],
    [
      "the main window's feedback",
      () =>
        pageFeedback().copiedInstead(
          new Error("failed", {
            cause:
              "Copied to the clipboard, but the target runs as another user. Press Ctrl+V in the target app.",
          }),
        ),
      "info",
    ],
  ];

  it.each(senders)("%s logs one refusal and announces nothing", async (_name, send, kind) => {
    shell = fakeShell({
      show_hud: () => {
        throw "show_hud refused";
      },
    });
    const announced = vi.fn();
    window.addEventListener(NATIVE_ERROR_EVENT, announced);
    const before = refusals("hud.show.refused").length;
    send();
    await vi.waitFor(() => expect(refusals("hud.show.refused").length).toBe(before + 1));
    window.removeEventListener(NATIVE_ERROR_EVENT, announced);
    expect(refusals("hud.show.refused").at(-1)).toMatchObject({ level: "warn", fields: { kind } });
    expect(shell.commands().filter((c) => c === "show_hud")).toHaveLength(1);
    expect(announced).not.toHaveBeenCalled();
  });

  it("a refused action is logged with its name; an accepted one logs nothing", async () => {
    shell = fakeShell({
      hud_action: ({ args }) => {
        if ((args as { action: string }).action === "pin") throw "no such clip";
        return null;
      },
    });
    const before = refusals("hud.action.refused").length;
    runHudAction("open", "clip-1");
    runHudAction("pin", "clip-2");
    await vi.waitFor(() => expect(refusals("hud.action.refused").length).toBe(before + 1));
    expect(refusals("hud.action.refused").at(-1)!.fields).toMatchObject({ action: "pin" });
    expect(shell.calls.map((c) => c.args)).toEqual([
      { action: "open", clipId: "clip-1" },
      { action: "pin", clipId: "clip-2" },
    ]);
  });
});

describe("outside the desktop host", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the title and detail as the page's toast for the message's time", () => {
    vi.useFakeTimers();
    render(<GlobalToastHost surface="main" />);
    act(() =>
      showHud({
        kind: "error",
        title: "Couldn’t paste that clip",
        detail: "Paste failed",
        timeoutMs: 5000,
      }),
    );
    expect(screen.getByRole("status").textContent).toBe("Couldn’t paste that clip · Paste failed");
    act(() => {
      vi.advanceTimersByTime(4999);
    });
    expect(screen.queryByRole("status")).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.queryByRole("status")).toBeNull();

    // A message without detail shows its title; one with no time (0) stays until the next.
    act(() => showHud({ kind: "saving", title: "Saving clip…", timeoutMs: 0 }));
    act(() => {
      vi.advanceTimersByTime(60_000);
    });
    expect(screen.getByRole("status").textContent).toBe("Saving clip…");
    act(() => showHud({ kind: "saved", title: "Clip saved", timeoutMs: 20_000 }));
    expect(screen.getByRole("status").textContent).toBe("Clip saved");
  });

  it("runs no action and logs nothing", () => {
    const before = pageLogEntries().length;
    runHudAction("pin", "clip-1");
    expect(pageLogEntries().length).toBe(before);
  });
});
