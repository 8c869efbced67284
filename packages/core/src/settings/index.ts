// The settings area's entry point: "@tarno/core/settings".
export * from "./onboarding";
export * from "./settingsIndex";
