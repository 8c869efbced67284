// The images area's entry point: "@tarno/core/images".
export * from "./fingerprint";
export * from "./near-duplicates";
export * from "./sniff";
export * from "./surface";
export * from "./thumbnail";
