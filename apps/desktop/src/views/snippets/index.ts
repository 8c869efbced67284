export * from "./FillInDialog";
export * from "./SnippetSettingsEditor";
