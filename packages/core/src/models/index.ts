// The models area's entry point: "@tarno/core/models".
export * from "./pinnedModels";
export * from "./catalogue";
export * from "./modelErrors";
