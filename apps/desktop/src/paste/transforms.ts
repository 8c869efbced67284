// The seam through which the paste stack reaches the catalogue of text transforms: which apply to
// a clip's text and what one makes of it. Until a catalogue is installed none applies, and the
// stack offers "Original" only.
import type { ClipCard } from "@tarno/core/card";

export interface StackTransform {
  readonly id: string;
  readonly label: string;
}

export interface TransformCatalogue {
  /** The transforms that apply to this clip's text. */
  applicable(text: string, card: ClipCard): readonly StackTransform[];
  /** The text after the transform, or null when it yields nothing. */
  apply(text: string, transformId: string): string | null;
  label(transformId: string): string | null;
}

const NONE: TransformCatalogue = {
  applicable: () => [],
  apply: () => null,
  label: () => null,
};

let current: TransformCatalogue = NONE;

export function transformCatalogue(): TransformCatalogue {
  return current;
}

/** Installs the catalogue; null puts the empty one back. */
export function setTransformCatalogue(catalogue: TransformCatalogue | null): void {
  current = catalogue ?? NONE;
}
