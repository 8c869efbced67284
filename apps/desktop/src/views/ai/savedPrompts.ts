// The custom prompts a user keeps (the settings key `savedPrompts`), named by their first 42
// characters.
export interface SavedPrompt {
  id: string;
  name: string;
  prompt: string;
  createdAt: string;
}

const NAME_LIMIT = 42;

export function savedPromptName(prompt: string): string {
  return prompt.length <= NAME_LIMIT ? prompt : `${prompt.slice(0, NAME_LIMIT)}…`;
}

/** The stored list, leaving out entries that are not saved prompts. */
export function savedPromptsOf(value: unknown): SavedPrompt[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (p): p is SavedPrompt =>
      typeof p === "object" &&
      p !== null &&
      typeof (p as SavedPrompt).id === "string" &&
      typeof (p as SavedPrompt).name === "string" &&
      typeof (p as SavedPrompt).prompt === "string",
  );
}

export function addSavedPrompt(
  list: readonly SavedPrompt[],
  prompt: string,
  now: Date = new Date(),
): SavedPrompt[] {
  const text = prompt.trim();
  if (text === "" || list.some((p) => p.prompt === text)) return [...list];
  return [
    ...list,
    {
      id: crypto.randomUUID(),
      name: savedPromptName(text),
      prompt: text,
      createdAt: now.toISOString(),
    },
  ];
}

export function forgetSavedPrompt(list: readonly SavedPrompt[], id: string): SavedPrompt[] {
  return list.filter((p) => p.id !== id);
}
