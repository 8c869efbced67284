// The card area's entry point: "@tarno/core/card".
export * from "./card";
export * from "./relative-time";
export * from "./template";
