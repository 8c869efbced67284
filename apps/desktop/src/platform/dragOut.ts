// Dragging file and image clips out of the window as real files. The web view cannot drag a file
// of the disk, so a card cancels its own drag and the core prepares the file and starts the
// desktop's drag from the same button press; an image is written to the drag cache first and
// cleaned up a minute after the drag ended.
import type { ClipCard } from "@tarno/core/card";
import { isDesktopHost } from "../bridge";
import { errorTextOf } from "../errors/categories";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

export const DRAG_OUT_FAILED = "That clip couldn’t be dragged out";
export const FULL_IMAGE_MISSING = "The full-resolution image is not available on this device.";

/** A card, with the image address card views may carry. */
export type DraggableClip = ClipCard & { readonly imageUrl?: string };

/** What the drag reads from the clip store; each member may be missing where no store runs. */
export interface DragOutSource {
  imageDataUrl?(id: string): Promise<string | null>;
  plaintextOf?(id: string): Promise<string>;
}

interface DragItem {
  path: string;
  icon: string;
}

const RESERVED = /[\\/:*?"<>|]/g;
const EXTENSION = /\.[A-Za-z0-9]{2,8}$/;

/** The export's file name for an image titled `title` of type `mime`. */
export function dragImageFileName(title: string, mime?: string | null): string {
  const name = title.replace(RESERVED, "-").trim() || "Tarno image";
  if (EXTENSION.test(name)) return name;
  const slash = mime?.indexOf("/") ?? -1;
  const subtype =
    mime && slash >= 0
      ? mime
          .slice(slash + 1)
          .replace(/jpeg/g, "jpg")
          .replace(/[^A-Za-z0-9]/g, "")
      : "";
  return `${name}.${subtype || "png"}`;
}

function failureText(error: unknown): string {
  const text = typeof error === "string" || error instanceof Error ? errorTextOf(error) : "";
  return text.trim() === "" ? DRAG_OUT_FAILED : text;
}

async function fileOf(clip: DraggableClip, source: DragOutSource | null): Promise<string> {
  if (clip.body) return clip.body;
  if (clip.filePath) return clip.filePath;
  if (!clip.concealed) {
    const plain = await source?.plaintextOf?.(clip.id).catch(() => "");
    if (plain) return plain;
  }
  return clip.concealed ? "" : clip.preview;
}

async function imageOf(clip: DraggableClip, source: DragOutSource | null): Promise<string> {
  const stored = await source?.imageDataUrl?.(clip.id).catch(() => null);
  if (stored) return stored;
  if (clip.imageUrl?.startsWith("data:")) return clip.imageUrl;
  if (clip.body?.startsWith("data:")) return clip.body;
  throw new Error(FULL_IMAGE_MISSING);
}

async function dragOut(
  clip: DraggableClip,
  source: DragOutSource | null,
  load?: () => Promise<DraggableClip | null>,
): Promise<void> {
  const full = (load ? await load() : null) ?? clip;
  const quiet = { announce: false };
  const item =
    full.kind === "file"
      ? await invokeNative<DragItem>(
          "prepare_drag_file",
          { path: await fileOf(full, source) },
          NO_PREVIEW,
          quiet,
        )
      : await invokeNative<DragItem>(
          "prepare_drag_image",
          {
            dataUrl: await imageOf(full, source),
            fileName: dragImageFileName(full.title, full.mime),
          },
          NO_PREVIEW,
          quiet,
        );
  try {
    await invokeNative<null>(
      "__drag_start",
      { item: [item.path], icon: item.icon, mode: "copy" },
      NO_PREVIEW,
      quiet,
    );
  } finally {
    if (full.kind === "image") {
      await invokeNative<null>("schedule_drag_export_cleanup", { path: item.path }, null, quiet);
    }
  }
}

/**
 * Starts the desktop's drag of a file or image clip inside the desktop shell: false for any other
 * clip, whose card keeps its own web drag; otherwise a promise that settles when the drag has
 * ended, rejecting with an error whose message is the failure's text.
 */
export function startNativeDrag(
  clip: DraggableClip,
  source: DragOutSource | null,
  load?: () => Promise<DraggableClip | null>,
): false | Promise<void> {
  if (!isDesktopHost() || (clip.kind !== "file" && clip.kind !== "image")) return false;
  return dragOut(clip, source, load).catch((error: unknown) => {
    throw new Error(failureText(error));
  });
}
