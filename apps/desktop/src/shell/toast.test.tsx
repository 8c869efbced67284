// The global toast host: one toast at a time, its timers, its place and the heads-up fallback.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { GlobalToastHost, showToast, showTopToast } from "./toast";

let shell: FakeShell | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  act(() => {
    vi.runAllTimers();
  });
  vi.useRealTimers();
  shell?.restore();
  shell = null;
});

const toast = () => screen.queryByRole("status");
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

describe("GlobalToastHost", () => {
  it("shows a toast at the bottom for 2.6 seconds", () => {
    render(<GlobalToastHost surface="main" />);
    act(() => {
      showToast("Copied");
    });
    expect(toast()?.textContent).toBe("Copied");
    expect(toast()).toHaveProperty("className", "global-toast");
    expect(toast()?.getAttribute("aria-live")).toBe("polite");
    expect(toast()?.style.bottom).toBe("22px");
    expect(toast()?.style.zIndex).toBe("2000");
    advance(2599);
    expect(toast()).not.toBeNull();
    advance(1);
    expect(toast()).toBeNull();
  });

  it("replaces a toast, and the first one's timer leaves the second alone", () => {
    render(<GlobalToastHost surface="strip" />);
    act(() => {
      showToast("First");
    });
    advance(2000);
    act(() => {
      showTopToast("Second", 3000);
    });
    expect(screen.getAllByRole("status")).toHaveLength(1);
    expect(toast()?.textContent).toBe("Second");
    expect(toast()?.style.top).toBe("54px");
    advance(2999);
    expect(toast()?.textContent).toBe("Second");
    advance(1);
    expect(toast()).toBeNull();
  });

  it.each([
    [
      { title: "Clip saved", detail: "From Firefox", timeoutMs: 4000 },
      "Clip saved · From Firefox",
      4000,
    ],
    [{ title: "Paste failed" }, "Paste failed", 10000],
  ])("shows the heads-up fallback %j in the main window", (payload, text, lasts) => {
    shell = fakeShell();
    render(<GlobalToastHost surface="main" />);
    act(() => {
      shell!.deliver("tarno://hud-fallback", payload);
    });
    expect(toast()?.textContent).toBe(text);
    expect(toast()?.style.top).toBe("54px");
    advance(lasts - 1);
    expect(toast()).not.toBeNull();
    advance(1);
    expect(toast()).toBeNull();
  });

  it("leaves the heads-up fallback to the main window", () => {
    shell = fakeShell({}, { platform: "linux", label: "strip" });
    render(<GlobalToastHost surface="strip" />);
    act(() => {
      shell!.deliver("tarno://hud-fallback", { title: "Clip saved" });
    });
    expect(toast()).toBeNull();
  });
});
