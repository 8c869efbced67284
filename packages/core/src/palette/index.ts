// The palette area's entry point: "@tarno/core/palette".
export * from "./commandScore";
