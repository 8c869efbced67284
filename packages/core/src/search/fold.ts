// How search compares texts: accents folded away, case ignored, queries split into terms.

const MARKS = /\p{M}/gu;
const NOT_WORD = /[^\p{L}\p{N}]+/u;
const WORD_CHAR = /[\p{L}\p{N}]/u;

/** Lower case without accents: Café folds to cafe. A character whose bare form is longer stays. */
export function foldForSearch(text: string): string {
  let ascii = true;
  for (let i = 0; i < text.length && ascii; i += 1) ascii = text.charCodeAt(i) < 128;
  if (ascii) return text.toLowerCase();
  let out = "";
  for (const ch of text) {
    const bare = ch.normalize("NFD").replace(MARKS, "");
    out += bare.length === 1 ? bare : ch;
  }
  return out.toLowerCase();
}

/** The pieces of a text between runs of characters that are neither letters nor digits. */
export function splitWords(text: string): string[] {
  return text.split(NOT_WORD).filter((piece) => piece !== "");
}

/** Whether position `at` of `text` starts it or follows a character that is no letter or digit. */
export function startsWord(text: string, at: number): boolean {
  if (at <= 0) return true;
  let before = text[at - 1]!;
  const unit = text.charCodeAt(at - 1);
  if (unit >= 0xdc00 && unit <= 0xdfff && at >= 2) before = text.slice(at - 2, at);
  return !WORD_CHAR.test(before);
}

export interface SearchTerm {
  text: string;
  /** A quoted phrase: matched exactly, never aliased or corrected. */
  literal: boolean;
}

/** Quoted runs become literal terms; the rest is folded and split into plain terms. */
export function parseSearchTerms(query: string): SearchTerm[] {
  const terms: SearchTerm[] = [];
  const rest = query.replace(/"([^"]+)"/g, (_whole, inner: string) => {
    const text = foldForSearch(inner).trim();
    if (text !== "") terms.push({ text, literal: true });
    return " ";
  });
  for (const word of splitWords(foldForSearch(rest))) terms.push({ text: word, literal: false });
  return terms;
}

export function hasAsciiDigit(text: string): boolean {
  return /[0-9]/.test(text);
}

/** Whether position `at` of `text` ends it or is followed by a character that is no letter or digit. */
export function endsWord(text: string, at: number): boolean {
  if (at >= text.length) return true;
  const code = text.codePointAt(at)!;
  return !WORD_CHAR.test(String.fromCodePoint(code));
}
