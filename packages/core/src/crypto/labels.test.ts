// The wire labels are ASCII, distinct and prefix-free, and the core's transfer labels are the same
// bytes as the pages'.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { WIRE_LABELS } from "./labels";

const values = Object.values(WIRE_LABELS);

describe("wire labels", () => {
  it("are printable ASCII, distinct and none the start of another", () => {
    for (const label of values) expect(label).toMatch(/^[\x21-\x7e]+$/);
    expect(new Set(values).size).toBe(values.length);
    for (const a of values) {
      for (const b of values) if (a !== b) expect(b.startsWith(a)).toBe(false);
    }
  });

  it("match the core's transfer labels", () => {
    const header = readFileSync(
      new URL("../../../../apps/desktop/native/src/core/transfer_labels.h", import.meta.url),
      "utf8",
    );
    const native = Object.fromEntries(
      [...header.matchAll(/std::string_view (k\w+) = "([^"]*)";/g)].map((m) => [m[1], m[2]]),
    );
    expect(native).toEqual({
      kTransferDirectionLabel: WIRE_LABELS.transferDirection,
      kTransferCallLabel: WIRE_LABELS.transferCall,
      kTransferCallBackLabel: WIRE_LABELS.transferCallBack,
    });
  });
});
