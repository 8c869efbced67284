// The sync area's entry point: "@tarno/core/sync".
export * from "./clock";
export * from "./merge";
export * from "./records";
export * from "./wire";
export * from "./frames";
export * from "./replica";
export * from "./session";
export * from "./mesh";
export * from "./blobs";
export * from "./lan";
export * from "./lanBridge";
export * from "./node";
export * from "./engine";
export * from "./devices";
export * from "./manager";
export * from "./inspector";
