// A plain text card of a test, with the fields the test is about.
import type { ClipCard } from "@tarno/core/card";

export const card = (fields: Partial<ClipCard>): ClipCard =>
  ({
    id: "c1",
    kind: "text",
    source: "linux",
    title: "",
    preview: "",
    createdAt: "2026-01-01T00:00:00.000Z",
    copiedAt: "2026-01-01T00:00:00.000Z",
    relativeTime: "now",
    pinned: false,
    favorite: false,
    meta: "",
    charCount: 0,
    concealed: false,
    ephemeral: false,
    collectionIds: [],
    ...fields,
  }) as ClipCard;
