// The backup area's entry point: "@tarno/core/backup".
export * from "./archive";
export * from "./checks";
export * from "./legacy";
export * from "./snapshot";
export * from "./export";
export * from "./recoveryKey";
