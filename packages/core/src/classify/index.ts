// The classify area's entry point: "@tarno/core/classify".
export * from "./address";
export * from "./classify";
export * from "./code";
export * from "./color";
export * from "./secrets";
