// The update module: the daily stamp, the verified check's states, the Linux download page, and
// what the tray is sent.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import {
  checkForDesktopUpdate,
  checkForDesktopUpdateOnceDaily,
  downloadDesktopUpdate,
  getDesktopUpdateState,
  LAST_CHECK_KEY,
  NOT_IN_APP,
  NOTHING_TO_DOWNLOAD,
} from "./updateCheck";

// As the core's updater answers it: versions already normalised.
const offer = { currentVersion: "0.6.0", version: "1.2.3", page: "https://tarno.app/download" };

describe("outside the desktop app", () => {
  it("skips the daily check and fails a manual one", async () => {
    expect(await checkForDesktopUpdateOnceDaily()).toMatchObject({ status: "idle" });
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBeNull();
    expect(await checkForDesktopUpdate()).toMatchObject({ status: "failed", error: NOT_IN_APP });
  });
});

describe("inside the desktop app", () => {
  let shell: FakeShell;
  beforeEach(() => {
    localStorage.clear();
    shell = fakeShell({
      __updater_has_feed: () => true,
      __updater_check: () => offer,
      set_tray_update_state: () => null,
      __opener_open_url: () => null,
    });
  });
  afterEach(() => {
    shell.restore();
    vi.useRealTimers();
  });

  it("checks daily when the stamp is a day old, not a minute less", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 18, 10, 0));
    localStorage.setItem(LAST_CHECK_KEY, String(new Date(2026, 11, 17, 10, 1).getTime()));
    expect(await checkForDesktopUpdateOnceDaily()).toMatchObject({ status: "idle" });
    expect(shell.commands()).not.toContain("__updater_check");
    localStorage.setItem(LAST_CHECK_KEY, String(new Date(2026, 11, 17, 10, 0).getTime()));
    expect(await checkForDesktopUpdateOnceDaily()).toMatchObject({
      status: "available",
      version: "1.2.3",
    });
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(Date.now()));
  });

  it("removes the stamp of a failed daily check and takes nothing from an unverified feed", async () => {
    shell.handlers.__updater_check = () => {
      throw "The update information could not be verified.";
    };
    expect(await checkForDesktopUpdateOnceDaily()).toEqual({
      status: "failed",
      currentVersion: "0.1.0",
      error: "The update information could not be verified.",
    });
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBeNull();
    expect(await downloadDesktopUpdate()).toMatchObject({
      status: "failed",
      error: NOTHING_TO_DOWNLOAD,
    });
    expect(shell.commands()).not.toContain("__opener_open_url");
  });

  it("skips the daily check of a build without a feed", async () => {
    shell.handlers.__updater_has_feed = () => false;
    expect(await checkForDesktopUpdateOnceDaily()).toMatchObject({ status: "idle" });
    expect(shell.commands()).not.toContain("__updater_check");
  });

  it("opens the verified page and stays available", async () => {
    const states: string[] = [];
    await checkForDesktopUpdate(undefined, (state) => states.push(state.status));
    expect(states).toEqual(["checking", "available"]);
    expect(await downloadDesktopUpdate()).toEqual({
      status: "available",
      currentVersion: "0.6.0",
      version: "1.2.3",
      progress: 0,
    });
    expect(shell.calls.find((c) => c.command === "__opener_open_url")?.args).toEqual({
      url: "https://tarno.app/download",
    });
    expect(getDesktopUpdateState().status).toBe("available");
    const sent = shell.calls.filter((c) => c.command === "set_tray_update_state");
    expect(sent.at(-1)?.args).toEqual({ update: getDesktopUpdateState() });
  });

  it("is up to date when the updater offers nothing", async () => {
    shell.handlers.__updater_check = () => null;
    expect(await checkForDesktopUpdate()).toEqual({ status: "upToDate", currentVersion: "0.1.0" });
  });
});
