// The library area's entry point: "@tarno/core/library".
export * from "./libraryCards";
