// The expiry area's entry point: "@tarno/core/expiry".
export * from "./expiry";
