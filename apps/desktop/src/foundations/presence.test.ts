// Presence tracking against a fake shell, including the race between an answer and an event.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Presence from "./presence";
import type * as FakeShellModule from "../test/fakeShell";

let presence: typeof Presence;
let fake: typeof FakeShellModule;
let restore: () => void = () => {};

beforeEach(async () => {
  vi.resetModules();
  presence = await import("./presence");
  fake = await import("../test/fakeShell");
  delete document.documentElement.dataset.presented;
});

afterEach(() => restore());

const flush = () => new Promise((r) => setTimeout(r, 0));

function shellAnswering(answers: Array<() => unknown>) {
  const shell = fake.fakeShell({ window_presented: () => answers.shift()?.() ?? false });
  restore = shell.restore;
  return shell;
}

describe("presence", () => {
  it("stays presented and asks nothing outside the desktop host", () => {
    presence.startPresenceTracking();
    expect(presence.isPresented()).toBe(true);
    expect(document.documentElement.dataset.presented).toBeUndefined();
  });

  it("starts hidden, then believes the core's answer and mirrors it on the root", async () => {
    const shell = shellAnswering([() => true]);
    const changes: boolean[] = [];
    presence.onPresenceChange((p) => changes.push(p));
    presence.startPresenceTracking();
    expect(document.documentElement.dataset.presented).toBe("false");
    await flush();
    expect(presence.isPresented()).toBe(true);
    expect(document.documentElement.dataset.presented).toBe("true");
    expect(changes).toEqual([false, true]);
    expect(shell.commands()).toEqual(["window_presented"]);
  });

  it("ignores a true answer when a presence event arrived while asking", async () => {
    let answer!: (value: boolean) => void;
    const shell = shellAnswering([() => new Promise<boolean>((r) => (answer = r))]);
    presence.startPresenceTracking();
    await flush();
    shell.deliver("tarno://presented", false);
    answer(true);
    await flush();
    expect(presence.isPresented()).toBe(false);
  });

  it("asks again on activity only while hidden and with no question open", async () => {
    let answer!: (value: boolean) => void;
    const shell = shellAnswering([() => false, () => new Promise<boolean>((r) => (answer = r))]);
    presence.startPresenceTracking();
    await flush();
    window.dispatchEvent(new Event("pointermove"));
    window.dispatchEvent(new Event("keydown"));
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(shell.commands()).toEqual(["window_presented", "window_presented"]);
    answer(true);
    await flush();
    expect(presence.isPresented()).toBe(true);
    window.dispatchEvent(new Event("pointerdown"));
    await flush();
    expect(shell.commands()).toHaveLength(2);
  });

  it("follows the core's events and stops reporting to a listener that left", async () => {
    const shell = shellAnswering([() => true]);
    const seen: boolean[] = [];
    const stop = presence.onPresenceChange((p) => seen.push(p));
    presence.startPresenceTracking();
    await flush();
    shell.deliver("tarno://presented", false);
    stop();
    shell.deliver("tarno://presented", true);
    expect(seen).toEqual([false, true, false]);
    expect(presence.isPresented()).toBe(true);
  });

  it("counts as presented and warns when it cannot listen", async () => {
    vi.doMock("../errors/invokeNative", async (original) => ({
      ...(await original<object>()),
      listenNative: () => {
        throw new Error("bridge gone");
      },
    }));
    vi.resetModules();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const isolated: typeof Presence = await import("./presence");
    const shell = (await import("../test/fakeShell")).fakeShell();
    restore = () => {
      shell.restore();
      vi.doUnmock("../errors/invokeNative");
      warn.mockRestore();
    };
    isolated.startPresenceTracking();
    expect(isolated.isPresented()).toBe(true);
    expect(warn).toHaveBeenCalledWith("[tarno] presence.listen.failed", expect.anything());
  });
});
