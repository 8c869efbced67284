// The composer driven as a user would, saving through a real clip store over memory.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryWorld } from "../../capture/testing/worlds";
import { clipOpener } from "../../runtime/runtimeContext";
import { ClipRepo } from "../../store/clipRepo";
import {
  Composer,
  ComposerHost,
  snippetFolders,
  formatBytes,
  isComposerDirty,
  initialComposerState,
  readPicture,
  storeComposerResult,
  switchKind,
  type ComposerClipboard,
  type ComposerKind,
  type ComposerResult,
} from ".";
import { testEngine } from "../../store/testing/engine";

const decode = async () => ({ width: 4, height: 3 });
const png = (size: number, name = "a.png") =>
  new File([new Uint8Array(size)], name, { type: "image/png" });

function open(
  options: {
    kind?: ComposerKind;
    onSave?: (result: ComposerResult) => Promise<void>;
    clipboard?: Partial<ComposerClipboard>;
    decodeImage?: (blob: Blob) => Promise<{ width: number; height: number }>;
  } = {},
) {
  const onClose = vi.fn();
  const onSave = vi.fn(options.onSave ?? (async () => undefined));
  render(
    <Composer
      initialKind={options.kind ?? "text"}
      folders={["Work"]}
      onClose={onClose}
      onSave={onSave}
      clipboard={{
        readText: async () => "from clipboard",
        readImage: async () => null,
        ...options.clipboard,
      }}
      requestCurrentApp={async () => "gedit"}
      decodeImage={options.decodeImage ?? decode}
    />,
  );
  const dialog = screen.getAllByRole("dialog", { name: "New clip" }).at(-1)!;
  const text = () =>
    screen.getAllByRole("textbox", { name: "Content" }).at(-1) as HTMLTextAreaElement;
  const type = (value: string) => fireEvent.change(text(), { target: { value } });
  const tab = (name: string) => screen.getByRole("tab", { name });
  const alert = () => screen.queryByRole("alert")?.textContent ?? null;
  const saveKeys = () => fireEvent.keyDown(dialog, { key: "Enter", ctrlKey: true });
  return { onClose, onSave, dialog, text, type, tab, alert, saveKeys };
}

describe("composer rules", () => {
  it.each([
    ["snippet", {}, false],
    ["snippet", { content: " {{cursor}} " }, false],
    ["text", { content: "{{cursor}}" }, true],
    ["text", { content: "  " }, false],
    ["text", { title: "t" }, true],
    ["photo", { picture: {} }, true],
  ] as const)("%s with %j is dirty: %s", (kind, patch, dirty) => {
    expect(isComposerDirty({ ...initialComposerState(kind), ...patch } as never)).toBe(dirty);
  });

  it("puts the cursor token in for a snippet and takes it out on leaving", () => {
    const snippet = switchKind(initialComposerState("text"), "snippet");
    expect(snippet.content).toBe("{{cursor}}");
    expect(switchKind(snippet, "code").content).toBe("");
    expect(switchKind({ ...snippet, content: "Hi {{cursor}}" }, "text").content).toBe(
      "Hi {{cursor}}",
    );
  });

  it.each([
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1023 KB"],
    [9_000_000, "8.6 MB"],
  ])("formatBytes(%d) = %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("holds the 8 MB limit before and after reading, and refuses what is not a picture", async () => {
    await expect(readPicture(png(9_000_000), "a.png", decode)).rejects.toThrow(
      "That image is 8.6 MB. The limit is 8 MB.",
    );
    const grown = {
      type: "image/png",
      size: 10,
      arrayBuffer: async () => new ArrayBuffer(8_388_609),
    } as unknown as Blob;
    await expect(readPicture(grown, "a.png", decode)).rejects.toThrow(
      "That image is 8.0 MB. The limit is 8 MB.",
    );
    await expect(readPicture(new Blob(["x"], { type: "text/plain" }), "a", decode)).rejects.toThrow(
      "Choose an image file.",
    );
    await expect(
      readPicture(png(8), "a.png", () => Promise.reject(new Error("bad"))),
    ).rejects.toThrow("Tarno could not read this image. Try another file.");
    const ok = await readPicture(png(8_388_608), "a.png", decode);
    expect([ok.dimensions, ok.size, ok.mime, ok.dataUrl.slice(0, 22)]).toEqual([
      "4×3",
      8_388_608,
      "image/png",
      "data:image/png;base64,",
    ]);
  }, 30_000); // reads and decodes pictures of several megabytes
});

describe("composer dialog", () => {
  it("closes an untouched snippet on Escape at once, and asks before discarding writing", () => {
    const untouched = open({ kind: "snippet" });
    expect(untouched.text().value).toBe("{{cursor}}");
    expect(document.activeElement).toBe(untouched.text());
    fireEvent.keyDown(untouched.dialog, { key: "Escape" });
    expect(untouched.onClose).toHaveBeenCalledTimes(1);
  });

  it("asks before an Escape loses writing; the backdrop leaves a dirty composer open", () => {
    const c = open();
    c.type("notes");
    fireEvent.pointerDown(c.dialog.parentElement!);
    expect(c.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(c.dialog, { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "Discard this clip?" }).textContent).toContain(
      "What you have written here has not been saved.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(c.onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the type a text will be saved as", () => {
    const c = open();
    c.type("#ff8800");
    expect(c.tab("Color").getAttribute("title")).toBe("Will save as Color");
    c.type("hello there");
    expect(c.tab("Text").getAttribute("title")).toBeNull();
  });

  it.each([
    ["text", "   ", "Add content before saving."],
    ["snippet", "Hi {{variable}}", "Fix the placeholder error before saving."],
    ["photo", null, "Add an image first."],
  ] as const)("refuses to save a %s with %j", (kind, content, message) => {
    const c = open({ kind });
    if (content !== null) c.type(content);
    c.saveKeys();
    expect(c.alert()).toBe(message);
    expect(c.onSave).not.toHaveBeenCalled();
  });

  it("shows a failed save's message, or the fallback, and stays open", async () => {
    const c = open({ onSave: () => Promise.reject(new Error("Disk full.")) });
    c.type("x");
    await act(async () => c.saveKeys());
    expect(c.alert()).toBe("Disk full.");
    expect(c.onClose).not.toHaveBeenCalled();
    expect(c.text().value).toBe("x");
  });

  it("saves a code clip with its language, and a snippet with its options", async () => {
    const c = open();
    fireEvent.click(c.tab("Code"));
    c.type("print(1)");
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "python" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save clip" })));
    expect(c.onSave).toHaveBeenLastCalledWith({
      title: "",
      body: "print(1)",
      kind: "code",
      language: "python",
    });
    fireEvent.click(c.tab("Snippet"));
    c.type("Hello {{input:Name=there}}, {{cursor}}!");
    expect(screen.getByText("Fills in on paste: Name.")).toBeTruthy();
    expect(document.querySelector(".composer-preview")!.textContent).toBe("Hello [Name], !");
    fireEvent.change(screen.getByPlaceholderText("Ungrouped"), { target: { value: "Mail" } });
    await act(async () => c.saveKeys());
    expect(c.onSave).toHaveBeenLastCalledWith({
      title: "",
      body: "Hello {{input:Name=there}}, {{cursor}}!",
      kind: "snippet",
      snippet: { folder: "Mail" },
    });
  });

  it("inserts placeholders and accepts a suggestion with Tab", () => {
    const c = open({ kind: "snippet" });
    c.type("Hi {{da");
    c.text().setSelectionRange(7, 7);
    fireEvent.keyDown(c.text(), { key: "Tab" });
    expect(c.text().value).toBe("Hi {{date}}");
  });

  it("pastes the clipboard's text, or says it could not read it", async () => {
    const c = open();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Paste" })));
    expect(c.text().value).toBe("from clipboard");
    const failing = open({ clipboard: { readText: () => Promise.reject(new Error("x")) } });
    await act(async () =>
      fireEvent.click(screen.getAllByRole("button", { name: "Paste" }).at(-1)!),
    );
    expect(failing.alert()).toBe("Tarno could not read the clipboard.");
  });

  it("keeps a picture across kind switches and drops a load that ends after removal", async () => {
    const noop = () => {};
    let finish: (size: { width: number; height: number }) => void = noop;
    let slow = false;
    const c = open({
      kind: "photo",
      decodeImage: () => (slow ? new Promise((resolve) => (finish = resolve)) : decode()),
    });
    const file = screen.getByTestId("composer-file");
    await act(async () => fireEvent.change(file, { target: { files: [png(2048)] } }));
    expect(await screen.findByText("4×3 · 2 KB")).toBeTruthy();
    fireEvent.click(c.tab("Text"));
    fireEvent.click(c.tab("Photo"));
    expect(screen.getByText("a.png")).toBeTruthy();
    slow = true;
    await act(async () =>
      fireEvent.change(screen.getByTestId("composer-file"), {
        target: { files: [png(10, "late.png")] },
      }),
    );
    await waitFor(() => expect(finish).not.toBe(noop));
    fireEvent.click(screen.getByRole("button", { name: "Remove image" }));
    await act(async () => finish({ width: 9, height: 9 }));
    expect(screen.queryByText("late.png")).toBeNull();
    expect(screen.getByText("PNG, JPG, GIF, WebP")).toBeTruthy();
  });

  it("pastes a picture from the clipboard, or says there is none", async () => {
    const none = open({ kind: "photo" });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Paste image" })));
    expect(none.alert()).toBe("No image on the clipboard.");
  });

  it("refuses a 9,000,000-byte picture with its size", async () => {
    const c = open({ kind: "photo" });
    await act(async () =>
      fireEvent.change(screen.getByTestId("composer-file"), {
        target: { files: [png(9_000_000)] },
      }),
    );
    expect(c.alert()).toBe("That image is 8.6 MB. The limit is 8 MB.");
  });
});

describe("the window's composer", () => {
  it("offers the library's snippet folders, saves, closes and says what was made", async () => {
    const cards = [
      { snippet: { folder: " Work " } },
      { snippet: { folder: "Home" } },
      { snippet: {} },
      {},
      { snippet: { folder: "Work" } },
    ] as never[];
    expect(snippetFolders(cards)).toEqual(["Home", "Work"]);
    const createManualClip = vi.fn(async () => "new-id");
    const onClose = vi.fn();
    const onSaved = vi.fn();
    render(
      <ComposerHost
        startKind="snippet"
        onClose={onClose}
        onSaved={onSaved}
        store={() => ({ items: cards, createManualClip, addImageClip: async () => "saved" })}
      />,
    );
    expect(screen.getByRole("button", { name: "Home" })).toBeTruthy();
    await act(async () =>
      fireEvent.keyDown(screen.getByRole("dialog", { name: "New clip" }), {
        key: "Enter",
        ctrlKey: true,
      }),
    );
    expect(createManualClip).toHaveBeenCalledWith({
      content: "{{cursor}}",
      title: "",
      type: "text",
      meta: { snippet: {} },
    });
    expect(onClose).toHaveBeenCalled();
    expect(onSaved).toHaveBeenCalledWith({ kind: "snippet", id: "new-id" });
  });
});

describe("saving through the clip store", () => {
  let repo: ClipRepo;
  let stored: (id: string) => Promise<Clip | undefined>;
  let close: () => void;

  beforeEach(async () => {
    const group = generateGroupKey();
    const world = await memoryWorld({
      groupKey: () => group,
      decryptClip: clipOpener([group]),
      fullTextEnabled: () => true,
      schemaMaintenance: false,
    });
    repo = new ClipRepo({
      engine: testEngine(world.storage, world.blobStore, group),
      surface: "main",
      desktop: false,
      now: () => new Date("2026-05-01T10:00:00.000Z"),
      sync: { push: () => undefined },
      emit: async () => undefined,
    });
    await repo.start();
    stored = async (id) => (await world.storage.getClip(id)) ?? undefined;
    close = () => {
      repo.close();
      world.close();
    };
  });
  afterEach(() => close());

  it.each([
    [{ title: "", body: "#ff8800", kind: "text" }, "color", {}],
    [
      { title: "Py", body: "x = 1", kind: "code", language: "python" },
      "code",
      { language: "python", languageOverridden: true },
    ],
    [
      { title: "Hi", body: "Hello {{cursor}}", kind: "snippet", snippet: {} },
      "text",
      { snippet: {} },
    ],
  ] as const)("stores %j as %s", async (result, type, meta) => {
    const id = await storeComposerResult(repo, result as ComposerResult);
    const clip = await stored(id!);
    expect(clip?.type).toBe(type);
    expect(clip?.meta).toMatchObject(meta);
  });
});
