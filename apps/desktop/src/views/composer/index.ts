export * from "./Composer";
export * from "./composerModel";
export * from "./ComposerHost";
