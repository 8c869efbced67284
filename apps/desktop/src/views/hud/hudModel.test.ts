import { describe, expect, it } from "vitest";
import {
  INITIAL_HUD_VIEW,
  hudButtons,
  hudResize,
  hudSizeKey,
  leadingVisual,
  nextHudView,
  readHudMessage,
  sizeReporter,
  textLines,
  type HudEvent,
  type HudResize,
  type ToastMessage,
} from "./hudModel";

const message = (fields: Record<string, unknown>): ToastMessage => {
  const read = readHudMessage({ kind: "saved", title: "Clip saved", ...fields });
  if (!read) throw new Error("unreadable test message");
  return read;
};

describe("reading a message", () => {
  it.each([
    ["no object", null],
    ["a list", [{ kind: "saved", title: "x" }]],
    ["no kind", { title: "Clip saved" }],
    ["a title that is no text", { kind: "saved", title: 3 }],
  ])("%s is refused", (_, payload) => {
    expect(readHudMessage(payload)).toBeNull();
  });

  it.each([
    [undefined, 0],
    [null, 0],
    [-4, 0],
    ["7", 0],
    [12, 12],
  ])("seq %j reads as %d", (seq, expected) => {
    expect(message({ seq }).seq).toBe(expected);
  });

  it("reads the clip's fields and nothing that is not text", () => {
    const read = message({ clip: { id: "c1", kind: 4, title: "Notes", thumbUrl: "", extra: {} } });
    expect(read.clip).toEqual({
      id: "c1",
      kind: null,
      title: "Notes",
      preview: "",
      thumbUrl: null,
    });
    expect(message({ clip: "c1" }).clip).toBeNull();
    expect(message({ clip: { id: "" } }).clip?.id).toBeNull();
  });
});

describe("which message is current", () => {
  const m = (seq: number | undefined) => ({ type: "message", message: message({ seq }) }) as const;
  const run = (events: HudEvent[]) => events.reduce(nextHudView, INITIAL_HUD_VIEW);

  it.each<[string, HudEvent[], number | null, number | null, number, boolean]>([
    // name, events, current seq, drawn seq, last seq, hovered
    ["nothing yet", [], null, null, -1, false],
    ["a message without seq is accepted as 0", [m(undefined)], 0, 0, 0, false],
    ["a newer one replaces it", [m(3), m(5)], 5, 5, 5, false],
    ["a stale one is ignored", [m(5), m(3)], 5, 5, 5, false],
    ["the same seq again is ignored", [m(5), m(5)], 5, 5, 5, false],
    ["a dismissal keeps drawing it, going out", [m(5), { type: "dismiss" }], null, 5, 5, false],
    ["a dismissal does not lower the bar", [m(5), { type: "dismiss" }, m(4)], null, 5, 5, false],
    ["the next after a dismissal", [m(5), { type: "dismiss" }, m(6)], 6, 6, 6, false],
    ["hover is kept", [m(5), { type: "hover", hovered: true }], 5, 5, 5, true],
    [
      "a new message starts unhovered",
      [m(5), { type: "hover", hovered: true }, m(6)],
      6,
      6,
      6,
      false,
    ],
  ])("%s", (_, events, current, drawn, lastSeq, hovered) => {
    const view = run(events);
    expect([
      view.current?.seq ?? null,
      view.drawn?.seq ?? null,
      view.lastSeq,
      view.hovered,
    ]).toEqual([current, drawn, lastSeq, hovered]);
  });

  it("events that change nothing keep the same view", () => {
    const view = run([m(5), { type: "dismiss" }]);
    expect(nextHudView(view, { type: "dismiss" })).toBe(view);
    expect(nextHudView(view, m(2))).toBe(view);
    expect(nextHudView(view, { type: "hover", hovered: false })).toBe(view);
  });
});

describe("what the bar draws", () => {
  it.each<[string, Record<string, unknown>, unknown]>([
    [
      "saving: spinner, even with a clip",
      { kind: "saving", clip: { thumbUrl: "data:x" } },
      { type: "spinner" },
    ],
    [
      "a clip's thumbnail",
      { clip: { kind: "image", thumbUrl: "data:image/png;base64,AA" } },
      { type: "thumb", url: "data:image/png;base64,AA" },
    ],
    ["a clip's kind", { clip: { kind: "link" } }, { type: "kind", kind: "link" }],
    [
      "an unknown clip kind reads as text",
      { clip: { kind: "hologram" } },
      { type: "kind", kind: "text" },
    ],
    ["the message's icon", { kind: "error", icon: "blocked" }, { type: "glyph", glyph: "blocked" }],
    [
      "an unknown icon: error warns",
      { kind: "error", icon: "bell" },
      { type: "glyph", glyph: "warning" },
    ],
    ["info sparkles", { kind: "info" }, { type: "glyph", glyph: "sparkle" }],
    ["saved checks", { kind: "saved" }, { type: "glyph", glyph: "check" }],
    ["any other kind checks", { kind: "queued" }, { type: "glyph", glyph: "check" }],
  ])("leading visual: %s", (_, fields, expected) => {
    expect(leadingVisual(message(fields))).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, { title: string; detail: string | null }]>([
    [
      "title and detail",
      { title: "Not saved", detail: "It didn’t match" },
      { title: "Not saved", detail: "It didn’t match" },
    ],
    [
      "an empty detail is left out",
      { title: "Pinned", detail: "" },
      { title: "Pinned", detail: null },
    ],
    [
      "a clip: its title, then the message's",
      { clip: { title: "Notes", preview: "n" } },
      { title: "Notes", detail: "Clip saved" },
    ],
    [
      "a clip without title: its preview",
      { clip: { title: "", preview: "hello world" } },
      { title: "hello world", detail: "Clip saved" },
    ],
    [
      "a clip with neither",
      { clip: { id: "c1" }, detail: "d" },
      { title: "Clip saved", detail: null },
    ],
  ])("lines: %s", (_, fields, expected) => {
    expect(textLines(message(fields))).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    [
      "a saved clip with an id",
      { clip: { id: "c1" } },
      ["pin:c1", "open:c1", "delete:c1", "dismiss:-"],
    ],
    ["a saved clip without an id", { clip: { title: "x" } }, ["dismiss:-"]],
    ["a saved message without a clip", {}, ["dismiss:-"]],
    ["an info message with a clip", { kind: "info", clip: { id: "c1" } }, ["dismiss:-"]],
  ])("actions: %s", (_, fields, expected) => {
    const buttons = hudButtons(message(fields));
    expect(buttons.map((b) => `${b.action}:${b.clipId ?? "-"}`)).toEqual(expected);
  });

  it("labels the actions", () => {
    expect(hudButtons(message({ clip: { id: "c1" } })).map((b) => b.label)).toEqual([
      "Pin",
      "Open in Tarno",
      "Delete",
      "Dismiss",
    ]);
  });
});

describe("the size the page reports", () => {
  it.each<[string, { width: number; height: number }, HudResize | null, string | null]>([
    [
      "a panel",
      { width: 300, height: 46 },
      { width: 352, height: 98, hitWidth: 300, hitHeight: 46, hitTop: 10 },
      "352x98x300",
    ],
    [
      "fractions are rounded in the key",
      { width: 300.4, height: 46.6 },
      { width: 352.4, height: 98.6, hitWidth: 300.4, hitHeight: 46.6, hitTop: 10 },
      "352x99x300",
    ],
    ["under one pixel wide", { width: 0.5, height: 46 }, null, null],
    ["no height", { width: 300, height: 0 }, null, null],
    ["not a number", { width: Number.NaN, height: 46 }, null, null],
  ])("%s", (_, panel, resize, key) => {
    const size = hudResize(panel);
    expect(size).toEqual(resize);
    expect(size && hudSizeKey(size)).toBe(key);
  });

  it("sends a size only when its key changes", () => {
    const sent: string[] = [];
    const report = sizeReporter((size) => sent.push(hudSizeKey(size)));
    for (const [width, height] of [
      [300, 46],
      [300.2, 46.1],
      [0, 0],
      [300, 46],
      [420, 46],
      [420, 80],
      [300, 46],
    ] as const) {
      report({ width, height });
    }
    expect(sent).toEqual(["352x98x300", "472x98x420", "472x132x420", "352x98x300"]);
  });
});
