// The crypto area's entry point: "@tarno/core/crypto".
export * from "./base64";
export * from "./bytes";
export * from "./keys";
export * from "./labels";
export * from "./sealed";
