// The texts a clip is indexed under beside its own: words for its type and secret kind, its
// snippet data, what the AI jobs learned about it, and the passage its embedding is made of.
import type { ClipSummary } from "../records/clip";
import type { ClipAiEnrichment } from "../records/enrichment";

const TYPE_WORDS: Readonly<Record<string, readonly string[]>> = {
  text: [],
  link: ["link", "url", "website", "web page", "open link"],
  code: ["code", "snippet", "script", "command", "developer", "programming"],
  color: ["color", "colour", "hex", "rgb", "rgba", "swatch"],
  email: ["email", "mail", "email address", "compose"],
  phone: ["phone", "telephone", "mobile", "call", "number"],
  address: ["address", "location", "place", "map", "maps", "directions", "navigate"],
  image: ["image", "photo", "picture", "screenshot"],
  file: ["file", "document", "attachment"],
  password: ["password", "secret", "credential", "credentials", "login", "concealed", "sensitive"],
  tracking: [
    "tracking",
    "tracking number",
    "shipment",
    "package",
    "parcel",
    "delivery",
    "track package",
    "courier",
  ],
};

const SECRET_WORDS: Readonly<Record<string, readonly string[]>> = {
  "credit-card": ["credit card", "card number", "payment card", "bank card"],
  ssn: ["ssn", "social security", "social security number", "identity number"],
  jwt: ["jwt", "json web token", "token", "bearer token"],
  "api-token": ["api key", "api token", "access token", "secret key", "developer token"],
  "magic-link": ["magic link", "login link", "reset link", "verification link", "token link"],
  credential: ["credential", "password", "private key", "database password", "login secret"],
  "temporary-password": [
    "temporary password",
    "temp password",
    "reset password",
    "one time password",
    "otp",
  ],
  "license-key": ["license key", "activation key", "product key", "serial key", "serial number"],
};

const SNIPPET_PHRASE =
  "snippet template text expansion placeholder placeholders fill in variable reusable canned response";

type Indexed = Pick<ClipSummary, "type" | "meta">;

function snippetOf(clip: Indexed): Record<string, unknown> | undefined {
  const snippet = (clip.meta as { snippet?: unknown }).snippet;
  return typeof snippet === "object" && snippet !== null && !Array.isArray(snippet)
    ? (snippet as Record<string, unknown>)
    : undefined;
}

function snippetParts(snippet: Record<string, unknown>): string[] {
  const text = (value: unknown) => (typeof value === "string" ? [value] : []);
  const list = (value: unknown) =>
    Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  return [
    ...text(snippet.folder),
    ...text(snippet.abbreviation),
    ...list(snippet.aliases),
    ...list(snippet.allowedApps),
  ];
}

/** The clip's search words: its type's, its secret kind's, language, colour and snippet words. */
export function searchWordsOf(clip: Indexed): string {
  const entries: string[] = [...(TYPE_WORDS[clip.type] ?? [])];
  const meta = clip.meta as Record<string, unknown>;
  if (clip.type === "password" && typeof meta.sensitiveReason === "string") {
    entries.push(...(SECRET_WORDS[meta.sensitiveReason] ?? []));
  }
  if (clip.type === "code" && typeof meta.language === "string") entries.push(meta.language);
  if (clip.type === "color" && typeof meta.colorHex === "string") entries.push(meta.colorHex);
  const snippet = snippetOf(clip);
  if (snippet) entries.push(SNIPPET_PHRASE, ...snippetParts(snippet));
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const entry of entries) {
    const text = entry.replace(/\s+/g, " ").trim();
    const key = text.toLowerCase();
    if (text === "" || seen.has(key)) continue;
    seen.add(key);
    kept.push(text);
  }
  return kept.join(" ");
}

/** The snippet's folder, abbreviation, aliases and allowed applications. */
export function snippetWordsOf(clip: Indexed): string {
  const snippet = snippetOf(clip);
  return snippet
    ? snippetParts(snippet)
        .map((part) => part.trim())
        .filter((part) => part !== "")
        .join(" ")
    : "";
}

function labelText(label: unknown): string | undefined {
  if (typeof label === "string") return label;
  if (typeof label === "object" && label !== null) {
    const named =
      (label as { label?: unknown; name?: unknown }).label ?? (label as { name?: unknown }).name;
    return typeof named === "string" ? named : undefined;
  }
  return undefined;
}

/** What the AI jobs learned about a clip, as one text for its search entries. */
export function aiTextOf(enrichment: ClipAiEnrichment | null | undefined): string {
  if (!enrichment) return "";
  const link = enrichment.link;
  const parts: unknown[] = [
    enrichment.ocrText,
    enrichment.translatedText,
    enrichment.sourceLanguage,
    enrichment.targetLanguage,
    ...(Array.isArray(enrichment.labels) ? enrichment.labels.map(labelText) : []),
    enrichment.intent,
    link?.title,
    link?.description,
    link?.siteName,
  ];
  return parts
    .filter((part): part is string => typeof part === "string" && part.trim() !== "")
    .join(" ");
}

/** The text whose embedding stands for the clip. */
export function embeddingPassageOf(
  clip: Pick<ClipSummary, "type" | "title" | "preview" | "meta" | "sensitive">,
  aiText = "",
): string {
  return [
    clip.type,
    clip.title,
    clip.sensitive ? "" : clip.preview,
    searchWordsOf(clip),
    clip.sensitive ? "" : aiText,
  ]
    .join(" ")
    .trim();
}
