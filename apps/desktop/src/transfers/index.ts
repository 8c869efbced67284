export * from "./bridge";
export * from "./keys";
export * from "./manager";
export * from "./service";
