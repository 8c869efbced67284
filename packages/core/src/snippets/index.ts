// Snippets: the placeholder language, rendering, problems, app restrictions and the snippet file.
export * from "./grammar";
export * from "./render";
export * from "./lint";
export * from "./apps";
export * from "./file";
export * from "./meta";
