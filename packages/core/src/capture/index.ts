// The capture area's entry point: "@tarno/core/capture".
export * from "./apps";
export * from "./decision";
export * from "./rules";
