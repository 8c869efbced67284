import { describe, expect, it } from "vitest";
import { bestFitPreset, formatModelSize, formatReceived } from "./modelsFormat";

describe("model sizes", () => {
  it.each([
    [0, "Not installed"],
    [-5, "Not installed"],
    [999_999, "1000 KB"],
    [1_000_000, "1 MB"],
    [35_911_374, "36 MB"],
    [1_234_000_000, "1.23 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatModelSize(bytes)).toBe(text);
  });

  it("writes nothing received as 0 B", () => {
    expect(formatReceived(0)).toBe("0 B");
    expect(formatReceived(1_500_000)).toBe("2 MB");
  });
});

describe("bestFitPreset", () => {
  const GB = 1_000_000_000;
  it.each([
    [16 * GB, [], false, "quality"],
    [8 * GB, [], false, "balanced"],
    [4 * GB, [], false, "lite"],
    [4 * GB, [{ name: "GPU", memoryBytes: 4 * GB }], true, "quality"],
    [4 * GB, [{ name: "GPU", memoryBytes: 4 * GB }], false, "lite"],
  ] as const)("%s bytes, adapters %j, acceleration %s → %s", (memoryBytes, gpus, accel, fit) => {
    expect(
      bestFitPreset({ memoryBytes, gpus: [...gpus], accelerationAvailable: accel, backend: "CPU" }),
    ).toBe(fit);
  });

  it("counts an unknown profile as no memory", () => {
    expect(bestFitPreset(null)).toBe("lite");
  });
});
