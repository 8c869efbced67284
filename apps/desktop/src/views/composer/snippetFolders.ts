// The snippet folders in use, apart from the composer: the library lists them before any composer
// has loaded.
import type { ClipCard } from "@tarno/core/card";

/** The folders of the snippets in the library, each once, in order of name. */
export function snippetFolders(cards: readonly ClipCard[]): string[] {
  const folders = new Set<string>();
  for (const card of cards) {
    const folder = card.snippet?.folder?.trim();
    if (folder) folders.add(folder);
  }
  return [...folders].sort((a, b) => a.localeCompare(b));
}
