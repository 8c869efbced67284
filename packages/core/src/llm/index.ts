// The language model's presets and prompts: "@tarno/core/llm".
export * from "./presets";
