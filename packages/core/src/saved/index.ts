// The saved area's entry point: "@tarno/core/saved".
export * from "./savedSearches";
export * from "./smartCollections";
