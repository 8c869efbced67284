// The quick preview's own rules: device names, the wrap button, what it shows for a clip without
// a body, device or sample picture, and its keys taken before the host's.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import { QuickPreview, offersWrap, previewDeviceName, type PreviewClip } from "./QuickPreview";

const clip = (over: Partial<PreviewClip>): PreviewClip =>
  ({
    id: "c1",
    kind: "text",
    title: "Note",
    preview: "short note",
    meta: "",
    relativeTime: "",
    concealed: false,
    ...over,
  }) as ClipCard;

describe("quick preview", () => {
  it.each([
    ["Tarno linux", "Linux PC"],
    ["Tarno macos", "Mac"],
    ["Tarno windows", "Windows PC"],
    ["Tarno ios", "iPhone"],
    ["Tarno android", "Android"],
    ["Tarno beos", "Tarno beos"],
    ["Work laptop", "Work laptop"],
  ])("reads the device %j as %j", (name, shown) => {
    expect(previewDeviceName(name)).toBe(shown);
  });

  it("offers the wrap button for code and for a run of 48 characters without white space", () => {
    expect(offersWrap(clip({ kind: "link", body: `https://example.com/${"a".repeat(40)}` }))).toBe(
      true,
    );
    expect(offersWrap(clip({ kind: "code", body: "x = 1" }))).toBe(true);
    expect(offersWrap(clip({ body: "a short text" }))).toBe(false);
    expect(offersWrap(clip({ preview: "b".repeat(48) }))).toBe(true);
  });

  it("shows the preview without a body, an empty source side and no picture of its own", () => {
    const { container } = render(
      <QuickPreview
        clip={clip({ kind: "image", preview: "Image 64×48" })}
        onClose={() => undefined}
        onPaste={() => undefined}
      />,
    );
    expect(screen.getByRole("dialog", { name: "Quick preview" }).textContent).toContain(
      "Image 64×48",
    );
    expect(container.querySelector(".quick-preview-source")?.textContent).toBe("");
    expect(container.querySelector("img")).toBeNull();
  });

  it("takes Space, Escape and Enter before the host and lets other keys pass", () => {
    const onClose = vi.fn();
    const onPaste = vi.fn();
    const host = vi.fn();
    window.addEventListener("keydown", host);
    render(<QuickPreview clip={clip({})} onClose={onClose} onPaste={onPaste} />);
    for (const key of [" ", "Escape", "Enter", "a"]) fireEvent.keyDown(window, { key });
    window.removeEventListener("keydown", host);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onPaste).toHaveBeenCalledTimes(1);
    expect(host.mock.calls.map(([event]) => (event as KeyboardEvent).key)).toEqual(["a"]);
  });
});
