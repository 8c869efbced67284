// The native-call wrapper: preview answers, failures carrying the core's text, the bridge lookup.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { userMessageOf } from "./categories";
import type * as Bridge from "../bridge";
import type * as Wrapper from "./invokeNative";
import type * as FakeShellModule from "../test/fakeShell";

// Every test gets fresh modules: the wrapper remembers the host and its bridge lookup.
let wrapper: typeof Wrapper;
let bridge: typeof Bridge;
let fake: typeof FakeShellModule;
let restore: (() => void) | null = null;

beforeEach(async () => {
  vi.resetModules();
  wrapper = await import("./invokeNative");
  bridge = await import("../bridge");
  fake = await import("../test/fakeShell");
});

afterEach(() => {
  restore?.();
  restore = null;
  vi.doUnmock("../bridge");
  vi.restoreAllMocks();
});

function nativeErrors(): string[] {
  const seen: string[] = [];
  const listener = (e: Event) => seen.push((e as CustomEvent<string>).detail);
  window.addEventListener("tarno:native-error", listener);
  const previous = restore;
  restore = () => {
    window.removeEventListener("tarno:native-error", listener);
    previous?.();
  };
  return seen;
}

describe("invokeNative", () => {
  it("answers the preview value outside the desktop host without calling", async () => {
    vi.spyOn(console, "debug").mockImplementation(() => {});
    const call = vi.fn();
    bridge.setTransport({ call });
    const preview = { paused: false };
    await expect(wrapper.invokeNative("get_capture_state", { a: 1 }, preview)).resolves.toBe(
      preview,
    );
    expect(call).not.toHaveBeenCalled();
    const { pageLogEntries } = await import("./log");
    expect(pageLogEntries().at(-1)).toMatchObject({
      level: "debug",
      event: "native.preview",
      fields: { command: "get_capture_state" },
    });
  });

  it("answers the core's value inside the host", async () => {
    const shell = fake.fakeShell({ get_capture_state: () => ({ paused: true }) });
    restore = shell.restore;
    await expect(
      wrapper.invokeNative("get_capture_state", undefined, { paused: false }),
    ).resolves.toEqual({
      paused: true,
    });
    expect(shell.calls[0]!.args).toEqual({});
  });

  it("fails with the core's text as message and tells the window the command's notice", async () => {
    const shell = fake.fakeShell({
      blob_delete: () => {
        throw "Blob id is not 64 hexadecimal digits.";
      },
    });
    const seen = nativeErrors();
    const previous = restore;
    restore = () => {
      shell.restore();
      previous?.();
    };
    const failure = await wrapper.invokeNative("blob_delete", {}, null).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(wrapper.NativeError);
    const notice = 'Native command "blob_delete" failed. No changes were reported as successful.';
    expect(failure).toMatchObject({
      message: "Blob id is not 64 hexadecimal digits.",
      command: "blob_delete",
      notice,
    });
    expect(userMessageOf(failure)).toBe("Blob id is not 64 hexadecimal digits.");
    expect(seen).toEqual([notice]);
  });

  it("keeps a quiet call's failure from the window, and refuses a host-only call outside it", async () => {
    const seen = nativeErrors();
    await expect(
      wrapper.invokeNative("database_revision", {}, wrapper.NO_PREVIEW),
    ).rejects.toMatchObject({ message: bridge.NO_BRIDGE, command: "database_revision" });
    const shell = fake.fakeShell({
      database_revision: () => {
        throw "database is locked";
      },
    });
    const previous = restore;
    restore = () => {
      shell.restore();
      previous?.();
    };
    await expect(
      wrapper.invokeNative("database_revision", {}, 0, { announce: false }),
    ).rejects.toThrow("database is locked");
    expect(seen).toEqual([]);
  });

  it("listens only inside the host", async () => {
    const seen: unknown[] = [];
    const noop = wrapper.listenNative("tarno://presented", (p) => seen.push(p));
    const shell = fake.fakeShell();
    restore = shell.restore;
    shell.deliver("tarno://presented", true);
    noop();
    const stop = wrapper.listenNative<boolean>("tarno://presented", (p) => seen.push(p));
    shell.deliver("tarno://presented", false);
    stop();
    shell.deliver("tarno://presented", true);
    expect(seen).toEqual([false]);
  });

  it("builds the preview for unavailable capabilities", () => {
    expect(wrapper.unavailableCapability("Needs the desktop app.")).toEqual({
      available: false,
      status: "unavailable",
      tested: false,
      backend: "browser preview",
      detail: "Needs the desktop app.",
    });
  });
});

describe("bridge lookup", () => {
  async function withLookup(lookups: Array<() => unknown>) {
    vi.resetModules();
    const invoke = vi.fn(async () => "ok");
    vi.doMock("../bridge", async (original) => ({
      ...(await original<typeof Bridge>()),
      isDesktopHost: () => true,
      bridgeInvoker: () => {
        const next = lookups.shift()!;
        return next() === null ? null : invoke;
      },
    }));
    return { wrapper: await import("./invokeNative"), invoke };
  }

  it("retries the lookup after it failed once", async () => {
    const { wrapper: w, invoke } = await withLookup([
      () => {
        throw new Error("module failed to load");
      },
      () => invoke,
    ]);
    const failure = await w.invokeNative("quit_app", {}, null).catch((e: unknown) => e);
    expect((failure as Error).message).toBe(
      "Tarno could not initialize its native bridge. Restart the app and try again.",
    );
    expect(((failure as Error).cause as Error).message).toBe("module failed to load");
    await expect(w.invokeNative("quit_app", {}, null)).resolves.toBe("ok");
    await expect(w.invokeNative("quit_app", {}, null)).resolves.toBe("ok");
  });

  it("fails and tells the window when the host offers no invoke function", async () => {
    const { wrapper: w } = await withLookup([() => null]);
    const seen = nativeErrors();
    const message =
      'Native bridge unavailable while running "quit_app". Restart Tarno and try again.';
    await expect(w.invokeNative("quit_app", {}, null)).rejects.toThrow(message);
    expect(seen).toEqual([message]);
  });
});
