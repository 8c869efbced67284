// The pairing area's entry point: "@tarno/core/pairing".
export * from "./cpace";
export * from "./envelopes";
export * from "./errors";
export * from "./rendezvous";
export * from "./orchestrator";
