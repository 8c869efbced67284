// The power gate's observations and the page's own idle callbacks (WebKitGTK has none).
import { afterEach, describe, expect, it, vi } from "vitest";
import { PowerGate, pageIdleCallback, type PowerEnvironment } from "./powerGate";

afterEach(() => vi.useRealTimers());

function machine(fields: Partial<PowerEnvironment> = {}) {
  let clock = 0;
  const powerState = vi.fn(async () => ({ hasBattery: true, batteryPercent: 50, charging: false }));
  const env: PowerEnvironment = {
    desktop: () => true,
    powerState,
    thermalState: async () => "unknown",
    now: () => clock,
    ...fields,
  };
  return { env, powerState, gate: new PowerGate(env), advance: (ms: number) => void (clock += ms) };
}

describe("PowerGate", () => {
  it("asks the core at most every 15 s while it answers, and again after a failure", async () => {
    const { powerState, gate, advance } = machine();
    await gate.cachedPowerState();
    advance(14_999);
    await gate.cachedPowerState();
    expect(powerState).toHaveBeenCalledTimes(1);
    advance(1);
    powerState.mockRejectedValueOnce(new Error("no"));
    expect(await gate.cachedPowerState()).toBeNull();
    await gate.cachedPowerState();
    expect(powerState).toHaveBeenCalledTimes(3);
  });

  it.each([
    [{ type: "wifi" }, true, "wifi"],
    [{ type: "ethernet" }, true, "ethernet"],
    [{ type: "cellular" }, true, "cellular"],
    [{ type: "wifi", saveData: true }, true, "cellular"],
    [null, false, "none"],
    [null, true, "unknown"],
  ])("network %j online %s reads as %s", async (connection, online, network) => {
    const { gate } = machine({ connection: () => connection, online: () => online });
    expect((await gate.observe(false)).network).toBe(network);
  });

  it("prefers the web view's battery and asks the core only without it", async () => {
    const { env, powerState, gate } = machine({
      battery: async () => ({ level: 0.19, charging: true }),
    });
    expect(await gate.observe(true)).toMatchObject({
      batteryPercent: 19,
      charging: true,
      idle: true,
    });
    expect(powerState).not.toHaveBeenCalled();
    expect(await new PowerGate({ ...env, desktop: () => false }).cachedPowerState()).toBeNull();
  });
});

describe("pageIdleCallback without the web view's idle callbacks", () => {
  it("runs idle after 2 s without input, and not idle at its timeout while input goes on", async () => {
    vi.useFakeTimers();
    const ran: [string, boolean][] = [];
    pageIdleCallback((idle) => ran.push(["quiet", idle]), 30_000);
    window.dispatchEvent(new KeyboardEvent("keydown"));
    await vi.advanceTimersByTimeAsync(1_999);
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ran).toEqual([["quiet", true]]);
    pageIdleCallback((idle) => ran.push(["deadline", idle]), 5_000);
    for (let t = 0; t < 5_000; t += 1_000) {
      window.dispatchEvent(new KeyboardEvent("keydown"));
      await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(ran).toEqual([
      ["quiet", true],
      ["deadline", false],
    ]);
  });
});

describe("pageIdleCallback with the web view's idle callbacks", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [false, true],
    [true, false],
  ])("a callback whose deadline timed out (%s) runs idle: %s", (didTimeout, idle) => {
    vi.stubGlobal("requestIdleCallback", (run: IdleRequestCallback) =>
      run({ didTimeout, timeRemaining: () => 0 }),
    );
    const ran: boolean[] = [];
    pageIdleCallback((flag) => ran.push(flag), 30_000);
    expect(ran).toEqual([idle]);
  });
});
