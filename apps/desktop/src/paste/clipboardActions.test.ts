// The paste road of a page: verification, snippet restriction, fill-in, smart paste, HTML flavour
// and what is written and recorded in each case.
import { describe, expect, it } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import {
  AUTHENTICATION_CANCELLED,
  IMAGE_NOT_HERE,
  SECRET_NOT_HERE,
  copyCard,
  pasteCard,
  type PasteDeps,
} from "./clipboardActions";
import { card as kitCard } from "../views/kit/testing/card";

function card(extra: Partial<ClipCard> = {}): ClipCard {
  return kitCard({ title: "T", preview: "preview", ...extra });
}

interface World {
  deps: PasteDeps;
  written: unknown[][];
  recorded: string[];
}

function world(
  options: {
    text?: string;
    html?: string;
    target?: string | null;
    auth?: boolean;
    authUnavailable?: string | null;
    image?: string | null;
    fillIn?: PasteDeps["fillIn"];
    smart?: boolean;
  } = {},
): World {
  const written: unknown[][] = [];
  const recorded: string[] = [];
  const deps: PasteDeps = {
    commands: {
      pasteText: async (...args) => written.push(["paste_text", ...args]),
      pasteImage: async (url) => written.push(["paste_image", url]),
      copyText: async (...args) => written.push(["copy_text", ...args]),
      copyImage: async (url) => written.push(["copy_image", url]),
      targetApp: async () => options.target ?? null,
      authUnavailable: async () => options.authUnavailable ?? null,
      authenticate: async () => options.auth ?? true,
    },
    source: () => ({
      plaintextOf: async () => options.text ?? "",
      htmlFlavorOf: async () => options.html,
      clipboardImageDataUrl: async () => options.image ?? null,
      recordPaste: async (id) => void recorded.push(id),
    }),
    platform: () => "linux",
    settings: () => ({ smartPasteEnabled: options.smart ?? true }),
    fillIn: options.fillIn,
  };
  return { deps, written, recorded };
}

describe("paste", () => {
  it.each([
    [
      "rich text into an editor keeps its HTML",
      { text: "<b>hi</b>", html: "<b>hi</b>", target: "/usr/bin/gedit" },
      "text",
      false,
      ["<b>hi</b>", "<b>hi</b>", false, null],
    ],
    [
      "HTML-looking text into a terminal goes plain, without HTML",
      { text: "<b>hi</b>", html: "<b>hi</b>", target: "C:\\Windows\\cmd.exe" },
      "text",
      false,
      ["hi", null, false, null],
    ],
    [
      "code into a terminal stays verbatim",
      { text: "<T>() => x", html: "<pre>x</pre>", target: "WindowsTerminal.exe" },
      "code",
      false,
      ["<T>() => x", "<pre>x</pre>", false, null],
    ],
    [
      "plain text asked: no HTML",
      { text: "hi", html: "<i>hi</i>" },
      "text",
      true,
      ["hi", null, true, null],
    ],
    [
      "smart paste switched off",
      { text: "<b>hi</b>", target: "/usr/bin/xterm", smart: false },
      "text",
      false,
      ["<b>hi</b>", null, false, null],
    ],
  ] as const)("%s", async (_name, options, kind, plainText, expected) => {
    const w = world(options);
    expect(await pasteCard(card({ kind }), { plainText }, w.deps)).toBe(true);
    expect(w.written).toEqual([["paste_text", ...expected]]);
    await Promise.resolve();
    expect(w.recorded).toEqual(["c1"]);
  });

  it("a text the store cannot read fails the paste and the copy: no part of it stands in", async () => {
    const w = world();
    const unreadable = "This clip is not available on this device yet.";
    w.deps.source = () => ({
      plaintextOf: async () => Promise.reject(new Error(unreadable)),
      htmlFlavorOf: async () => undefined,
    });
    const large = card({ body: "", preview: "BIG start marker" });
    await expect(pasteCard(large, {}, w.deps)).rejects.toThrow(unreadable);
    await expect(copyCard(large, w.deps)).rejects.toThrow(unreadable);
    expect(w.written).toEqual([]);
  });

  it("the body, then the preview, stands in when the store has no text; a secret never does", async () => {
    const w = world();
    await pasteCard(card({ body: "from body" }), {}, w.deps);
    await pasteCard(card(), {}, w.deps);
    expect(w.written.map((call) => call[1])).toEqual(["from body", "preview"]);
    await expect(pasteCard(card({ concealed: true }), {}, w.deps)).rejects.toThrow(SECRET_NOT_HERE);
  });

  it("a fill-in's cursor offset skips smart paste; a cancelled fill-in writes and records nothing", async () => {
    const template = card({ kind: "template" });
    const filled = world({
      text: "Hi {{name}} <b>{{cursor}}</b>",
      target: "/usr/bin/kitty",
      fillIn: async () => ({ text: "Hi Ann <b></b>", cursorOffset: 4 }),
    });
    await pasteCard(template, {}, filled.deps);
    expect(filled.written).toEqual([["paste_text", "Hi Ann <b></b>", null, false, 4]]);
    const cancelled = world({ text: "Hi {{name}}", fillIn: async () => null });
    expect(await pasteCard(template, {}, cancelled.deps)).toBe(false);
    await Promise.resolve();
    expect(cancelled.written).toEqual([]);
    expect(cancelled.recorded).toEqual([]);
  });

  it("a snippet restricted to another application fails with the restriction and writes nothing", async () => {
    const w = world({ text: "x", target: "C:\\Windows\\notepad.exe" });
    const restricted = card({ snippet: { allowedApps: ["Code.exe"] } });
    await expect(pasteCard(restricted, {}, w.deps)).rejects.toThrow("Only available in Code.exe");
    expect(w.written).toEqual([]);
    const allowed = world({ text: "x", target: "/opt/code/Code" });
    await pasteCard(restricted, {}, allowed.deps);
    expect(allowed.written).toHaveLength(1);
  });

  it("a concealed clip needs proof of presence", async () => {
    const refused = world({ text: "s3cret", auth: false });
    await expect(pasteCard(card({ concealed: true }), {}, refused.deps)).rejects.toThrow(
      AUTHENTICATION_CANCELLED,
    );
    expect(refused.written).toEqual([]);
    const noAgent = world({ text: "s3cret", authUnavailable: "not-set-up" });
    await expect(pasteCard(card({ concealed: true }), {}, noAgent.deps)).rejects.toThrow(
      /No authentication agent/,
    );
    const granted = world({ text: "s3cret" });
    await pasteCard(card({ concealed: true }), {}, granted.deps);
    expect(granted.written[0]![1]).toBe("s3cret");
  });

  it("a picture pastes its data URL, or fails when it is not here", async () => {
    const w = world({ image: "data:image/png;base64,AA==" });
    await pasteCard(card({ kind: "image" }), {}, w.deps);
    expect(w.written).toEqual([["paste_image", "data:image/png;base64,AA=="]]);
    await expect(pasteCard(card({ kind: "image" }), {}, world().deps)).rejects.toThrow(
      IMAGE_NOT_HERE,
    );
  });
});

describe("copy", () => {
  it("copies text with its HTML and records no paste; a picture without data copies its text", async () => {
    const w = world({ text: "hi", html: "<b>hi</b>" });
    await copyCard(card(), w.deps);
    await copyCard(card({ kind: "image" }), w.deps);
    await Promise.resolve();
    expect(w.written).toEqual([
      ["copy_text", "hi", "<b>hi</b>"],
      ["copy_text", "hi", "<b>hi</b>"],
    ]);
    expect(w.recorded).toEqual([]);
  });
});
