// Snippet files in and out of the clip store: the file's own rules, then one store call.
import {
  exportSnippets,
  parseSnippetFile,
  type SnippetFileProblem,
  type SnippetRecord,
} from "@tarno/core/snippets";

export interface SnippetFileStore {
  importSnippets(list: readonly SnippetRecord[]): Promise<number>;
  snippetsForExport(): Promise<SnippetRecord[]>;
}

export interface SnippetImport {
  imported: number;
  problems: SnippetFileProblem[];
}

/** Imports a file's snippets; an unreadable file throws one of the file sentences. */
export async function importSnippetFile(
  store: SnippetFileStore,
  text: string,
): Promise<SnippetImport> {
  const { snippets, problems } = parseSnippetFile(text);
  const imported = snippets.length > 0 ? await store.importSnippets(snippets) : 0;
  return { imported, problems };
}

export async function exportSnippetFile(
  store: SnippetFileStore,
  now = new Date(),
): Promise<string> {
  return exportSnippets(await store.snippetsForExport(), now);
}

/** The "tarno.snippets" file as the library view's import and export read and write it. */
export const snippetFileCodec = {
  parse(text: string): { entries: SnippetRecord[]; problems: SnippetFileProblem[] } {
    const { snippets, problems } = parseSnippetFile(text);
    return { entries: snippets, problems };
  },
  serialize(entries: readonly SnippetRecord[]): string {
    return exportSnippets(entries, new Date());
  },
};
