// The relay area's entry point: "@tarno/core/relay".
export * from "./client";
export * from "./endpoints";
export * from "./socket";
export * from "./mailbox";
