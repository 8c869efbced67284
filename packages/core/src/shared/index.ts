// The shared area's entry point: "@tarno/core/shared".
export * from "./aiPower";
export * from "./appNames";
export * from "./clock";
export * from "./copyName";
export * from "./errorMessage";
export * from "./result";
export * from "./sealed";
export * from "./settings";
export * from "./utf8";
