import { describe, expect, it } from "vitest";
import { backupDeviceId, exportFileName } from "./export";

describe("backup names", () => {
  it("names the export by its local time", () => {
    const at = new Date(2025, 2, 7, 9, 5, 41).toISOString();
    expect(exportFileName(at)).toBe("tarno-backup-2025-03-07-09-05-41.tarno");
  });

  it("takes the device id from the public key's SHA-256", () => {
    expect(backupDeviceId("abc")).toBe("ba7816bf8f01cfea");
  });
});
