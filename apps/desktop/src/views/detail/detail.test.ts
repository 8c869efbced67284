import { describe, expect, it } from "vitest";
import { card as makeCard } from "../kit/testing/card";
import { clipActions, linkUrlOf, naturalCalendarDraft } from "./clipActions";
import { clipSuggestions, editableBody, normaliseRelinkPath, suggestedTitle } from "./detailRules";

// A Friday noon in UTC, so "next Tuesday" is a fixed day.
const NOW = new Date("2026-03-06T12:00:00Z");

describe("clip actions", () => {
  it.each<[string, RegExp | null]>([
    ["lunch with the team next Tuesday at noon", /dates=\d{8}T\d{6}Z%2F\d{8}T\d{6}Z/],
    ["next Tuesday", /dates=\d{8}%2F\d{8}&/],
    ["x".repeat(290) + " next Tuesday", null],
    ["no day in here", null],
  ])("drafts a calendar event from %j", (text, dates) => {
    const draft = naturalCalendarDraft(text, NOW);
    if (dates === null) expect(draft).toBeNull();
    else {
      expect(draft?.url).toMatch(dates);
      expect(draft?.url).toMatch(/\/calendar\/render\?action=TEMPLATE&text=Event\+from\+Tarno/);
      expect(draft?.preview).toMatch(/^Event from Tarno\n.+\n\nSource: /);
    }
  });

  it("makes the one-hour event an hour long", () => {
    const url = new URL(naturalCalendarDraft("lunch next Tuesday at noon", NOW)!.url);
    const [start, end] = url.searchParams.get("dates")!.split("/");
    const at = (s: string) =>
      Date.parse(s.replace(/(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z/, "$1-$2-$3T$4:$5:$6Z"));
    expect(at(end!) - at(start!)).toBe(3_600_000);
  });

  it("leaves a link's open action to the footer's address and drafts nothing for code", () => {
    const link = makeCard({ kind: "link", body: "example.com/a b", intentAction: "open" });
    expect(linkUrlOf(link)).toBe("https://example.com/a");
    expect(clipActions(link, NOW).map((a) => a.label)).toEqual(["Open link"]);
    expect(linkUrlOf(makeCard({ kind: "link", body: "ftp://x.org" }))).toBeNull();
    expect(clipActions(makeCard({ kind: "code", body: "// next Tuesday" }), NOW)).toEqual([]);
    expect(
      clipActions(makeCard({ kind: "text", body: "next Tuesday", concealed: true }), NOW),
    ).toEqual([]);
  });
});

describe("detail rules", () => {
  it("edits the whole text, the preview only when the rest was lost, and nothing unknown", () => {
    const row = makeCard({ kind: "text", preview: "first line" });
    expect(editableBody(row)).toEqual({ text: "first line", lost: false, known: false });
    expect(editableBody(row, "first line\nsecond")).toEqual({
      text: "first line\nsecond",
      lost: false,
      known: true,
    });
    expect(editableBody(row, "")).toEqual({ text: "first line", lost: true, known: true });
    expect(editableBody(makeCard({ kind: "file", preview: "/a.pdf" }), "").lost).toBe(false);
  });

  it("suggests the first sentence as a title, cut at 69 characters", () => {
    const first = `${"a".repeat(89)}.`;
    const text = `${first} ${"b".repeat(209)}`;
    expect(text).toHaveLength(300);
    expect(suggestedTitle(text)).toBe(`${"a".repeat(69)}…`);
    expect(suggestedTitle("c".repeat(200))).toBeNull();
  });

  it("suggests no expiry for a clip that has one, and no collection that exists in other case", () => {
    const text = "Here is your password reset link for the account";
    const open = makeCard({ kind: "text", body: text, labels: ["Work", "Travel"] });
    const found = clipSuggestions(open, "", text, ["work"]);
    expect(found.expiry).toEqual({ label: "Short-lived access link", hours: 1 });
    expect(found.collections).toEqual(["Travel"]);
    const expiring = makeCard({ kind: "text", body: text, expiresAt: "2030-01-01T00:00:00Z" });
    expect(clipSuggestions(expiring, "", text, []).expiry).toBeNull();
  });

  it.each([
    ['"/home/ann/My Report.pdf"', "/home/ann/My Report.pdf"],
    ["file:///home/ann/My%20Report.pdf", "/home/ann/My Report.pdf"],
    ["file://localhost/home/ann/a.pdf", "/home/ann/a.pdf"],
    ["file:///C:/Users/ann/a.pdf", "C:/Users/ann/a.pdf"],
    ["file:///home/ann/100%.pdf", "/home/ann/100%.pdf"],
  ])("relinks %s to the plain path", (input, path) => {
    expect(normaliseRelinkPath(input)).toBe(path);
  });
});
