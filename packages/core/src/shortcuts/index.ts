export * from "./table";
export * from "./accelerator";
export * from "./conflicts";
export * from "./help";
export * from "./match";
