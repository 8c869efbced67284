// Dragging file and image clips out: the export's file name, and the road from a card to the
// core's prepared file, the desktop's drag and the clean-up.
import { afterEach, describe, expect, it } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import {
  DRAG_OUT_FAILED,
  FULL_IMAGE_MISSING,
  dragImageFileName,
  startNativeDrag,
  type DraggableClip,
} from "./dragOut";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

const clip = (over: Partial<DraggableClip>): DraggableClip =>
  ({
    id: "c1",
    kind: "image",
    title: "Shot",
    preview: "",
    concealed: false,
    ...over,
  }) as ClipCard;

describe("dragImageFileName", () => {
  it.each([
    ["report/2024", "image/jpeg", "report-2024.jpg"],
    ['a\\b:c*d?e"f<g>h|i', "image/png", "a-b-c-d-e-f-g-h-i.png"],
    ["  ", "image/webp", "Tarno image.webp"],
    ["holiday.JPEG", "image/png", "holiday.JPEG"],
    ["version 1.2", "image/gif", "version 1.2.gif"],
    ["diagram", "image/svg+xml", "diagram.svgxml"],
    ["diagram", null, "diagram.png"],
    ["diagram", "image/", "diagram.png"],
  ])("%j of type %j is %j", (title, mime, name) => {
    expect(dragImageFileName(title, mime)).toBe(name);
  });
});

describe("startNativeDrag", () => {
  let shell: FakeShell;
  afterEach(() => shell?.restore());

  const host = () => {
    shell = fakeShell({
      prepare_drag_file: ({ args }) => ({ path: (args as { path: string }).path, icon: "/i.png" }),
      prepare_drag_image: () => ({ path: "/cache/1/Shot.png", icon: "/cache/1/Shot.png" }),
      __drag_start: () => null,
      schedule_drag_export_cleanup: () => null,
    });
    return shell;
  };

  it("leaves other clips, and every clip outside the desktop host, to the web drag", () => {
    expect(startNativeDrag(clip({ kind: "image", body: PNG }), null)).toBe(false);
    host();
    expect(startNativeDrag(clip({ kind: "text" }), null)).toBe(false);
    expect(startNativeDrag(clip({ kind: "link" }), null)).toBe(false);
    expect(shell.calls).toEqual([]);
  });

  it("drags an image from the store's full picture and cleans its export after the drag", async () => {
    host();
    const source = { imageDataUrl: async () => PNG };
    await startNativeDrag(clip({ title: "report/2024", mime: "image/jpeg" }), source);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["prepare_drag_image", { dataUrl: PNG, fileName: "report-2024.jpg" }],
      ["__drag_start", { item: ["/cache/1/Shot.png"], icon: "/cache/1/Shot.png", mode: "copy" }],
      ["schedule_drag_export_cleanup", { path: "/cache/1/Shot.png" }],
    ]);
  });

  it("drags a file from its loaded body, else its path", async () => {
    host();
    const loaded = clip({ kind: "file", body: "/home/u/loaded.pdf" });
    await startNativeDrag(clip({ kind: "file" }), null, async () => loaded);
    await startNativeDrag(clip({ kind: "file", filePath: "/home/u/My File #1.pdf" }), null);
    const starts = shell.calls.filter((c) => c.command === "__drag_start").map((c) => c.args);
    expect(starts).toEqual([
      { item: ["/home/u/loaded.pdf"], icon: "/i.png", mode: "copy" },
      { item: ["/home/u/My File #1.pdf"], icon: "/i.png", mode: "copy" },
    ]);
    expect(shell.commands()).not.toContain("schedule_drag_export_cleanup");
  });

  it("passes a failure on with the core's text, or the general one", async () => {
    host();
    await expect(startNativeDrag(clip({}), null)).rejects.toThrow(FULL_IMAGE_MISSING);
    shell.handlers.prepare_drag_file = () => {
      throw "The drag source is not a file";
    };
    await expect(startNativeDrag(clip({ kind: "file", body: "/tmp" }), null)).rejects.toThrow(
      "The drag source is not a file",
    );
    shell.handlers.prepare_drag_file = () => {
      throw "";
    };
    await expect(startNativeDrag(clip({ kind: "file", body: "/x" }), null)).rejects.toThrow(
      DRAG_OUT_FAILED,
    );
  });
});
