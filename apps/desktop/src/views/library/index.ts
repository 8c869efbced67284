// The main window's library view and what the window needs to host it.
export {
  LibraryView,
  jsonSnippetFiles,
  hasPhrase,
  togglePhrase,
  type LibraryActions,
  type LibraryServices,
  type LibraryViewProps,
  type SnippetFileCodec,
} from "./LibraryView";
export { ClipDetailPanel, EmptyState, LocalAiPanel, BulkExpiryDialog } from "./panels";
export { LibraryCard, cardTitle } from "./LibraryCard";
export type { LanguageModelService } from "./localAi";
export { defaultExpiryRules, type ExpiryRules } from "./expiry";
export * from "./model";
