// Redaction, categories, user messages and the logger's page log and forwarding.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { errorCategoryOf, userMessageForCategory, userMessageOf } from "./categories";
import {
  formatSupportLine,
  logDebug,
  logError,
  logInfo,
  logWarn,
  makeLogger,
  pageLogEntries,
  traceCapture,
  traceSync,
  type LogEntry,
} from "./log";
import { redactIdentifiers, redactSecrets } from "./redact";

const R = "[REDACTED]";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.restore();
  shell = null;
  vi.restoreAllMocks();
});

describe("redactSecrets", () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["a message field, whatever its value", { message: { nested: 1 } }, { message: R }],
    [
      "keys containing a secret word in any case",
      { apiKEY: "x", userPassword: 1, Body: null },
      { apiKEY: R, userPassword: R, Body: R },
    ],
    [
      "the relay's address",
      { relayUrl: "wss://relay.example", relayHost: "relay" },
      { relayUrl: "wss://relay.example", relayHost: "relay" },
    ],
    ["a standalone run of six digits", { note: "code 123456 sent" }, { note: R }],
    ["a run of seven digits", { note: "order 1234567" }, { note: "order 1234567" }],
    ["six digits inside a word", { note: "build123456" }, { note: "build123456" }],
    ["a bearer token", { note: "sent Bearer abc.def" }, { note: R }],
    ["an API secret", { note: "SK-live_AbC-9" }, { note: R }],
    [
      "plain values",
      { count: 3, ok: false, none: null, name: "clip" },
      { count: 3, ok: false, none: null, name: "clip" },
    ],
    [
      "arrays and nested objects",
      { list: ["ok", "123456", { token: "t" }], outer: { secret: "s", n: 1 } },
      { list: ["ok", R, { token: R }], outer: { secret: R, n: 1 } },
    ],
  ])("handles %s", (_, fields, expected) => {
    expect(redactSecrets(fields)).toEqual(expected);
  });
});

describe("redactIdentifiers", () => {
  it("replaces identifiers but keeps the peer list whole", () => {
    expect(
      redactIdentifiers({
        id: "c1",
        deviceId: "d1",
        clip_id: "c2",
        Origin: "main",
        path: "/home/u",
        relayUrl: "wss://r",
        peers: [{ deviceId: "p1", address: "10.0.0.2" }],
        count: 2,
        nested: [{ to: "x", kind: "y" }],
      }),
    ).toEqual({
      id: R,
      deviceId: R,
      clip_id: R,
      Origin: R,
      path: R,
      relayUrl: R,
      peers: [{ deviceId: "p1", address: "10.0.0.2" }],
      count: 2,
      nested: [{ to: R, kind: "y" }],
    });
  });
});

describe("support lines", () => {
  const entry = (over: Partial<LogEntry>): LogEntry => ({
    at: "2026-01-02T03:04:05.678Z",
    level: "error",
    event: "strip.paste.failed",
    fields: {},
    ...over,
  });

  it("writes the time, the event and the fields after at, level and category", () => {
    expect(
      formatSupportLine(entry({ category: "storage", fields: { clipId: "abc", count: 2 } })),
    ).toBe(
      '[tarno:ts 1767323045678] strip.paste.failed fields={"at":"2026-01-02T03:04:05.678Z","level":"error","category":"storage","clipId":"[REDACTED]","count":2}',
    );
  });

  it.each([
    [
      "line breaks in the event",
      entry({ event: "a\r\nb\nc" }),
      "[tarno:ts 1767323045678] a__b_c fields=",
    ],
    ["a time that does not parse", entry({ at: "yesterday" }), "[tarno:ts 0] strip.paste.failed"],
  ])("copes with %s", (_, value, start) => {
    expect(formatSupportLine(value).startsWith(start)).toBe(true);
  });

  it("lets fields named at, level or category replace those", () => {
    const line = formatSupportLine(entry({ fields: { level: "custom", category: "x" } }));
    expect(line).toContain(
      'fields={"at":"2026-01-02T03:04:05.678Z","level":"custom","category":"x"}',
    );
  });
});

describe("makeLogger", () => {
  const clock = () => "2026-01-02T03:04:05.678Z";

  it.each<[string, unknown, object]>([
    ["without an error", undefined, { fields: { text: "hello" } }],
    ["with a null error", null, { fields: { text: "hello" } }],
    [
      "with an error",
      new Error("disk quota exceeded"),
      { category: "storage", fields: { text: "hello", errorCategory: "storage" } },
    ],
  ])("builds the entry %s", (_, error, expected) => {
    const seen: LogEntry[] = [];
    const entry = makeLogger((e) => seen.push(e), clock)("warn", "x.y", { text: "hello" }, error);
    expect(seen).toEqual([entry]);
    expect(entry).toStrictEqual({ at: clock(), level: "warn", event: "x.y", ...expected });
  });

  it("redacts before the sink sees anything", () => {
    const entry = makeLogger(() => {}, clock)("info", "e", {
      content: "clip body",
      note: "pin 000111",
    });
    expect(entry.fields).toEqual({ content: R, note: R });
  });
});

describe("page log and forwarding", () => {
  it("keeps the last 750 entries and hands out copies", () => {
    vi.spyOn(console, "debug").mockImplementation(() => {});
    for (let i = 0; i <= 750; i++) logDebug("ring.test", { i });
    const entries = pageLogEntries().filter((e) => e.event === "ring.test");
    expect(entries).toHaveLength(750);
    expect(entries[0]!.fields.i).toBe(1);
    entries[0]!.fields.i = -1;
    expect(pageLogEntries().find((e) => e.event === "ring.test")!.fields.i).toBe(1);
  });

  it("writes to the console channel of each level", () => {
    const spies = (["debug", "info", "warn", "error"] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation(() => {}),
    );
    logDebug("a.debug");
    logInfo("a.info", { n: 1 });
    logWarn("a.warn");
    logError("a.error");
    traceSync("a.trace");
    expect(spies.map((s) => s.mock.calls.map((c) => c[0]))).toEqual([
      ["[tarno] a.debug", "[tarno] a.trace"],
      ["[tarno] a.info"],
      ["[tarno] a.warn"],
      ["[tarno] a.error"],
    ]);
    expect(spies[1]!.mock.calls[0]![1]).toEqual({ at: expect.any(String), n: 1 });
  });

  it("sends error entries as support lines, redacted further than the page log", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = fakeShell({ record_support_line: () => null });
    logError(
      "sync.push.failed",
      { relayUrl: "wss://r", deviceId: "d1", peers: ["p1"] },
      new Error("socket closed"),
    );
    const kept = pageLogEntries().at(-1)!;
    expect(kept.fields).toEqual({
      relayUrl: "wss://r",
      deviceId: "d1",
      peers: ["p1"],
      errorCategory: "network",
    });
    expect(shell.calls).toEqual([
      {
        command: "record_support_line",
        args: {
          line: expect.stringContaining(
            '"relayUrl":"[REDACTED]","deviceId":"[REDACTED]","peers":["p1"]',
          ),
        },
        headers: {},
      },
    ]);
  });

  it("sends traces to the diagnostic log at debug, or warn with an error", () => {
    vi.spyOn(console, "debug").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    shell = fakeShell({ log_capture_debug: () => null });
    traceCapture("capture.queued", { size: 3 });
    traceSync("sync.round", {}, "relay timeout");
    expect(shell.calls.map((c) => c.args)).toEqual([
      { event: "capture.queued", fields: { at: expect.any(String), level: "debug", size: 3 } },
      {
        event: "sync.round",
        fields: { at: expect.any(String), level: "warn", errorCategory: "network" },
      },
    ]);
  });

  it("never forwards other levels and ignores forwarding failures", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    shell = fakeShell({
      record_support_line: () => {
        throw "ring unavailable";
      },
    });
    logWarn("a.warn", {}, new Error("x"));
    expect(() => logError("a.error")).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.commands()).toEqual(["record_support_line"]);
  });
});

describe("fields that cannot be written as they are", () => {
  it("marks a cycle and keeps shared branches, in both redaction stages", () => {
    const shared = { name: "n" };
    const loop: Record<string, unknown> = { level: 1, a: shared, b: [shared] };
    loop.self = loop;
    (loop.b as unknown[]).push(loop);
    const expected = { level: 1, a: shared, b: [shared, "[Circular]"], self: "[Circular]" };
    expect(redactSecrets(loop)).toEqual(expected);
    expect(redactIdentifiers(loop)).toEqual(expected);
  });

  it("never throws out of the logger: a cyclic field, a throwing getter, a big integer", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = fakeShell();
    const loop: Record<string, unknown> = {};
    loop.loop = loop;
    const getter = Object.defineProperty({}, "boom", {
      enumerable: true,
      get: () => {
        throw new Error("getter");
      },
    });
    expect(() => logError("a.cycle", { loop })).not.toThrow();
    expect(() => logError("a.getter", { getter })).not.toThrow();
    expect(() => logError("a.bigint", { n: 10n })).not.toThrow();
    expect(() => traceSync("a.trace", { loop })).not.toThrow();
    const logged = pageLogEntries().slice(-4);
    expect(logged.map((entry) => entry.event)).toEqual([
      "a.cycle",
      "a.getter",
      "a.bigint",
      "a.trace",
    ]);
    expect(logged[0]!.fields).toEqual({ loop: { loop: "[Circular]" } });
  });
});

describe("categories", () => {
  it.each([
    ["Disk quota exceeded", "storage"],
    ["database sync failed", "storage"],
    ["Permission denied", "permission"],
    ["decryption failed: missing key", "encryption"],
    ["the socket was closed", "network"],
    ["FetchError: aborted", "network"],
    ["clock skew too large", "sync"],
    ["missing config value", "configuration"],
    ["something else", "unknown"],
  ])("classifies %j as %s", (text, category) => {
    expect(errorCategoryOf(new Error(text))).toBe(category);
    expect(errorCategoryOf(text)).toBe(category);
  });

  it("reads other values as text and gives each category its sentence", () => {
    expect(errorCategoryOf({ message: "disk" })).toBe("unknown");
    expect(errorCategoryOf(Object.create(null))).toBe("unknown");
    expect(userMessageForCategory("storage")).toBe(
      "Tarno could not read or save local data. Open Diagnostics before retrying.",
    );
  });
});

describe("userMessageOf", () => {
  it.each<[string, unknown, string]>([
    [
      "a text error",
      "The Downloads folder is unavailable.",
      "The Downloads folder is unavailable.",
    ],
    [
      "an error with a text cause",
      new Error("generic", { cause: "core sentence" }),
      "core sentence",
    ],
    ["an error with an empty text cause", new Error("generic", { cause: "" }), "generic"],
    ["an error with an error cause", new Error("generic", { cause: new Error("inner") }), "inner"],
    [
      "an error with an empty error cause",
      new Error("generic", { cause: new Error("") }),
      "generic",
    ],
    ["an error without a cause", new Error("own"), "own"],
    ["a number", 42, ""],
    ["nothing", undefined, ""],
  ])("answers for %s", (_, error, expected) => {
    expect(userMessageOf(error)).toBe(expected);
  });
});
