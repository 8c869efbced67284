// The transforms' entry point: "@tarno/core/transforms".
export * from "./color";
export * from "./web";
export * from "./jsonTypes";
export * from "./catalogue";
