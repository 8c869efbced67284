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

export const CIRCULAR = "[Circular]";
export const UNREADABLE = "[Unreadable]";

type Redactor = (value: unknown, key: string, path: Set<object>) => unknown;

// `path` holds the objects being walked above this value: meeting one again is a cycle, while
// a branch shared by two fields is simply written twice.
function walk(value: unknown, path: Set<object>, redact: Redactor): unknown {
  if (typeof value !== "object" || value === null) return value;
  if (path.has(value)) return CIRCULAR;
  path.add(value);
  try {
    if (Array.isArray(value)) return value.map((item) => redact(item, "", path));
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[key] = redact(item, key, path);
    return out;
  } catch {
    // A getter or proxy that throws: the logger must not fail its caller over one field.
    return UNREADABLE;
  } finally {
    path.delete(value);
  }
}

const secrets: Redactor = (value, key, path) => {
  if (key !== "" && isSecretKey(key)) return REDACTED;
  if (typeof value === "string") return isSecretText(value) ? REDACTED : value;
  return walk(value, path, secrets);
};

const identifiers: Redactor = (value, key, path) => {
  if (key === KEPT_IDENTIFIER_KEY) return value;
  if (key !== "" && isIdentifierKey(key)) return REDACTED;
  return walk(value, path, identifiers);
};

/** Replaces values under secret-like keys and secret-looking texts by "[REDACTED]". */
export function redactSecrets(value: unknown, key = ""): unknown {
  return secrets(value, key, new Set());
}

/** Replaces identifiers (ids, addresses, paths) for support lines, which leave the device. */
export function redactIdentifiers(value: unknown, key = ""): unknown {
  return identifiers(value, key, new Set());
}
