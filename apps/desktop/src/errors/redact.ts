// Redaction before anything is logged: secrets everywhere, identifiers too in support lines.
export const REDACTED = "[REDACTED]";

const SECRET_KEY_WORDS = [
  "clipboard",
  "content",
  "plaintext",
  "password",
  "secret",
  "token",
  "otp",
  "authorization",
  "ciphertext",
  "key",
  "message",
  "detail",
  "body",
  "input",
  "output",
  "query",
  "url",
];
// Where the relay lives is needed to diagnose sync and is not secret.
const SECRET_KEY_EXEMPT = new Set(["relayUrl", "relayHost"]);

const SECRET_TEXTS = [/bearer\s+\S+/i, /sk-[a-z0-9_-]+/i, /\b\d{6}\b/];

const IDENTIFIER_KEYS = new Set([
  "from",
  "to",
  "ip",
  "address",
  "endpoint",
  "origin",
  "path",
  "slot",
  "group",
  "peers",
  "devices",
  "relayurl",
  "relayhost",
]);
// Peer lists are what a support line is for; they stay whole.
const KEPT_IDENTIFIER_KEY = "peers";

export function isSecretKey(key: string): boolean {
  if (SECRET_KEY_EXEMPT.has(key)) return false;
  const lower = key.toLowerCase();
  return SECRET_KEY_WORDS.some((word) => lower.includes(word));
}

export function isSecretText(text: string): boolean {
  return SECRET_TEXTS.some((pattern) => pattern.test(text));
}

function isIdentifierKey(key: string): boolean {
  return (
    key === "id" ||
    key.endsWith("Id") ||
    key.endsWith("_id") ||
    IDENTIFIER_KEYS.has(key.toLowerCase())
  );
}

function walk(value: unknown, redactKey: (key: string, value: unknown) => unknown): unknown {
  if (Array.isArray(value)) return value.map((item) => redactKey("", item));
  if (typeof value === "object" && value !== null) {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[key] = redactKey(key, item);
    return out;
  }
  return value;
}

/** Replaces values under secret-like keys and secret-looking texts by "[REDACTED]". */
export function redactSecrets(value: unknown, key = ""): unknown {
  if (key !== "" && isSecretKey(key)) return REDACTED;
  if (typeof value === "string") return isSecretText(value) ? REDACTED : value;
  return walk(value, (k, v) => redactSecrets(v, k));
}

/** Replaces identifiers (ids, addresses, paths) for support lines, which leave the device. */
export function redactIdentifiers(value: unknown, key = ""): unknown {
  if (key === KEPT_IDENTIFIER_KEY) return value;
  if (key !== "" && isIdentifierKey(key)) return REDACTED;
  return walk(value, (k, v) => redactIdentifiers(v, k));
}
