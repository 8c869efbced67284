// The clip area's entry point: "@tarno/core/clip".
export * from "./changes";
export * from "./domains";
export * from "./hash";
export * from "./ids";
export * from "./text";
export * from "./types";
