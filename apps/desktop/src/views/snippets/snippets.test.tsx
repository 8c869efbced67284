// The fill-in dialog and its place in a paste, and the snippet settings editor driven as a user.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import type { SnippetMeta } from "@tarno/core/clip";
import { handDownViews } from "../../pageServices";
import { platform, setPasteSources } from "../../platform/adapter";
import {
  exportSnippetFile,
  importSnippetFile,
  snippetFileCodec,
  FillInDialog,
  fillInSnippet,
  fillSnippetForPaste,
  NO_CURRENT_APP,
  SnippetSettingsEditor,
} from ".";

const TEMPLATE = "Hello {{input:Name=there}}, {{cursor}}!";

describe("fill-in dialog", () => {
  // A dialog opened by fillInSnippet lives outside the rendered tree: one left by a failed case
  // must not meet the next one.
  afterEach(async () => {
    cleanup();
    for (const dialog of screen.queryAllByRole("dialog"))
      fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("asks for each field with its default, previews, and answers the values on Enter", async () => {
    const answer = fillInSnippet("{{input:Name=there}} from {{Company}} {{input:Name}}", {});
    const dialog = await screen.findByRole("dialog", { name: "Fill in snippet" });
    const name = screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(name));
    expect(name.value).toBe("there");
    expect(name.getAttribute("autocomplete")).toBe("off");
    const company = screen.getByRole("textbox", { name: "Company" });
    expect(dialog.querySelector(".snippet-fill-preview")!.textContent).toBe("there from  there");
    fireEvent.change(company, { target: { value: "Acme" } });
    expect(dialog.querySelector(".snippet-fill-preview")!.textContent).toBe(
      "there from Acme there",
    );
    fireEvent.keyDown(company, { key: "Enter" });
    await expect(answer).resolves.toEqual({ Name: "there", Company: "Acme" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it.each([
    ["Escape", (d: HTMLElement) => fireEvent.keyDown(d, { key: "Escape" })],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
  ])("%s answers null, once", async (_, close) => {
    const onDone = vi.fn();
    render(<FillInDialog template="{{X}}" options={{}} onDone={onDone} />);
    const dialog = screen.getByRole("dialog", { name: "Fill in snippet" });
    close(dialog);
    fireEvent.click(screen.getByRole("button", { name: "Fill & paste" }));
    expect(onDone.mock.calls).toEqual([[null]]);
  });

  it("cuts a long preview to 600 characters", () => {
    render(<FillInDialog template={`${"x".repeat(700)}{{X}}`} options={{}} onDone={() => {}} />);
    const preview = document.querySelector(".snippet-fill-preview")!.textContent!;
    expect(preview).toBe(`${"x".repeat(600)}…`);
  });
});

describe("fillSnippetForPaste", () => {
  const template = { kind: "template" as const, snippet: { variables: { co: "Acme" } } };

  it("renders a template with the values typed, the caret in UTF-16 units", async () => {
    const fillIn = vi.fn(async () => ({}));
    const readClipboard = vi.fn(async () => "ignored");
    await expect(
      fillSnippetForPaste(TEMPLATE, template, { readClipboard, fillIn }),
    ).resolves.toEqual({ text: "Hello there, !", cursorOffset: 1 });
    expect(readClipboard).not.toHaveBeenCalled();
  });

  it("reads the clipboard only for {{clipboard}}, without letting its NUL move the caret", async () => {
    const fillIn = vi.fn(async () => ({}));
    const result = await fillSnippetForPaste("{{clipboard}}{{cursor}} {{variable:co}}", template, {
      readClipboard: async () => "a\u0000b",
      fillIn,
    });
    expect(result).toEqual({ text: "ab Acme", cursorOffset: 5 });
    expect(fillIn).toHaveBeenCalledWith(expect.any(String), {
      variables: { co: "Acme" },
      clipboard: "a\u0000b",
    });
    const unreadable = await fillSnippetForPaste("[{{clipboard}}]", template, {
      readClipboard: () => Promise.reject(new Error("no")),
      fillIn,
    });
    expect(unreadable).toEqual({ text: "[]", cursorOffset: null });
  });

  it("passes other cards through and answers null when cancelled", async () => {
    const deps = { readClipboard: async () => "", fillIn: async () => null };
    await expect(
      fillSnippetForPaste(TEMPLATE, { kind: "text", snippet: undefined }, deps),
    ).resolves.toEqual({ text: TEMPLATE, cursorOffset: null });
    await expect(fillSnippetForPaste(TEMPLATE, template, deps)).resolves.toBeNull();
  });
});

describe("the page's paste", () => {
  it("asks for the fields of a template and pastes the filled text with its caret", async () => {
    // The page's composition hands the fill-in dialog to the paste, as every entry does.
    handDownViews();
    const pasteText = vi.spyOn(platform.clipboard, "pasteText").mockResolvedValue(null);
    setPasteSources(() => ({ plaintextOf: async () => TEMPLATE }));
    const card = { id: "s1", kind: "template", concealed: false, body: TEMPLATE } as ClipCard;
    const pasted = platform.clipboard.paste(card);
    const name = await screen.findByRole("textbox", { name: "Name" });
    fireEvent.keyDown(name, { key: "Enter" });
    await expect(pasted).resolves.toBe(true);
    expect(pasteText).toHaveBeenCalledWith("Hello there, !", null, false, 1);
    const cancelled = platform.clipboard.paste(card);
    fireEvent.keyDown(await screen.findByRole("dialog", { name: "Fill in snippet" }), {
      key: "Escape",
    });
    await expect(cancelled).resolves.toBe(false);
    expect(pasteText).toHaveBeenCalledTimes(1);
    setPasteSources(() => null);
    pasteText.mockRestore();
  });
});

function editor(value: SnippetMeta = {}, currentApp: string | null = "/usr/bin/gedit") {
  const onChange = vi.fn();
  const onCommit = vi.fn();
  const view = render(
    <SnippetSettingsEditor
      value={value}
      folders={["Work", "Home"]}
      onRequestCurrentApp={async () => currentApp}
      onChange={onChange}
      onCommit={onCommit}
    />,
  );
  const last = () => onChange.mock.calls.at(-1)?.[0] as SnippetMeta;
  const committed = () => onCommit.mock.calls.at(-1)?.[0] as SnippetMeta;
  return { view, onChange, onCommit, last, committed };
}

describe("snippet settings editor", () => {
  it("promises search, never expansion, for an abbreviation", () => {
    const e = editor();
    expect(screen.getByText("Type it in search to find this snippet.")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("/addr"), { target: { value: "sig" } });
    expect(screen.getByText("Searching for sig finds this snippet.")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/inside ordinary words|expands/);
    expect(e.last()).toEqual({ abbreviation: "sig" });
    expect(e.onCommit).not.toHaveBeenCalled();
    fireEvent.blur(screen.getByPlaceholderText("/addr"));
    expect(e.committed()).toEqual({ abbreviation: "sig" });
  });

  it("sets and clears a folder from its chip", () => {
    const e = editor({ folder: "Work" });
    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    expect(e.committed()).toEqual({ folder: "Home" });
    fireEvent.click(screen.getByRole("button", { name: "Home" }));
    expect(e.committed()).toEqual({});
  });

  it("adds other names by comma and Enter without repeats, and Backspace removes the last", () => {
    const e = editor({ aliases: ["Sig"] });
    const input = screen.getByRole("textbox", { name: "Other names" });
    expect(input.getAttribute("placeholder")).toBe("Add another name…");
    fireEvent.change(input, { target: { value: "sig, Signature ,  " } });
    fireEvent.keyDown(input, { key: "," });
    expect(e.committed()).toEqual({ aliases: ["Sig", "Signature"] });
    fireEvent.change(input, { target: { value: "Regards" } });
    fireEvent.blur(input);
    expect(e.committed()).toEqual({ aliases: ["Sig", "Signature", "Regards"] });
    fireEvent.keyDown(input, { key: "Backspace" });
    fireEvent.click(screen.getByRole("button", { name: "Remove the name Sig" }));
    expect(e.committed()).toEqual({ aliases: ["Signature"] });
  });

  it("restricts to chosen apps, remembers them across Every app, and takes the app just used", async () => {
    const e = editor({ allowedApps: ["Code.exe"] });
    expect(screen.getByText("Visual Studio Code").getAttribute("title")).toBe("Code.exe");
    fireEvent.click(screen.getByRole("radio", { name: "Every app" }));
    expect(e.committed()).toEqual({});
    expect(
      screen.getByText(
        "Pastes anywhere. Restrict it when a snippet only makes sense in one place.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Only chosen apps" }));
    expect(e.committed()).toEqual({ allowedApps: ["Code.exe"] });
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Add the app I was just in" })),
    );
    expect(e.committed()).toEqual({ allowedApps: ["Code.exe", "/usr/bin/gedit"] });
    expect(screen.getByText(/^Only available in Code\.exe and \/usr\/bin\/gedit\./)).toBeTruthy();
    fireEvent.click(
      screen.getByRole("button", { name: "Remove Visual Studio Code from this snippet's apps" }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Remove Gedit from this snippet's apps" }));
    expect(
      screen.getByText(
        "No apps chosen yet, so this snippet still pastes everywhere. Add one to restrict it.",
      ),
    ).toBeTruthy();
  });

  it("warns when the app just used cannot be told", async () => {
    editor({ allowedApps: ["x"] }, null);
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Add the app I was just in" })),
    );
    expect(screen.getByRole("alert").textContent).toBe(NO_CURRENT_APP);
  });

  it("edits variables, flags a repeated name, and removes a row", () => {
    const e = editor();
    expect(
      screen.getByText("Give the snippet a value it can fill in with {{variable:name}}."),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "+ Add variable" }));
    fireEvent.click(screen.getByRole("button", { name: "+ Add variable" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Variable 1 name" }), {
      target: { value: "company" },
    });
    fireEvent.change(screen.getByRole("textbox", { name: "Variable 1 value" }), {
      target: { value: "Acme" },
    });
    fireEvent.change(screen.getByRole("textbox", { name: "Variable 2 name" }), {
      target: { value: " Company " },
    });
    expect(
      screen.getByText(
        "Two variables are named “Company”. The lower one wins. Rename or remove the other.",
      ),
    ).toBeTruthy();
    expect(e.last()).toEqual({ variables: { company: "Acme", Company: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Remove variable Company" }));
    expect(e.committed()).toEqual({ variables: { company: "Acme" } });
    expect(
      screen.getByText("Each name fills in wherever the snippet uses {{variable:name}}."),
    ).toBeTruthy();
  });
});

describe("snippet files through the clip store", () => {
  it("imports what the file allows, reports the rest, and exports what the store lists", async () => {
    const importSnippets = vi.fn(async (list: readonly unknown[]) => list.length);
    const store = {
      importSnippets,
      snippetsForExport: async () => [{ title: " ", content: "Hi {{x}}" }],
    };
    const file = JSON.stringify({
      kind: "tarno.snippets",
      version: 1,
      snippets: [
        { title: "a", content: "x" },
        { title: "b", content: "" },
      ],
    });
    await expect(importSnippetFile(store, file)).resolves.toEqual({
      imported: 1,
      problems: [{ index: 2, title: "b", reason: "It has no content." }],
    });
    await expect(importSnippetFile(store, "{")).rejects.toThrow("That file isn't valid JSON.");
    expect(importSnippets).toHaveBeenCalledTimes(1);
    const text = await exportSnippetFile(store, new Date("2026-01-02T03:04:05Z"));
    expect(snippetFileCodec.parse(text).entries).toEqual([
      { title: "Untitled snippet", content: "Hi {{x}}" },
    ]);
  });
});
