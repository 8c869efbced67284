// Refinement of a search plan by the local language model. The deterministic plan is the floor:
// the model may only add what the query itself mentions, and any failure answers the floor.
import { CLIP_TYPES, type ClipType } from "../clip/types";
import {
  ANSWER_KINDS,
  STOP_WORDS,
  TYPE_LABELS,
  deterministicSearchPlan,
  type AnswerKind,
  type SearchPlan,
  type SearchVocabulary,
} from "./plan";

/** The pages' model interface, as far as plan refinement uses it. */
export interface LanguageModelService {
  status(): string | Promise<string>;
  model(): string | null | undefined | Promise<string | null | undefined>;
  transform(
    text: string,
    request: { id: string; prompt: string },
    signal?: AbortSignal,
  ): AsyncIterable<string>;
}

const TEXT_LIMIT = 500;
const TIME_WORDS =
  /\b(?:today|yesterday|tonight|morning|afternoon|evening|ago|last|past|recent(?:ly)?|this|since|before|after|earlier|minutes?|mins?|hours?|hrs?|days?|weeks?|months?|years?|monday|tuesday|wednesday|thursday|friday|saturday|sunday|january|february|march|april|may|june|july|august|september|october|november|december|\d{4}-\d{2}-\d{2})\b/;
const TYPE_MENTIONS: Readonly<Record<ClipType, RegExp>> = {
  image: /\b(?:screenshots?|images?|photos?|pictures?|pics?)\b/,
  link: /\b(?:links?|urls?|websites?|sites?|pages?)\b/,
  code: /\b(?:code|snippets?|scripts?)\b/,
  email: /\b(?:emails?|e-mails?|mail)\b/,
  address: /\b(?:address(?:es)?|street)\b/,
  phone: /\b(?:phones?|numbers?)\b/,
  file: /\b(?:files?|attachments?|documents?)\b/,
  color: /\b(?:colou?rs?|hex)\b/,
  text: /\b(?:text|notes?)\b/,
  password: /\b(?:passwords?|secrets?|credentials?|keys?|tokens?)\b/,
  tracking: /\b(?:tracking|parcels?|packages?|shipments?)\b/,
};

export function planningPrompt(vocabulary: SearchVocabulary, now: Date): string {
  return [
    "Turn the user's clipboard search into one JSON object and nothing else.",
    `Now is ${now.toISOString()}.`,
    'Allowed keys: "text", "semanticText", "after", "before", "types", "sourceApp", ' +
      '"deviceName", "collectionId", "intent", "answerKind", "confidence".',
    `Allowed types: ${CLIP_TYPES.join(", ")}.`,
    'Allowed intents: "find", "answer".',
    `Allowed answer kinds: ${ANSWER_KINDS.join(", ")}.`,
    `Known applications: ${vocabulary.apps.join(", ") || "none"}.`,
    `Known devices: ${vocabulary.devices.join(", ") || "none"}.`,
    `Known collections (id: name): ${
      vocabulary.collections.map((c) => `${c.id}: ${c.name}`).join(", ") || "none"
    }.`,
    "Times are ISO 8601. Leave out every key you are not sure of.",
  ].join("\n");
}

/** The first balanced JSON object in the answer, parsed; null when there is none. */
export function firstJsonObject(answer: string): Record<string, unknown> | null {
  for (let start = answer.indexOf("{"); start >= 0; start = answer.indexOf("{", start + 1)) {
    let depth = 0;
    let inString = false;
    for (let i = start; i < answer.length; i += 1) {
      const ch = answer[i];
      if (inString) {
        if (ch === "\\") i += 1;
        else if (ch === '"') inString = false;
      } else if (ch === '"') inString = true;
      else if (ch === "{") depth += 1;
      else if (ch === "}" && --depth === 0) {
        try {
          const value: unknown = JSON.parse(answer.slice(start, i + 1));
          if (typeof value === "object" && value !== null && !Array.isArray(value)) {
            return value as Record<string, unknown>;
          }
        } catch {
          // not JSON; try the next opening brace
        }
        break;
      }
    }
  }
  return null;
}

function isoOrUndefined(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? undefined : new Date(ms).toISOString();
}

function trimmedText(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.trim().slice(0, TEXT_LIMIT).trim();
  return text === "" ? undefined : text;
}

function known(value: unknown, names: readonly string[]): string | undefined {
  if (typeof value !== "string") return undefined;
  const wanted = value.trim().toLowerCase();
  return names.find((name) => name.trim().toLowerCase() === wanted);
}

function mentions(query: string, name: string): boolean {
  const needle = name.trim().toLowerCase();
  return needle !== "" && query.includes(needle);
}

type PlanParts = {
  -readonly [K in keyof Omit<SearchPlan, "chips" | "source" | "structured">]?: SearchPlan[K];
};

/** What of the model's answer survives the checks, before the deterministic plan is laid over it. */
function usableParts(
  answer: Record<string, unknown>,
  query: string,
  vocabulary: SearchVocabulary,
): PlanParts {
  const lower = query.toLowerCase();
  const parts: PlanParts = {};
  let after = isoOrUndefined(answer.after);
  let before = isoOrUndefined(answer.before);
  if (after !== undefined && before !== undefined && !(after < before)) {
    after = undefined;
    before = undefined;
  }
  if (TIME_WORDS.test(lower)) {
    if (after !== undefined) parts.after = after;
    if (before !== undefined) parts.before = before;
  }
  if (Array.isArray(answer.types)) {
    const types = [
      ...new Set(
        answer.types.filter(
          (t): t is ClipType =>
            typeof t === "string" &&
            (CLIP_TYPES as readonly string[]).includes(t) &&
            (TYPE_MENTIONS[t as ClipType].test(lower) ||
              lower.includes(TYPE_LABELS[t as ClipType].toLowerCase())),
        ),
      ),
    ];
    if (types.length > 0) parts.types = types;
  }
  const app = known(answer.sourceApp, vocabulary.apps);
  if (app !== undefined && mentions(lower, app)) parts.sourceApp = app;
  const device = known(answer.deviceName, vocabulary.devices);
  if (device !== undefined && mentions(lower, device)) parts.deviceName = device;
  const collection = vocabulary.collections.find((c) => c.id === answer.collectionId);
  if (collection && mentions(lower, collection.name)) parts.collectionId = collection.id;
  const text = trimmedText(answer.text);
  if (text !== undefined) parts.text = text;
  const semanticText = trimmedText(answer.semanticText);
  if (semanticText !== undefined) parts.semanticText = semanticText;
  if (answer.intent === "answer" || answer.intent === "find") parts.intent = answer.intent;
  if ((ANSWER_KINDS as readonly unknown[]).includes(answer.answerKind)) {
    parts.answerKind = answer.answerKind as AnswerKind;
  }
  return parts;
}

function confidenceOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

/** Only stop words left: nothing the model could search for. */
function blankText(text: string | undefined): boolean {
  return (
    text === undefined ||
    text
      .toLowerCase()
      .split(/\s+/)
      .every((word) => word === "" || STOP_WORDS.has(word))
  );
}

export async function refineSearchPlan(
  query: string,
  options: { now?: Date; vocabulary: SearchVocabulary },
  llm: LanguageModelService | null | undefined,
  signal?: AbortSignal,
): Promise<SearchPlan> {
  const now = options.now ?? new Date();
  const floor = deterministicSearchPlan(query, { now, vocabulary: options.vocabulary });
  if (query.trim() === "" || signal?.aborted || !llm) return floor;
  try {
    if ((await llm.status()) !== "ready" || signal?.aborted) return floor;
    let answer = "";
    for await (const piece of llm.transform(
      query.trim(),
      { id: "custom", prompt: planningPrompt(options.vocabulary, now) },
      signal,
    )) {
      if (signal?.aborted) return floor;
      answer += piece;
    }
    if (signal?.aborted) return floor;
    const parsed = firstJsonObject(answer);
    if (!parsed) return floor;
    const parts = usableParts(parsed, query, options.vocabulary);
    const pureFilter = floor.structured && floor.text === "";
    if (pureFilter) {
      delete parts.text;
      delete parts.semanticText;
    }
    if (blankText(parts.text)) delete parts.text;
    if (Object.keys(parts).length === 0) return floor;

    // Every filter the parser found wins over the model's; a time window is taken whole, since
    // half of the model's beside half of the parser's is a window nobody asked for.
    const window = floor.after !== undefined || floor.before !== undefined ? floor : parts;
    const merged: SearchPlan = {
      text: parts.text ?? floor.text,
      semanticText: parts.semanticText ?? floor.semanticText,
      ...(window.after !== undefined ? { after: window.after } : {}),
      ...(window.before !== undefined ? { before: window.before } : {}),
      ...pick("types", floor, parts),
      ...pick("sourceApp", floor, parts),
      ...pick("deviceName", floor, parts),
      ...pick("collectionId", floor, parts),
      structured: true,
      chips: floor.chips,
      intent: parts.intent ?? "find",
      ...(parts.answerKind !== undefined ? { answerKind: parts.answerKind } : {}),
      source: "local-model",
      confidence: confidenceOf(parsed.confidence),
    };
    return merged;
  } catch {
    return floor;
  }
}

function pick<K extends "types" | "sourceApp" | "deviceName" | "collectionId">(
  key: K,
  floor: SearchPlan,
  parts: Partial<SearchPlan>,
): Partial<Pick<SearchPlan, K>> {
  const value = floor[key] ?? parts[key];
  return value === undefined ? {} : ({ [key]: value } as Partial<Pick<SearchPlan, K>>);
}
