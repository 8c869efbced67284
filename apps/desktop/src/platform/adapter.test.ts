// The platform adapter in a plain browser and inside the host.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { NATIVE_ERROR_EVENT } from "../errors/invokeNative";
import { deepLinks, platform } from "./adapter";

describe("outside the desktop host", () => {
  it("answers preview values without failing", async () => {
    expect(await platform.clipboard.getPasteStackProgress()).toEqual({
      remaining: 0,
      total: 0,
      active: false,
      paused: false,
      currentIndex: 0,
      targetChanged: false,
    });
    expect(await platform.hotkey.registerSummon("CmdOrCtrl+Alt+V")).toBe("CmdOrCtrl+Alt+V");
    expect(await platform.capture.setPaused(true, 15)).toMatchObject({
      paused: true,
      pausedForMinutes: 15,
      pausedReason: "timer",
    });
    expect(await platform.capture.setPaused(true)).toMatchObject({ pausedReason: "manual" });
    expect(await platform.capture.reportOutcome("gedit", "rule")).toMatchObject({
      currentSourceApp: "gedit",
      ignoredReason: "rule",
      lastCaptureAt: null,
    });
    expect((await platform.capture.reportOutcome("gedit")).lastCaptureAt).toEqual(
      expect.any(String),
    );
    expect(await platform.platform.installedApps()).toHaveLength(3);
    expect(await platform.autostart.setEnabled(false)).toBe(false);
    expect(await platform.notifications.syncError()).toBe(false);
  });
});

describe("inside the desktop host", () => {
  let shell: FakeShell;
  afterEach(() => shell.restore());

  it("calls the command with camelCase arguments and rejects with the core's text", async () => {
    shell = fakeShell({
      report_capture_outcome: () => ({ paused: false }),
      installed_apps: () => {
        throw "Listing applications failed";
      },
    });
    await platform.capture.reportOutcome("gedit", null);
    expect(shell.calls.at(-1)).toMatchObject({
      command: "report_capture_outcome",
      args: { sourceApp: "gedit", ignoredReason: null },
    });
    const announced = vi.fn();
    window.addEventListener(NATIVE_ERROR_EVENT, announced);
    const failure = await platform.platform.installedApps().catch((error: Error) => error);
    window.removeEventListener(NATIVE_ERROR_EVENT, announced);
    expect(failure).toMatchObject({
      message: "Listing applications failed",
      notice: 'Native command "installed_apps" failed. No changes were reported as successful.',
    });
    expect(announced).toHaveBeenCalledTimes(1);
  });

  it("delivers nothing to a progress listener removed at once", () => {
    shell = fakeShell();
    const handler = vi.fn();
    platform.capture.onProgress(handler)();
    shell.deliver("tarno://capture-progress", { phase: "saved", queued: 1 });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("the deep-link facility and the activation queues", () => {
  let shell: FakeShell;
  afterEach(() => shell.restore());

  it("reads the start's links, hears later ones and drains both queues", async () => {
    shell = fakeShell({
      __deep_link_get_current: () => ["tarno://search?q=a"],
      take_pending_activations: () => ["tarno://settings"],
      take_pending_explorer_requests: () => [{ id: 3, kind: "error", payload: "x" }],
    });
    expect(await deepLinks.getCurrent()).toEqual(["tarno://search?q=a"]);
    expect(await platform.platform.takePendingActivations()).toEqual(["tarno://settings"]);
    expect(await platform.platform.takePendingExplorerRequests()).toEqual([
      { id: 3, kind: "error", payload: "x" },
    ]);
    const links = vi.fn();
    const pending = vi.fn();
    const stop = deepLinks.onOpenUrl(links);
    const stopPending = platform.platform.onExplorerPending(pending);
    shell.deliver("deep-link://new-url", ["tarno://pairing", 5]);
    shell.deliver("deep-link://new-url", "not a list");
    shell.deliver("explorer://pending", null);
    stop();
    stopPending();
    shell.deliver("deep-link://new-url", ["tarno://late"]);
    expect(links.mock.calls).toEqual([[["tarno://pairing"]]]);
    expect(pending).toHaveBeenCalledTimes(1);
  });
});
