// The intents area's entry point: "@tarno/core/intents".
export * from "./intents";
