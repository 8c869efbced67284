// Smart paste decisions, the "plain-text" transform and the copied-instead failure.
import { describe, expect, it } from "vitest";
import {
  PASTE_UNAVAILABLE,
  parseCopiedInstead,
  plainTextTransform,
  smartPasteDecision,
  targetExecutableName,
} from "./smartPaste";

describe("smart paste", () => {
  it.each([
    [
      "C:\\Windows\\System32\\cmd.exe",
      "text",
      "<b>hi</b>",
      "plain-text",
      "Stripped formatting for the terminal.",
    ],
    [
      "/usr/bin/gnome-terminal-server",
      "code",
      "<div>{x}</div>",
      null,
      "Code is pasted verbatim into a terminal.",
    ],
    ["WindowsTerminal.exe", "text", "just words", null, "Already plain text."],
    [
      "/Applications/iTerm2.APP",
      "url",
      "[site](https://x.y)",
      "plain-text",
      "Stripped formatting for the terminal.",
    ],
    ["/usr/bin/gedit", "text", "<b>hi</b>", null, "Pasting unchanged."],
    [null, "text", "<b>hi</b>", null, "Pasting unchanged."],
  ])("%s, %s", (path, kind, content, transform, reason) => {
    expect(smartPasteDecision(path, { kind, content })).toEqual({ transform, reason });
  });

  it("names targets without folder, suffix or case", () => {
    expect(targetExecutableName("C:\\x\\Code.EXE ")).toBe("code");
    expect(targetExecutableName("")).toBe("");
  });
});

describe("the plain-text transform", () => {
  it.each([
    ["<style>p{}</style><p>One</p><p>Two<br>Three</p>", "One\nTwo\nThree"],
    ["a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39;&nbsp;f", "a & b <c> \"d\" 'e' f"],
    ["see [the docs](https://x.y) **now**", "see the docs now"],
    ["  spaced \t out  \n\n\n_edge_", "spaced out\nedge"],
    ["plain", "plain"],
  ])("%j", (input, output) => expect(plainTextTransform(input)).toBe(output));
});

describe("copied instead of pasted", () => {
  it("reads the reason and the keys; other texts are errors", () => {
    expect(parseCopiedInstead(PASTE_UNAVAILABLE)).toEqual({
      reason: "automatic paste is unavailable",
      keys: "Ctrl+V",
    });
    expect(
      parseCopiedInstead(
        "Copied to the clipboard, but macOS blocked it. Press ⌘V in the target app",
      ),
    ).toEqual({
      reason: "macOS blocked it",
      keys: "⌘V",
    });
    expect(parseCopiedInstead("Clipboard write failed: busy")).toBeNull();
    expect(
      parseCopiedInstead("Copied to the clipboard, but x. Press Ctrl + V in the target app."),
    ).toBeNull();
  });
});
