// The card kit's rules and faces: colour ink, the address picture, thumbnail retries, search
// marks, empty-state texts and the concealed face.
import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import { CardFace } from "./ClipCardView";
import {
  badgeLetter,
  codeLineCount,
  colourFill,
  firstLine,
  inkFor,
  mapLayout,
  searchHits,
  secondLine,
  textLineCount,
} from "./cardModel";
import { EMPTY_KINDS, emptyText } from "./emptyStates";
import { ThumbnailLoader, setAppIconSource } from "./loaders";
import { card } from "./testing/card";

afterEach(() => vi.useRealTimers());

describe("the card kit", () => {
  it.each([
    ["#fff", "#fff", "#0f1a26"],
    ["#222222", "#222222", "#ffffff"],
    ["rgb(0, 0, 0)", "rgb(0, 0, 0)", "#ffffff"],
    ["#ffffff80", "#ffffff80", "#0f1a26"],
    ["tomato", null, "#ffffff"],
  ])("the colour %j fills %j with %j ink", (value, fill, ink) => {
    expect(colourFill(card({ kind: "color", colorHex: value }))).toBe(fill);
    expect(inkFor(value)).toBe(ink);
  });

  it("draws one map for one address in any letter case, another for another", () => {
    const text = "221B Baker Street\nLondon";
    expect(mapLayout(text.toUpperCase())).toEqual(mapLayout(text));
    expect(mapLayout("221B Baker Streer\nLondon")).not.toEqual(mapLayout(text));
    const { pin, water } = mapLayout(text);
    expect(pin.left).toBeGreaterThanOrEqual(26);
    expect(pin.left).toBeLessThanOrEqual(58);
    expect(water.right).toBeGreaterThanOrEqual(-70);
    expect(water.right).toBeLessThanOrEqual(-20);
  });

  it("asks for a missing thumbnail six times, the last about 24.8 s after the first", async () => {
    vi.useFakeTimers();
    const asked: number[] = [];
    const start = Date.now();
    const loader = new ThumbnailLoader(
      "c1",
      "card",
      {
        thumbnail: () => {
          asked.push(Date.now() - start);
          return Promise.resolve(null);
        },
      },
      () => undefined,
    );
    loader.start();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(asked).toEqual([0, 800, 2_400, 5_600, 12_000, 24_800]);
    loader.stop();
  });

  it("drops a thumbnail that comes after the card moved on, and asks again when announced", async () => {
    vi.useFakeTimers();
    let answer: (url: string | null) => void = () => undefined;
    let announce: (id?: string | null) => void = () => undefined;
    const shown: (string | null)[] = [];
    const loader = new ThumbnailLoader(
      "c1",
      "card",
      {
        thumbnail: () => new Promise((resolve) => (answer = resolve)),
        subscribeThumbnail: (listener) => {
          announce = listener;
          return () => undefined;
        },
      },
      (url) => shown.push(url),
    );
    loader.start();
    announce("c1");
    answer("blob:one");
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(["blob:one"]);
    loader.stop();
    announce("c1");
    answer("blob:late");
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(["blob:one"]);
  });

  it.each([
    ["a b", "a b", []],
    ["Invoice for March", "in mar", ["In", "Mar"]],
    ["x.y (z)", "y (z", ["(z"]],
    ["Reporting report", "report rep", ["Report", "report"]],
  ])("in %j the search %j marks %j", (text, query, marked) => {
    const parts = searchHits(text, query);
    expect(parts.map((part) => part.text).join("")).toBe(text);
    expect(parts.filter((part) => part.hit).map((part) => part.text)).toEqual(marked);
  });

  it.each([
    ["empty-collection", { name: "Work" }, "Nothing in Work yet"],
    ["empty-collection", {}, "Nothing in this collection yet"],
    ["empty-type", { name: "Links" }, "No links yet"],
    ["no-results-in-view", { query: "tax", name: "Work" }, "No matches for “tax” in Work"],
    ["empty-smart", { name: "Recent code" }, "Nothing in Recent code right now"],
  ] as const)("the empty state %s with %j reads %j", (kind, inserts, title) => {
    expect(emptyText(kind, inserts).title).toBe(title);
  });

  it("has seventeen empty states", () => {
    expect(EMPTY_KINDS).toHaveLength(17);
    expect(emptyText("empty-smart", { detail: "Code from this week" }).body).toBe(
      "Code from this week. No clip matches that at the moment, and this view fills and empties on its own as you work.",
    );
  });

  it("shows a concealed image as the lock titled by its reason", () => {
    setAppIconSource(() => Promise.resolve(null));
    const secret = card({ kind: "image", concealed: true, sensitiveReason: "jwt", title: "x.png" });
    const { container } = render(<CardFace card={secret} />);
    expect(container.querySelector(".kit-art")!.getAttribute("data-art")).toBe("secret");
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector(".kit-line-first")!.textContent).toBe("Auth token");
    expect(container.textContent).toContain("••••••");
  });

  it.each([
    [{ kind: "text", title: "Hello", body: "Hello" }, "Text", null],
    [{ kind: "address", body: "1 Main St\n  Springfield" }, "1 Main St, Springfield", null],
    [
      { kind: "link", title: "example.com", domain: "example.com", link: { title: "Example" } },
      "Example",
      "example.com",
    ],
    [
      {
        kind: "link",
        title: "example.com",
        domain: "example.com",
        body: "https://www.example.com/a/",
      },
      "example.com",
      "example.com/a",
    ],
    [{ kind: "file", title: "report.pdf", matchEvidence: ["name", "path"] }, "report.pdf", "name"],
    [{ kind: "secret", concealed: true }, "Concealed", null],
  ] as const)("the plate of %j reads %j over %j", (fields, first, second) => {
    const given = card(fields as Partial<ClipCard>);
    const line = firstLine(given);
    expect(line.text).toBe(first);
    expect(secondLine(given, line.text)?.text ?? null).toBe(second);
  });

  it("counts the lines the art has room for", () => {
    expect(codeLineCount(42, 0)).toBe(7);
    expect(textLineCount(42, 0)).toBe(5);
    expect(codeLineCount(180, 0)).toBe(1);
  });

  it("colours an application's letter badge from its name", () => {
    expect(badgeLetter("firefox")).toEqual(badgeLetter("Firefox"));
    expect(badgeLetter("Firefox").letter).toBe("F");
    const { hue } = badgeLetter("Firefox");
    expect(hue).toBeGreaterThanOrEqual(0);
    expect(hue).toBeLessThanOrEqual(360);
  });
});
