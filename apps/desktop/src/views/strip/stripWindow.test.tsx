// The strip page over a real clip store (in-memory storage, the store source): typing searches
// with the clip store's own search, and adding to the stack reaches the clip store's paste stack.
import { act, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { handDownViews } from "../../pageServices";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../../blobs/blobStore";
import { pageLogEntries } from "../../errors/log";
import { clipOpener } from "../../runtime/runtimeContext";
import { MemoryStorage } from "../../storage/memoryStorage";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo } from "../../store/clipRepo";
import { testEngine } from "../../store/testing/engine";
import PasteStripWindow from "../PasteStripWindow";
import { setStripRepoForTests } from "./stripSource";

// The clip store opens, searches and pastes through several awaits: generous on a loaded machine.
configure({ asyncUtilTimeout: 10_000 });

const NOW = new Date(2026, 11, 17, 15, 0, 0, 0);
const at = (minutes: number) => new Date(NOW.getTime() - minutes * 60_000).toISOString();

let repo: ClipRepo;
let storage: MemoryStorage;
let group: ReturnType<typeof generateGroupKey>;

beforeEach(async () => {
  group = generateGroupKey();
  storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  await storage.saveSettings({ aiEnrichmentEnabled: false, aiEmbeddingsEnabled: false });
  const clips = [
    makeClip(group, "cafe", {
      text: "Café receipt from Monday",
      title: "Receipt",
      createdAt: at(1),
    }),
    makeClip(group, "invoice", {
      text: "Invoice 42 for ACME",
      title: "Invoice 42",
      createdAt: at(2),
    }),
    makeClip(group, "link", {
      type: "link",
      text: "https://acme.example/pricing",
      title: "Pricing page",
      createdAt: at(3),
    }),
    makeClip(group, "picture", {
      type: "image",
      text: "Screenshot",
      title: "Screenshot",
      createdAt: at(4),
    }),
  ];
  for (const clip of clips) await storage.upsertClip(clip);
  repo = new ClipRepo({
    engine: testEngine(storage, memoryBlobStore(), group),
    surface: "strip",
    desktop: false,
    now: () => NOW,
  });
  setStripRepoForTests(repo);
});

afterEach(() => setStripRepoForTests(null));

const shownTitles = () =>
  screen.queryAllByRole("option").map((option) => option.getAttribute("aria-label"));

async function openStrip() {
  render(<PasteStripWindow />);
  await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(4));
}

describe("the strip over the clip store", () => {
  it("searches with the clip store's search: folded accents and its type filter", async () => {
    await openStrip();
    const field = screen.getByRole("textbox", { name: "Search clips" });
    // A plain word filter misses "Café" for "cafe"; the clip store's search folds accents.
    fireEvent.change(field, { target: { value: "cafe" } });
    await waitFor(() => expect(shownTitles()).toEqual(["Receipt"]));
    fireEvent.change(field, { target: { value: "acme" } });
    const expected = (await repo.search("acme", { types: [], limit: 81 })).map((c) => c.title);
    expect(expected).toHaveLength(2);
    await waitFor(() => expect(shownTitles()).toEqual(expected));
    fireEvent.click(screen.getByRole("button", { name: /Links/ }));
    await waitFor(() => expect(shownTitles()).toEqual(["Pricing page"]));
  });

  it("a query typed while the clip store opens waits for it instead of failing", async () => {
    render(<PasteStripWindow />);
    fireEvent.change(screen.getByRole("textbox", { name: "Search clips" }), {
      target: { value: "cafe" },
    });
    await waitFor(() => expect(shownTitles()).toEqual(["Receipt"]));
    expect(screen.queryByText("Search index unavailable")).toBeNull();
  });

  it("adds the selected clip to the clip store's paste stack, and refuses a picture", async () => {
    await openStrip();
    await act(async () => {
      fireEvent.keyDown(window, { key: "s", code: "KeyS" });
    });
    await waitFor(() => expect(repo.getStackIdsSnapshot()).toEqual(["cafe"]));
    await waitFor(() => expect(screen.getByTitle(/^Add to stack/).textContent).toBe("+ Stack 1"));
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.keyDown(window, { key: "End", code: "End" });
    await act(async () => {
      fireEvent.keyDown(window, { key: "s", code: "KeyS" });
    });
    await waitFor(() => expect(screen.getByRole("alert").textContent).not.toBe(""));
    expect(screen.getByRole("alert").textContent).not.toBe("Couldn’t add that to the stack");
    expect(repo.getStackIdsSnapshot()).toEqual(["cafe"]);
  });
});

describe("a snippet pasted from the strip", () => {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  beforeEach(async () => {
    calls.length = 0;
    // The strip page's composition hands the fill-in dialog to the paste.
    handDownViews();
    // Inside the application, with the strip's native list switched off: the clip store's list.
    localStorage.setItem("tarno.nativeLibraryV2.strip", "0");
    window.__TARNO_SHELL__ = { platform: "linux", label: "strip" };
    setTransport({
      async call(command, body) {
        const args = body.kind === "json" ? (JSON.parse(body.text) as Record<string, unknown>) : {};
        calls.push({ command, args });
        return { kind: "json", value: command === "paste_target_app" ? "/usr/bin/gedit" : null };
      },
    });
    await storage.upsertClip(
      makeClip(group, "greeting", {
        text: "Hello {{input:Name=there}}!",
        title: "Greeting",
        createdAt: at(0),
      }),
    );
  });
  afterEach(() => {
    localStorage.clear();
    delete window.__TARNO_SHELL__;
    setTransport(null);
  });

  it("asks for its fields, and keys typed into the fill-in never act on the strip", async () => {
    render(<PasteStripWindow />);
    await waitFor(() => expect(screen.getAllByRole("option").length).toBeGreaterThan(0));
    const first = screen.getAllByRole("option")[0]!;
    expect(first.getAttribute("data-kind")).toBe("template");

    fireEvent.keyDown(window, { key: "Enter", code: "Enter" });
    const name = (await screen.findByRole("textbox", { name: "Name" })) as HTMLInputElement;
    // A digit, S, P and Enter typed into the field belong to the field.
    for (const [key, code] of [
      ["1", "Digit1"],
      ["s", "KeyS"],
      ["p", "KeyP"],
    ]) {
      fireEvent.keyDown(name, { key, code });
    }
    fireEvent.change(name, { target: { value: "Ann" } });
    await act(async () => {
      fireEvent.keyDown(name, { key: "Enter", code: "Enter" });
    });
    await waitFor(() => expect(calls.filter((c) => c.command === "paste_text")).toHaveLength(1));
    expect(calls.find((c) => c.command === "paste_text")!.args.text).toBe("Hello Ann!");
    expect(screen.queryByRole("dialog", { name: "Fill in snippet" })).toBeNull();
    expect(repo.getStackIdsSnapshot()).toEqual([]);
  });
});

describe("a paste the core refuses, with the display refusing too", () => {
  afterEach(() => {
    localStorage.clear();
    delete window.__TARNO_SHELL__;
    setTransport(null);
  });

  it("shows the failure in the strip and logs the display's refusal once", async () => {
    localStorage.setItem("tarno.nativeLibraryV2.strip", "0");
    window.__TARNO_SHELL__ = { platform: "linux", label: "strip" };
    const shown: unknown[] = [];
    setTransport({
      async call(command, body) {
        if (command === "paste_text")
          return { kind: "error", message: "The target window is gone" };
        if (command === "show_hud") {
          shown.push(body.kind === "json" ? JSON.parse(body.text) : null);
          return { kind: "error", message: "show_hud refused" };
        }
        return { kind: "json", value: command === "paste_target_app" ? "/usr/bin/gedit" : null };
      },
    });
    const refusals = () => pageLogEntries().filter((e) => e.event === "hud.show.refused");
    const before = refusals().length;
    await openStrip();
    await act(async () => {
      fireEvent.keyDown(window, { key: "Enter", code: "Enter" });
    });
    await waitFor(() => expect(refusals()).toHaveLength(before + 1));
    expect(refusals().at(-1)!.fields).toMatchObject({ kind: "error" });
    expect(shown).toEqual([
      {
        message: {
          kind: "error",
          title: "Couldn’t paste that clip",
          detail: "The target window is gone",
          icon: "warning",
          timeoutMs: 5000,
        },
      },
    ]);
  });
});
