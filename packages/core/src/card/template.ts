// Which clips are snippet templates, as far as cards need to know.

import type { ClipMeta, ClipType } from "../clip/types";

/** "{{", a name, an optional ":argument", "}}"; spaces allowed around the name. */
const PLACEHOLDER = /\{\{ *[A-Za-z][A-Za-z0-9_-]* *(?::[^}]*)?\}\}/;

export function hasPlaceholders(text: string): boolean {
  return PLACEHOLDER.test(text);
}

/** A clip with snippet data, or a text clip whose text holds a placeholder. */
export function isTemplate(clip: { type: ClipType; meta: ClipMeta }, text: string): boolean {
  return clip.meta.snippet !== undefined || (clip.type === "text" && hasPlaceholders(text));
}
