// The search area's entry point: "@tarno/core/search".
export * from "./aliases";
export * from "./fold";
export * from "./indexText";
export * from "./plan";
export * from "./modelPlan";
export * from "./scorer";
export * from "./semantic";
export * from "./enrichment";
