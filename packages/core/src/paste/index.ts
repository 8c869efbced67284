// The paste area's entry point: "@tarno/core/paste".
export * from "./smartPaste";
