// The strip's screen-free rules: filters, searching, digits and failure reports.
import { describe, expect, it } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import {
  digitOf,
  failureMessage,
  isSearching,
  pasteFailureOutcome,
  recentForStrip,
  searchedKey,
  shownList,
  stackStatusLine,
} from "./stripModel";

const card = (id: string, kind: ClipCard["kind"], pinned = false) =>
  ({ id, kind, pinned, title: id, preview: id }) as ClipCard;

describe("the shown list", () => {
  const clips = [card("t", "text"), card("s", "template"), card("l", "link"), card("p", "secret")];
  it.each([
    ["all", ["t", "s", "l", "p"]],
    ["text", ["t", "s"]],
    ["link", ["l"]],
    ["secret", ["p"]],
    ["image", []],
  ])("filter %s", (key, ids) => {
    expect(shownList(null, clips, key).map((c) => c.id)).toEqual(ids);
  });
  it("search results win over the source's clips", () => {
    expect(shownList([card("r", "code")], clips, "all").map((c) => c.id)).toEqual(["r"]);
  });
  it("the store source shows the 80 newest, pinned first", () => {
    const many = Array.from({ length: 90 }, (_, i) => card(`c${i}`, "text", i === 5 || i === 85));
    const recent = recentForStrip(many);
    expect(recent).toHaveLength(80);
    expect(recent[0]!.id).toBe("c5");
    expect(recent.map((c) => c.id)).not.toContain("c85");
  });
});

describe("searching", () => {
  it.each([
    ["", false, "", false],
    ["abc", false, "", true],
    ["abc", true, searchedKey("all", "abc"), true],
    ["abc", false, searchedKey("all", "abc"), false],
    ["abc", false, searchedKey("code", "abc"), true],
  ])("query %j running %s", (query, running, last, expected) => {
    expect(isSearching(query, running, last, "all")).toBe(expected);
  });
});

describe("digits", () => {
  it.each([
    [{ code: "Digit3", key: "#" }, 3],
    [{ code: "Numpad9", key: "PageUp" }, 9],
    [{ code: "KeyA", key: "7" }, 7],
    [{ code: "Digit0", key: "0" }, null],
    [{ code: "KeyA", key: "a" }, null],
  ])("%j", (event, digit) => expect(digitOf(event)).toBe(digit));
});

describe("paste failures", () => {
  it("authentication cancelled is not reported", () => {
    expect(pasteFailureOutcome("Authentication cancelled")).toEqual({ kind: "ignored" });
  });
  it("copied instead is a notice, not an error", () => {
    const outcome = pasteFailureOutcome(
      "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.",
    );
    expect(outcome).toMatchObject({
      kind: "notice",
      hud: {
        kind: "info",
        title: "Copied. Press Ctrl+V to paste",
        detail: "Automatic paste is unavailable.",
        icon: "check",
      },
    });
  });
  it("any other failure is an error with the core's text", () => {
    expect(pasteFailureOutcome("Clipboard write failed: no owner")).toMatchObject({
      kind: "error",
      errorText: "Clipboard write failed: no owner",
      hud: { title: "Couldn’t paste that clip", detail: "Clipboard write failed: no owner" },
    });
    expect(pasteFailureOutcome("")).toMatchObject({
      errorText: "Couldn’t paste that clip",
      hud: { detail: "Try again, or copy it from the library" },
    });
  });
  it("the message is the text, the core's text attached, else the message", () => {
    expect(failureMessage("plain")).toBe("plain");
    expect(failureMessage(new Error("generic", { cause: "core text" }))).toBe("core text");
    expect(failureMessage(new Error("own"))).toBe("own");
    expect(failureMessage(42)).toBe("");
  });
});

describe("the stack line", () => {
  const progress = { remaining: 2, total: 3, active: true, paused: false, currentIndex: 1 };
  const queued = [
    card("a", "text"),
    { ...card("b", "text"), title: "Address", preview: "1 Quay St" },
  ];
  it.each([
    ["names the clip it pastes next", progress, queued, "Stack 2/3 · next: Address", "1 Quay St"],
    ["paused", { ...progress, paused: true }, queued, "Stack paused · next: Address", "1 Quay St"],
    ["without the stack list", progress, [], "Stack 2/3", undefined],
    ["past the list's end", { ...progress, currentIndex: 2 }, queued, "Stack 3/3", undefined],
  ])("%s", (_name, stack, cards, text, tooltip) => {
    expect(stackStatusLine({ ...stack, targetChanged: false }, cards)).toEqual({ text, tooltip });
  });
});
