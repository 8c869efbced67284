import { describe, expect, it } from "vitest";
import { listTextTransforms, TEXT_TRANSFORMS } from "./catalogue";
import {
  formatCompose,
  formatContrastReport,
  formatOklch,
  NAMED_COLOR_COUNT,
  parseColor,
} from "./color";
import { jsonToTypeDeclaration } from "./jsonTypes";
import { decodePunycodeHost, queryToJson, readWebUrl, stripTrackingParams } from "./web";

describe("helpers", () => {
  it.each<
    [string, string, { named?: boolean; strict?: boolean }, [number, number, number, number] | null]
  >([
    ["#f00", "#f00", {}, [255, 0, 0, 1]],
    ["#f008", "#f008", {}, [255, 0, 0, 0.533]],
    ["a channel of 300", "rgb(300, 0, 0)", {}, [255, 0, 0, 1]],
    ["a channel of 300, strict", "rgb(300, 0, 0)", { strict: true }, null],
    ["space form with alpha", "rgb(10% 20 30 / 50%)", {}, [26, 20, 30, 0.5]],
    ["hsl", "hsl(120deg, 100%, 50%)", {}, [0, 255, 0, 1]],
    ["a negative hue", "hsl(-240, 100%, 50%)", {}, [0, 255, 0, 1]],
    ["RED", "RED", {}, null],
    ["RED, named", "RED", { named: true }, [255, 0, 0, 1]],
    ["transparent", "transparent", { named: true }, null],
  ])("reads %s", (_name, text, options, expected) => {
    const c = parseColor(text, options);
    expect(c && [c.r, c.g, c.b, Number(c.a.toFixed(3))]).toEqual(expected);
  });

  it("knows the 148 CSS names", () => expect(NAMED_COLOR_COUNT).toBe(148));

  it("grades black against white and black", () => {
    expect(formatContrastReport(parseColor("#000")!)).toBe(
      "#000000 contrast\non white 21.00:1 (AAA)\non black 1.00:1 (fail)\nluminance 0.0000",
    );
  });

  it.each<[string, (text: string) => string | null, string, string | null]>([
    ["Compose of opaque red", (t) => formatCompose(parseColor(t)!), "#f00", "Color(0xFFFF0000)"],
    ["oklch of red", (t) => formatOklch(parseColor(t)!), "#f00", "oklch(62.8% 0.258 29.2)"],
    [
      "a repeated parameter",
      queryToJson,
      "x.io/?a=1&a=2&b=3",
      '{\n  "a": [\n    "1",\n    "2"\n  ],\n  "b": "3"\n}',
    ],
    ["no query", queryToJson, "x.io/", null],
    [
      "tracking only",
      stripTrackingParams,
      "https://x.io/p?utm_source=a&FBCLID=b",
      "https://x.io/p",
    ],
    [
      "a kept value with a space",
      stripTrackingParams,
      "https://x.io/?q=a%20b&gclid=1",
      "https://x.io/?q=a+b",
    ],
    ["no tracking", stripTrackingParams, "https://x.io/?q=1", null],
    ["a bare host", (t) => readWebUrl(t)?.href ?? null, "example.com/a", "https://example.com/a"],
    ["localhost", (t) => readWebUrl(t)?.href ?? null, "localhost", null],
    [
      "a number and a string",
      jsonToTypeDeclaration,
      '[1, "a"]',
      "export type Root = (number | string)[];",
    ],
    ["an empty object", jsonToTypeDeclaration, "{}", "export type Root = Record<string, unknown>;"],
    [
      "a nested object",
      jsonToTypeDeclaration,
      '{"a":{"b-c":null},"d":[]}',
      'export interface Root {\n  a: {\n    "b-c": null;\n  };\n  d: unknown[];\n}',
    ],
    ["a punycode host", decodePunycodeHost, "https://xn--mnchen-3ya.de/", "https://münchen.de/"],
    ["an overflowing label", decodePunycodeHost, "https://xn--99999999999a.de/", null],
    ["a plain host", decodePunycodeHost, "https://example.de/", null],
  ])("%s", (_name, run, input, expected) => {
    expect(run(input)).toBe(expected);
  });

  it("lists a colour clip's 12 colour transforms first", () => {
    const colour = TEXT_TRANSFORMS.filter((t) => t.types?.includes("color")).map((t) => t.id);
    const ids = listTextTransforms("#ff000080", { type: "color" }).map((r) => r.id);
    expect(colour).toHaveLength(12);
    expect(ids.slice(0, 12)).toEqual(colour);
    expect(listTextTransforms("red", { type: "text" }).some((r) => r.id.startsWith("color-"))).toBe(
      false,
    );
  });
});
