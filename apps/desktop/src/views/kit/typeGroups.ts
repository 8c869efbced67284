// The type groups of the filter chips: what each is called, which stored clip types a library
// query asks for, which card kinds it keeps, and its accent from the kind palette.
import type { CardKind, ClipCard } from "@tarno/core/card";
import { clipTypeColors } from "@tarno/design-tokens";

export interface TypeGroup {
  readonly key: string;
  readonly label: string;
  /** Card kinds the group keeps. */
  readonly kinds: readonly CardKind[];
  /** Clip types a library query for the group asks for. */
  readonly clipTypes: readonly string[];
  readonly accent: string;
}

const group = (
  key: keyof typeof clipTypeColors,
  label: string,
  kinds: readonly CardKind[] = [key as CardKind],
  clipTypes: readonly string[] = [key],
): TypeGroup => ({ key, label, kinds, clipTypes, accent: clipTypeColors[key].accent });

export const TYPE_GROUPS: readonly TypeGroup[] = [
  group("link", "Links"),
  group("text", "Text", ["text", "template"], ["text", "tracking"]),
  group("code", "Code"),
  group("email", "Emails"),
  group("phone", "Phone numbers"),
  group("address", "Addresses"),
  group("color", "Colors"),
  group("image", "Images"),
  group("file", "Files"),
  group("secret", "Secrets", ["secret"], ["password"]),
];

export const typeGroup = (key: string): TypeGroup | undefined =>
  TYPE_GROUPS.find((entry) => entry.key === key);

/** Whether a card belongs to a group; a url counts as a link, an unknown key matches nothing. */
export function groupMatches(key: string, card: Pick<ClipCard, "kind">): boolean {
  const kind = (card.kind as string) === "url" ? "link" : card.kind;
  return typeGroup(key)?.kinds.includes(kind) ?? false;
}

/** The clip types a library query for the group asks for; none for an unknown key. */
export const groupClipTypes = (key: string): readonly string[] => typeGroup(key)?.clipTypes ?? [];
