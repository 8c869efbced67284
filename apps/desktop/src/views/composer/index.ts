export * from "./Composer";
export * from "./composerModel";
