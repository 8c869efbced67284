// The testing area's entry point: "@tarno/core/testing".
export * from "./corpus";
export * from "./fakes";
export * from "./backupSnapshots";
export * from "./lanWire";
