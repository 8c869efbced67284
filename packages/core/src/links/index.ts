// The links area's entry point: "@tarno/core/links".
export * from "./automation";
export * from "./link-preview";
export * from "./public-url";
