import { describe, expect, it } from "vitest";
import {
  describeTransferState,
  fileKind,
  folderName,
  formatTransferBytes,
  formatTransferEta,
  formatTransferRate,
  transferKind,
} from "./texts";

describe("transfer formats", () => {
  it.each([
    [999, "999 bytes"],
    [1, "1 byte"],
    [0, "0 bytes"],
    [1_500, "1.5 KB"],
    [12_000_000, "12 MB"],
    [250_000, "250 KB"],
    [123_456_789, "123 MB"],
    [999_960, "1 MB"],
    [2_000_000_000_000_000, "2000 TB"],
  ])("writes %i bytes as %s", (bytes, text) => {
    expect(formatTransferBytes(bytes)).toBe(text);
  });

  it("writes a rate with /s", () => {
    expect(formatTransferRate(1_700_000)).toBe("1.7 MB/s");
  });

  it.each([
    [0.4, "almost done"],
    [59.2, "60 s left"],
    [150, "about 3 min left"],
    [5_400, "about 1.5 h left"],
    [7_200, "about 2 h left"],
  ])("writes %f s left as %s", (seconds, text) => {
    expect(formatTransferEta(seconds)).toBe(text);
  });

  it.each([
    [{ name: "a.JPG" }, "image"],
    [{ name: "clip", type: "video/mp4" }, "video"],
    [{ name: "x.tgz" }, "archive"],
    [{ name: "notes.md" }, "document"],
    [{ name: "Makefile" }, "other"],
  ] as const)("calls %j a %s", (file, kind) => {
    expect(fileKind(file)).toBe(kind);
  });

  it("gives a mixed transfer the kind other", () => {
    expect(transferKind([{ name: "a.png" }, { name: "b.gif" }])).toBe("image");
    expect(transferKind([{ name: "a.png" }, { name: "b.pdf" }])).toBe("other");
  });

  it.each([
    [
      { state: "declined", direction: "out", error: "busy" },
      "linux",
      "Ann’s PC is busy with other transfers",
    ],
    [{ state: "declined", direction: "in", error: "expired" }, "linux", "Not answered in time"],
    [{ state: "declined", direction: "out", error: "expired" }, "linux", "Ann’s PC didn’t answer"],
    [
      { state: "failed", direction: "out", error: "blocked" },
      "linux",
      "Couldn’t connect to Ann’s PC. It’s on this network, but something on it is blocking Tarno. Check that its firewall allows Tarno.",
    ],
    [
      { state: "failed", direction: "out", error: "blocked" },
      "plan9",
      "Couldn’t connect to Ann’s PC. It’s on this network, but something on it is blocking Tarno.",
    ],
    [{ state: "failed", direction: "in", error: "weird" }, "linux", "The transfer failed"],
    [{ state: "waiting", direction: "in" }, "linux", "Ann’s PC wants to send you this"],
  ] as const)("describes %j on %s", (record, platform, text) => {
    expect(describeTransferState(record, "Ann’s PC", platform)).toBe(text);
  });

  it.each([
    ["/home/ann/Downloads", "Downloads"],
    ["C:\\Users\\ann\\Inbox\\", "Inbox"],
  ])("names the folder %s", (path, name) => {
    expect(folderName(path)).toBe(name);
  });
});
