// The languages a code clip can be coloured as: the highlighter's grammars, and what the detail
// panel and the composer offer to choose. Kept apart from the highlighter so that a list of names
// does not load it.
export interface CodeLanguage {
  readonly id: string;
  readonly label: string;
}

/** The languages a clip can be coloured as, in the order the pickers offer them. */
export const CODE_LANGUAGES: readonly CodeLanguage[] = [
  { id: "bash", label: "Shell" },
  { id: "cpp", label: "C++" },
  { id: "csharp", label: "C#" },
  { id: "css", label: "CSS" },
  { id: "go", label: "Go" },
  { id: "java", label: "Java" },
  { id: "javascript", label: "JavaScript" },
  { id: "json", label: "JSON" },
  { id: "kotlin", label: "Kotlin" },
  { id: "php", label: "PHP" },
  { id: "python", label: "Python" },
  { id: "ruby", label: "Ruby" },
  { id: "rust", label: "Rust" },
  { id: "sql", label: "SQL" },
  { id: "swift", label: "Swift" },
  { id: "typescript", label: "TypeScript" },
  { id: "xml", label: "HTML / XML" },
  { id: "yaml", label: "YAML" },
];
