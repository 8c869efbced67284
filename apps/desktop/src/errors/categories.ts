// Failure categories and the one sentence of each that a user may read.
export type ErrorCategory =
  "storage" | "permission" | "encryption" | "network" | "sync" | "configuration" | "unknown";

// Tested in this order; a word matches anywhere, also inside a longer word.
const RULES: ReadonlyArray<readonly [ErrorCategory, readonly string[]]> = [
  ["storage", ["sqlite", "database", "disk", "corrupt", "quota"]],
  ["permission", ["permission", "denied", "revoked", "not allowed"]],
  ["encryption", ["decrypt", "encrypt", "keychain", "keystore", "missing key"]],
  ["network", ["network", "socket", "relay", "offline", "fetch", "timeout"]],
  ["sync", ["sync", "cursor", "delta", "clock"]],
  ["configuration", ["config", "environment", "url"]],
];

const SENTENCES: Readonly<Record<ErrorCategory, string>> = {
  storage: "Tarno could not read or save local data. Open Diagnostics before retrying.",
  permission: "A required system permission is unavailable. Review it in Settings.",
  encryption: "Tarno could not unlock encrypted data on this device. Re-pairing may be required.",
  network: "Tarno is offline or the relay is unreachable. Changes remain saved locally.",
  sync: "Some changes have not synchronized yet. They remain queued on this device.",
  configuration: "This Tarno build is missing a required configuration value.",
  unknown:
    "Tarno could not complete that operation. No clipboard content was included in the error report.",
};

/** The error's message for an error object, else the value as text. */
export function errorTextOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "";
  }
}

export function errorCategoryOf(error: unknown): ErrorCategory {
  const text = errorTextOf(error).toLowerCase();
  for (const [category, words] of RULES) {
    if (words.some((word) => text.includes(word))) return category;
  }
  return "unknown";
}

export function userMessageForCategory(category: ErrorCategory): string {
  return SENTENCES[category];
}

/**
 * What a view shows for a failure: a text error as it is; for an error object its cause when
 * that is a non-empty text, else the cause's message, else its own message. Empty otherwise,
 * and the view then uses a sentence of its own.
 */
export function userMessageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (!(error instanceof Error)) return "";
  const cause: unknown = error.cause;
  if (typeof cause === "string" && cause !== "") return cause;
  if (cause instanceof Error && cause.message !== "") return cause.message;
  return error.message;
}
