export * from "./FillInDialog";
export * from "./SnippetSettingsEditor";
export * from "./snippetFile";
export * from "./pasteFill";
