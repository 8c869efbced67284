// The seam through which the paste stack reaches the catalogue of text transforms: which apply to
// a clip's text and what one makes of it. The core's catalogue is installed from the start; tests
// may put another in its place.
import type { ClipCard } from "@tarno/core/card";
import {
  applyTextTransform,
  clipTypeOfKind,
  listTextTransforms,
  textTransformById,
} from "@tarno/core/transforms";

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

const CORE: TransformCatalogue = {
  applicable: (text, card) =>
    card.concealed
      ? []
      : listTextTransforms(text, { type: clipTypeOfKind(card.kind) }).map(({ id, label }) => ({
          id,
          label,
        })),
  apply: applyTextTransform,
  label: (id) => textTransformById(id)?.label ?? null,
};

let current: TransformCatalogue = CORE;

export function transformCatalogue(): TransformCatalogue {
  return current;
}

/** Installs a catalogue; null puts the core's back. */
export function setTransformCatalogue(catalogue: TransformCatalogue | null): void {
  current = catalogue ?? CORE;
}
