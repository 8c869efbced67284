// The records area's entry point: "@tarno/core/records".
export * from "./clip";
export * from "./collection";
export * from "./device";
export * from "./enrichment";
export * from "./outbox";
export * from "./pasteStack";
export * from "./revision";
export * from "./row";
export * from "./thumbnails";
