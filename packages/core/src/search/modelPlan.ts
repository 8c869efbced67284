// The search plan with the local language model's help. The deterministic plan is the floor:
// the model's filters survive only where the query's own words support them, the parser's
// filters win over the model's, and every failure, abort or unusable answer gives the floor.
import { CLIP_TYPES, type ClipType } from "../clip/types";
import type { TransformClient } from "../llm/presets";
import {
  ANSWER_KINDS,
  deterministicSearchPlan,
  type AnswerKind,
  type SearchPlan,
  type SearchVocabulary,
} from "./plan";

const TEXT_LIMIT = 500;

const WEEKDAYS = "monday|tuesday|wednesday|thursday|friday|saturday|sunday";
const MONTHS =
  "january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|aug|sept|sep|oct|nov|dec";

/** Words and forms that name a time; a model's time window needs one of them in the query. */
export const timePhrasePattern = new RegExp(
  String.raw`\b(?:today|tonight|yesterday|now|recent|recently|earlier|ago|since|before|after|until|morning|afternoon|evening|night|noon|midnight|breakfast|lunch|dinner|weekend|days?|weeks?|months?|years?|hours?|hrs?|minutes?|mins?|${WEEKDAYS}|${MONTHS})\b` +
    String.raw`|\b\d{1,2}(?::\d{2})?\s*(?:am|pm)\b|\b\d{4}-\d{2}-\d{2}\b|\b\d{1,2}\/\d{1,2}\b`,
  "i",
);

const words = (list: string) => new RegExp(String.raw`\b(?:${list})\b`, "i");

/** The words that name each clip type; a model's type needs one of its words in the query. */
export const typeWordPatterns: Readonly<Record<ClipType, RegExp>> = {
  text: words("text|notes?|messages?|paragraphs?"),
  link: words("links?|urls?|websites?|sites?|pages?|articles?|http|https"),
  code: words("code|snippets?|functions?|scripts?|commands?|json|sql|regex"),
  color: words("colors?|colours?|hex|rgb|hsl"),
  email: words("emails?|e-mails?|mail"),
  phone: words("phones?|numbers?|mobile|cell"),
  address: words("address|addresses|street|location|directions?"),
  image: words("screenshots?|images?|photos?|pictures?|pics?|png|jpg|jpeg|heic|gif"),
  file: words("files?|attachments?|pdfs?|documents?|docs?|zip"),
  password: words("passwords?|passcodes?|credentials?|logins?"),
  tracking: words("tracking|parcels?|packages?|shipments?|delivery|deliveries"),
};

export interface SearchPlanOptions {
  readonly now?: Date;
  readonly vocabulary?: Partial<SearchVocabulary>;
}

function vocabularyOf(options: SearchPlanOptions): SearchVocabulary {
  return {
    apps: options.vocabulary?.apps ?? [],
    devices: options.vocabulary?.devices ?? [],
    collections: options.vocabulary?.collections ?? [],
  };
}

export function searchPlanPrompt(options: SearchPlanOptions = {}): string {
  const now = options.now ?? new Date();
  const vocabulary = vocabularyOf(options);
  return [
    "Convert the supplied SEARCH_QUERY into one JSON search plan for a clipboard history.",
    "Return only a JSON object, with no markdown or explanation.",
    `Current instant in UTC: ${now.toISOString()}. Local timezone offset from UTC in minutes: ${-now.getTimezoneOffset()}.`,
    `Known source apps: ${JSON.stringify(vocabulary.apps)}.`,
    `Known devices: ${JSON.stringify(vocabulary.devices)}.`,
    `Known collections: ${JSON.stringify(vocabulary.collections.map((c) => ({ id: c.id, name: c.name })))}.`,
    "Allowed keys: text, semanticText, after, before, types, sourceApp, deviceName, collectionId, intent, answerKind, confidence.",
    "Allowed types: text, link, code, color, email, phone, address, image, file, password, tracking.",
    "Allowed intent: find or answer. Allowed answerKind: content, location, contact, date, url, credential.",
    "Use ISO timestamps for after/before. Resolve relative time against the supplied current time.",
    "Use text only for useful literal content terms. Never put words like show, find, clips, items, saved, copied, or time phrases in text.",
    "Use semanticText for a concise meaning-based retrieval phrase. For a pure filter/list query, set both text and semanticText to empty strings.",
    "Only use an app, device, or collection exactly from the known lists. Omit uncertain filters instead of inventing them.",
    "A credential answerKind describes the result shape only; it never authorizes revealing a secret.",
  ].join(" ");
}

/** The span from the first "{" to the last "}", parsed; undefined when there is none or it is not JSON. */
export function extractJsonObject(text: string): unknown {
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start < 0 || end <= start) return undefined;
  try {
    return JSON.parse(text.slice(start, end + 1)) as unknown;
  } catch {
    return undefined;
  }
}

function isoDate(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? undefined : new Date(ms).toISOString();
}

function knownName(value: unknown, names: readonly string[]): string | undefined {
  if (typeof value !== "string") return undefined;
  const wanted = value.toLowerCase();
  return names.find((name) => name.toLowerCase() === wanted);
}

function cutText(value: unknown): string | undefined {
  return typeof value === "string" ? value.trim().slice(0, TEXT_LIMIT) : undefined;
}

type Filters = Pick<
  SearchPlan,
  "after" | "before" | "types" | "sourceApp" | "deviceName" | "collectionId"
>;

function withFilters(plan: Omit<SearchPlan, keyof Filters>, filters: Filters): SearchPlan {
  return {
    ...plan,
    ...(filters.after !== undefined ? { after: filters.after } : {}),
    ...(filters.before !== undefined ? { before: filters.before } : {}),
    ...(filters.types !== undefined && filters.types.length > 0 ? { types: filters.types } : {}),
    ...(filters.sourceApp !== undefined ? { sourceApp: filters.sourceApp } : {}),
    ...(filters.deviceName !== undefined ? { deviceName: filters.deviceName } : {}),
    ...(filters.collectionId !== undefined ? { collectionId: filters.collectionId } : {}),
  };
}

function withoutFilters(plan: SearchPlan): Omit<SearchPlan, keyof Filters> {
  const {
    after: _a,
    before: _b,
    types: _t,
    sourceApp: _s,
    deviceName: _d,
    collectionId: _c,
    ...rest
  } = plan;
  return rest;
}

function filtersOf(plan: SearchPlan): Filters {
  return {
    after: plan.after,
    before: plan.before,
    types: plan.types,
    sourceApp: plan.sourceApp,
    deviceName: plan.deviceName,
    collectionId: plan.collectionId,
  };
}

function noFilters(f: Filters): boolean {
  return (
    f.after === undefined &&
    f.before === undefined &&
    (f.types === undefined || f.types.length === 0) &&
    f.sourceApp === undefined &&
    f.deviceName === undefined &&
    f.collectionId === undefined
  );
}

/** The model's answer as a plan of the allowed values; the fallback when it offers nothing. */
export function normalizeModelPlan(
  value: unknown,
  fallback: SearchPlan,
  vocabulary: SearchVocabulary,
): SearchPlan {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return fallback;
  const answer = value as Record<string, unknown>;
  const types = Array.isArray(answer.types)
    ? [
        ...new Set(
          answer.types.filter(
            (t): t is ClipType =>
              typeof t === "string" && (CLIP_TYPES as readonly string[]).includes(t),
          ),
        ),
      ]
    : [];
  let after = isoDate(answer.after);
  let before = isoDate(answer.before);
  if (after !== undefined && before !== undefined && !(Date.parse(after) < Date.parse(before))) {
    after = undefined;
    before = undefined;
  }
  const collection = vocabulary.collections.find((c) => c.id === answer.collectionId);
  const filters: Filters = {
    after,
    before,
    types,
    sourceApp: knownName(answer.sourceApp, vocabulary.apps),
    deviceName: knownName(answer.deviceName, vocabulary.devices),
    collectionId: collection?.id,
  };
  const text = cutText(answer.text);
  const semanticText = cutText(answer.semanticText);
  // What the model itself offered decides; the fallback's texts only fill in.
  if (!text && !semanticText && noFilters(filters)) return fallback;
  const confidence =
    typeof answer.confidence === "number" && Number.isFinite(answer.confidence)
      ? Math.min(1, Math.max(0, answer.confidence))
      : 0;
  return withFilters(
    {
      text: text ?? fallback.text,
      semanticText: semanticText ?? fallback.semanticText,
      structured: true,
      chips: fallback.chips,
      intent: answer.intent === "answer" ? "answer" : "find",
      ...((ANSWER_KINDS as readonly unknown[]).includes(answer.answerKind)
        ? { answerKind: answer.answerKind as AnswerKind }
        : {}),
      source: "local-model",
      confidence,
    },
    filters,
  );
}

function wordsOf(text: string): string[] {
  return text
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((word) => word !== "");
}

/** The query names this app, device or collection, whole or by one of its longer words. */
export function mentionsName(query: string, name: string): boolean {
  const lowerName = name.toLowerCase();
  if (lowerName === "") return false;
  if (query.toLowerCase().includes(lowerName)) return true;
  const queryWords = new Set(wordsOf(query));
  return wordsOf(name).some((word) => word.length >= 3 && queryWords.has(word));
}

/** Keeps only the model's filters that the query's own words support. */
export function groundSearchPlan(
  plan: SearchPlan,
  query: string,
  vocabulary: SearchVocabulary,
): SearchPlan {
  const timed = timePhrasePattern.test(query);
  const types = (plan.types ?? []).filter((type) => typeWordPatterns[type].test(query));
  const collection = vocabulary.collections.find((c) => c.id === plan.collectionId);
  return withFilters(withoutFilters(plan), {
    after: timed ? plan.after : undefined,
    before: timed ? plan.before : undefined,
    types,
    sourceApp:
      plan.sourceApp !== undefined && mentionsName(query, plan.sourceApp)
        ? plan.sourceApp
        : undefined,
    deviceName:
      plan.deviceName !== undefined && mentionsName(query, plan.deviceName)
        ? plan.deviceName
        : undefined,
    collectionId: collection && mentionsName(query, collection.name) ? collection.id : undefined,
  });
}

export async function modelSearchPlan(
  query: string,
  options: SearchPlanOptions,
  client: TransformClient | null | undefined,
  signal?: AbortSignal,
): Promise<SearchPlan> {
  const now = options.now ?? new Date();
  const vocabulary = vocabularyOf(options);
  const fallback = deterministicSearchPlan(query, { now, vocabulary });
  if (query.trim() === "" || signal?.aborted || !client) return fallback;
  try {
    if ((await client.status()) !== "ready" || signal?.aborted) return fallback;
    let answer = "";
    for await (const piece of client.transform(
      query,
      { id: "custom", prompt: searchPlanPrompt({ now, vocabulary }) },
      signal,
    )) {
      answer += piece;
    }
    if (signal?.aborted) return fallback;
    const normalized = normalizeModelPlan(extractJsonObject(answer.trim()), fallback, vocabulary);
    if (normalized === fallback) return fallback;
    const grounded = groundSearchPlan(normalized, query, vocabulary);

    const floor = filtersOf(fallback);
    const model = filtersOf(grounded);
    const merged: Filters = {
      after: floor.after ?? model.after,
      before: floor.before ?? model.before,
      types: floor.types !== undefined && floor.types.length > 0 ? floor.types : model.types,
      sourceApp: floor.sourceApp ?? model.sourceApp,
      deviceName: floor.deviceName ?? model.deviceName,
      collectionId: floor.collectionId ?? model.collectionId,
    };
    const pureFilter = fallback.structured && fallback.text === "";
    const text = pureFilter ? "" : normalized.text;
    const semanticText = pureFilter ? "" : normalized.semanticText;
    if (text === "" && semanticText === "" && noFilters(merged)) return fallback;
    return withFilters({ ...withoutFilters(normalized), text, semanticText }, merged);
  } catch {
    return fallback;
  }
}
