import { describe, expect, it } from "vitest";
import {
  mainWindowPermissions,
  routeDeepLink,
  validateAutomationUrl,
  type AutomationUrlResult,
  type PermissionClass,
} from "./automation";

const id128 = "a" + "b".repeat(127);

const refused = (code: string, message: string) => ({ valid: false, code, message });
const accepted = (action: object) => ({ valid: true, action: { version: 1, ...action } });

describe("validateAutomationUrl", () => {
  const cases: [string, readonly PermissionClass[] | undefined, AutomationUrlResult | object][] = [
    [
      `tarno://v1/search?q=${"x".repeat(600)}`,
      undefined,
      accepted({ kind: "search", query: "x".repeat(500), permission: "navigation" }),
    ],
    [
      "tarno://v1/search",
      undefined,
      accepted({ kind: "search", query: "", permission: "navigation" }),
    ],
    [
      "tarno://v1/clip/ab",
      undefined,
      accepted({ kind: "clip", id: "ab", permission: "navigation" }),
    ],
    ["tarno://v1/clip/.ab", undefined, refused("invalid_argument", "The identifier is invalid.")],
    [
      "tarno://v1/clip",
      undefined,
      refused("unknown_action", "That automation action is not supported."),
    ],
    [
      `tarno://v1/collection/${id128}`,
      undefined,
      accepted({ kind: "collection", id: id128, permission: "navigation" }),
    ],
    [
      `tarno://v1/collection/${id128}c`,
      undefined,
      refused("invalid_argument", "The identifier is invalid."),
    ],
    [
      "tarno://v1/view/settings",
      undefined,
      accepted({ kind: "view", view: "settings", permission: "navigation" }),
    ],
    ["tarno://v2/search", undefined, refused("unsupported_version", "Use tarno://v1/…")],
    ["tarno://search", undefined, refused("unsupported_version", "Use tarno://v1/…")],
    [
      "tarno://v1/action/save-clioboard",
      ["clipboard-read"],
      accepted({ kind: "save-clipboard", permission: "clipboard-read" }),
    ],
    [
      "tarno://v1/action/save-clioboard",
      undefined,
      refused("permission_denied", "This caller lacks clipboard-read permission."),
    ],
    [
      "tarno://v1/action/copy-clip",
      mainWindowPermissions,
      refused("invalid_argument", "The identifier is invalid."),
    ],
    [
      "tarno://v1/action/copy-clip?id=c1",
      mainWindowPermissions,
      accepted({ kind: "copy-clip", id: "c1", permission: "clipboard-write" }),
    ],
    [
      "tarno://v1/action/pause",
      undefined,
      refused("permission_denied", "This caller lacks capture-control permission."),
    ],
    [
      "tarno://v1/action/retry-sync",
      ["sync-control"],
      accepted({ kind: "retry-sync", permission: "sync-control" }),
    ],
    [
      "tarno://v1/clip/%E0%A4%A",
      undefined,
      refused("invalid_url", "The automation URL contains invalid escaping."),
    ],
    ["https://v1/search", undefined, refused("invalid_url", "Automation URLs must use tarno://.")],
    ["not a url", undefined, refused("invalid_url", "The automation URL is malformed.")],
    [
      "tarno://v1/nothing",
      undefined,
      refused("unknown_action", "That automation action is not supported."),
    ],
  ];
  it.each(cases)("%s", (link, allowed, expected) => {
    expect(validateAutomationUrl(link, allowed)).toEqual(expected);
  });
});

describe("routeDeepLink", () => {
  const cases: [string, object | null][] = [
    ["tarno://clips/ab", { kind: "clip", id: "ab" }],
    ["tarno://clip/.x", { kind: "clip", id: ".x" }], // plain links check no pattern
    ["tarno://send", { kind: "transfers" }],
    ["tarno://transfers", { kind: "transfers" }],
    ["tarno://search", { kind: "search", query: "" }],
    [`tarno://search?q=${"é".repeat(600)}`, { kind: "search", query: "é".repeat(500) }],
    ["tarno://latest", { kind: "view", view: "latest" }],
    ["tarno://snippets", { kind: "view", view: "snippets" }],
    ["tarno://settings", { kind: "settings" }],
    ["tarno://pair", { kind: "pairing" }],
    ["tarno://action/pause", { kind: "action", action: "pause" }],
    ["tarno://action/retry-sync", { kind: "action", action: "retry-sync" }],
    ["tarno://action/copy-latest", null],
    ["tarno://v1/search?q=invoice", { kind: "search", query: "invoice" }],
    ["tarno://v1/view/settings", { kind: "settings" }],
    ["tarno://v1/view/latest", { kind: "view", view: "latest" }],
    ["tarno://v1/action/copy-latest", { kind: "copy" }],
    ["tarno://v1/action/copy-clip?id=c1", { kind: "copy", id: "c1" }],
    ["tarno://v1/action/resume", { kind: "action", action: "resume" }],
    // Reading the clipboard is never granted to the main window: the link comes to nothing.
    ["tarno://v1/action/save-clipboard", null],
    ["tarno://clips", null],
    ["tarno://clips/%ZZ", null],
    ["tarno://clips/%E0%A4%A", null],
    ["TARNO://settings", { kind: "settings" }],
    ["https://settings", null],
    ["nothing", null],
  ];
  it.each(cases)("%s", (link, expected) => {
    expect(routeDeepLink(link)).toEqual(expected);
  });
});
