// Search in the main window: the flow the library view runs, the box, chips and banners, saved
// searches and smart collections.
export * from "./queryEdits";
export * from "./route";
export * from "./useSearchFlow";
export * from "./SearchBox";
export * from "./SavedSearches";
export * from "./SmartCollections";
export * from "./useLibrarySearch";
