// Snippet files in and out of the clip store: the file's own rules, then one store call.
import {
  exportSnippets,
  parseSnippetFile,
  type SnippetFileProblem,
  type SnippetRecord,
} from "@tarno/core/snippets/index";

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
