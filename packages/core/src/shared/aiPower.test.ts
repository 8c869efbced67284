import { describe, expect, it } from "vitest";
import { classifyAiFailure, evaluatePowerPolicy, type PowerObservation } from "./aiPower";

const seen = (fields: Partial<PowerObservation> = {}): PowerObservation => ({
  network: "unknown",
  thermal: "unknown",
  ...fields,
});

describe("evaluatePowerPolicy", () => {
  it.each([
    ["Wi-Fi only, network unknown", { aiOnlyOnWifi: true }, seen(), true],
    ["Wi-Fi only, cellular", { aiOnlyOnWifi: true }, seen({ network: "cellular" }), false],
    ["Wi-Fi only, ethernet", { aiOnlyOnWifi: true }, seen({ network: "ethernet" }), true],
    ["battery 19 % of 20", {}, seen({ batteryPercent: 19, charging: false }), false],
    ["battery 19 %, charging", {}, seen({ batteryPercent: 19, charging: true }), true],
    ["battery 20 % of 20", {}, seen({ batteryPercent: 20, charging: false }), true],
    ["battery unknown", {}, seen(), true],
    ["minimum 0", { aiMinimumBatteryPercent: 0 }, seen({ batteryPercent: 1 }), true],
    ["charging only, on battery", { aiOnlyWhileCharging: true }, seen({ charging: false }), false],
    ["idle only, busy", { aiOnlyWhileIdle: true }, seen({ idle: false }), false],
    ["thermal serious", {}, seen({ thermal: "serious" }), false],
    [
      "thermal critical, pause off",
      { aiPauseOnThermalPressure: false },
      seen({ thermal: "critical" }),
      true,
    ],
  ] as const)("%s: allowed %s", (_name, settings, observation, allowed) => {
    expect(evaluatePowerPolicy(settings, observation).allowed).toBe(allowed);
  });

  it("names what blocked and what it could not observe", () => {
    expect(
      evaluatePowerPolicy(
        { aiOnlyOnWifi: true, aiOnlyWhileCharging: true, aiOnlyWhileIdle: true },
        seen({ batteryPercent: 5, idle: true }),
      ),
    ).toEqual({
      allowed: false,
      blockedBy: ["battery"],
      unobserved: ["wifi", "charging", "thermal"],
    });
  });
});

describe("classifyAiFailure", () => {
  it.each([
    ["Unable to decode image: x", "invalid-content"],
    ["OCR models are missing from x.", "model-missing"],
    ["The embedding model is unavailable", "model-missing"],
    ["Unavailable model", "provider-error"],
    ["Network request failed", "network"],
    ["Translation is unsupported on this platform.", "unsupported"],
    ["Out of memory", "resource-pressure"],
    ["boom", "provider-error"],
  ])("%j is %s", (message, kind) => {
    expect(classifyAiFailure(new Error(message))).toBe(kind);
  });

  it("reads a value without a message as text", () => {
    expect(classifyAiFailure("offline")).toBe("network");
  });
});
