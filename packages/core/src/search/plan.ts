// The search plan: what a search box query names (time window, clip types, application,
// device, collection) taken out as filters with a chip each, the rest left as keyword text.
import type { ClipType } from "../clip/types";

export type SearchChipKind = "time" | "type" | "app" | "device" | "collection";

export interface SearchChip {
  readonly kind: SearchChipKind;
  readonly label: string;
  /** The words of the query the chip came from. */
  readonly phrase: string;
  /** The application or device name, or the collection id. */
  readonly value?: string;
}

export type AnswerKind = "content" | "location" | "contact" | "date" | "url" | "credential";
export const ANSWER_KINDS: readonly AnswerKind[] = [
  "content",
  "location",
  "contact",
  "date",
  "url",
  "credential",
];

export interface SearchPlan {
  readonly text: string;
  readonly semanticText: string;
  readonly after?: string;
  readonly before?: string;
  readonly types?: readonly ClipType[];
  readonly sourceApp?: string;
  readonly deviceName?: string;
  readonly collectionId?: string;
  readonly structured: boolean;
  readonly chips: readonly SearchChip[];
  readonly intent: "find" | "answer";
  readonly answerKind?: AnswerKind;
  readonly source: "deterministic" | "local-model";
  readonly confidence: number;
}

export interface SearchVocabulary {
  readonly apps: readonly string[];
  readonly devices: readonly string[];
  readonly collections: readonly { readonly id: string; readonly name: string }[];
}

export const EMPTY_VOCABULARY: SearchVocabulary = { apps: [], devices: [], collections: [] };

export type ParsedQuery = Pick<
  SearchPlan,
  | "text"
  | "after"
  | "before"
  | "types"
  | "sourceApp"
  | "deviceName"
  | "collectionId"
  | "structured"
  | "chips"
>;

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

/** Chip labels of every clip type a plan may carry. */
export const TYPE_LABELS: Readonly<Record<ClipType, string>> = {
  image: "Images",
  link: "Links",
  code: "Code",
  email: "Emails",
  address: "Addresses",
  phone: "Phone numbers",
  file: "Files",
  color: "Colors",
  text: "Text",
  password: "Passwords",
  tracking: "Tracking numbers",
};

const TYPE_WORDS: readonly { pattern: RegExp; type: ClipType }[] = [
  { pattern: /\b(?:screenshots?|images?|photos?|pictures?)\b/, type: "image" },
  { pattern: /\b(?:links?|urls?|websites?)\b/, type: "link" },
  { pattern: /\bcode(?:\s+snippets?)?\b/, type: "code" },
  { pattern: /\b(?:email\s+addresses?|emails?)\b/, type: "email" },
  { pattern: /\b(?:addresses|address)\b/, type: "address" },
  { pattern: /\b(?:phone numbers?|phones?)\b/, type: "phone" },
  { pattern: /\b(?:files?|attachments?)\b/, type: "file" },
  { pattern: /\b(?:colou?rs?)\b/, type: "color" },
];

export const STOP_WORDS: ReadonlySet<string> = new Set(
  (
    "a an the that this those these it i my me we copied copy saved save pasted paste had have " +
    "was were clip clips item items thing things stuff content entries entry is are of in on at " +
    "to from for with about find show search get some any and or"
  ).split(" "),
);

interface TimeWindow {
  after: number;
  before?: number;
  label: string;
}

function localMidnight(at: number): number {
  const day = new Date(at);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

function unit(written: string, one: string, many: string): string {
  return written === "1" ? one : many;
}

function around(now: number, centre: number, halfWidthMinutes: number, label: string): TimeWindow {
  const half = halfWidthMinutes * MINUTE;
  return { after: centre - half, before: Math.min(now + 1, centre + half), label };
}

// Tried in order on the lowercased query; only the first that matches counts.
const TIME_PHRASES: readonly {
  pattern: RegExp;
  window: (m: string[], now: number) => TimeWindow;
}[] = [
  { pattern: /\btoday\b/, window: (_m, now) => ({ after: localMidnight(now), label: "Today" }) },
  {
    pattern: /\byesterday\b/,
    window: (_m, now) => {
      const start = localMidnight(now - DAY);
      return { after: start, before: start + DAY, label: "Yesterday" };
    },
  },
  {
    pattern: /\b(?:about|around|roughly)?\s*(\d{1,4})\s*(?:minutes?|mins?)\s+ago\b/,
    window: (m, now) => {
      const n = Number(m[1]);
      const half = Math.min(15, Math.max(2, Math.round(n * 0.2)));
      const label = `Around ${n} ${unit(m[1]!, "minute", "minutes")} ago`;
      return around(now, now - n * MINUTE, half, label);
    },
  },
  {
    pattern: /\b(?:about|around|roughly)?\s*(\d{1,3})\s*(?:hours?|hrs?)\s+ago\b/,
    window: (m, now) => {
      const n = Number(m[1]);
      const half = Math.min(30, Math.max(5, n * 10));
      return around(now, now - n * HOUR, half, `Around ${n} ${unit(m[1]!, "hour", "hours")} ago`);
    },
  },
  {
    pattern: /\b(?:in the )?(?:last|past)\s+(\d{1,4})\s*(?:minutes?|mins?)\b/,
    window: (m, now) => {
      const n = Number(m[1]);
      return { after: now - n * MINUTE, label: `Last ${n} ${unit(m[1]!, "minute", "minutes")}` };
    },
  },
  {
    pattern: /\b(?:in the )?(?:last|past)\s+(\d{1,3})\s*(?:hours?|hrs?)\b/,
    window: (m, now) => {
      const n = Number(m[1]);
      return { after: now - n * HOUR, label: `Last ${n} ${unit(m[1]!, "hour", "hours")}` };
    },
  },
  {
    pattern: /\b(?:in the )?(?:last|past)\s+hour\b/,
    window: (_m, now) => ({ after: now - HOUR, label: "Last hour" }),
  },
  {
    pattern: /\b(?:last|past)\s+(\d{1,3})\s+days?\b/,
    window: (m, now) => {
      const n = Number(m[1]);
      return { after: now - n * DAY, label: m[1] === "1" ? "Last 24 hours" : `Last ${n} days` };
    },
  },
  {
    pattern: /\b(?:last|past)\s+(\d{1,3})\s+weeks?\b/,
    window: (m, now) => {
      const n = Number(m[1]);
      return { after: now - 7 * n * DAY, label: m[1] === "1" ? "Last 7 days" : `Last ${n} weeks` };
    },
  },
  {
    pattern: /\b(?:this|last|past)\s+week\b/,
    window: (_m, now) => ({ after: now - 7 * DAY, label: "Last 7 days" }),
  },
  {
    pattern: /\b(?:this|last|past)\s+month\b/,
    window: (_m, now) => ({ after: now - 30 * DAY, label: "Last 30 days" }),
  },
  {
    pattern: /\b(?:this|last|past)\s+year\b/,
    window: (_m, now) => ({ after: now - 365 * DAY, label: "Last 365 days" }),
  },
];

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Names longest first (stable for equal lengths), blank ones left out. */
function longestFirst<T>(entries: readonly T[], nameOf: (entry: T) => string): T[] {
  return entries
    .filter((entry) => nameOf(entry).trim() !== "")
    .map((entry, index) => ({ entry, index }))
    .sort(
      (a, b) => nameOf(b.entry).trim().length - nameOf(a.entry).trim().length || a.index - b.index,
    )
    .map(({ entry }) => entry);
}

const WORD_SPLIT = /[^\p{L}\p{N}+#._-]+/u;

export function parseSearchQuery(
  query: string,
  now: Date,
  vocabulary: SearchVocabulary = EMPTY_VOCABULARY,
): ParsedQuery {
  const trimmed = query.trim();
  let rest = trimmed.toLowerCase();
  let structured = false;
  const nowMs = now.getTime();

  let timeChip: SearchChip | undefined;
  let after: string | undefined;
  let before: string | undefined;
  for (const phrase of TIME_PHRASES) {
    const match = phrase.pattern.exec(rest);
    if (!match) continue;
    const window = phrase.window([...match], nowMs);
    after = new Date(window.after).toISOString();
    if (window.before !== undefined) before = new Date(window.before).toISOString();
    timeChip = { kind: "time", label: window.label, phrase: match[0] };
    rest = rest.replace(phrase.pattern, " ");
    structured = true;
    break;
  }

  const types: ClipType[] = [];
  const chips: SearchChip[] = [];
  for (const word of TYPE_WORDS) {
    const match = word.pattern.exec(rest);
    if (!match) continue;
    types.push(word.type);
    chips.push({ kind: "type", label: TYPE_LABELS[word.type], phrase: match[0] });
    rest = rest.replace(word.pattern, " ");
    structured = true;
  }

  const named = (
    kind: "app" | "device" | "collection",
    entries: readonly { name: string; value: string }[],
  ): string | undefined => {
    for (const entry of longestFirst(entries, (e) => e.name)) {
      const name = entry.name.trim();
      const pattern = new RegExp(
        String.raw`\b(?:from|on|in|copied from|saved on)\s+` +
          escapeRegExp(name.toLowerCase()) +
          String.raw`\b`,
      );
      const match = pattern.exec(rest);
      if (!match) continue;
      rest = rest.replace(pattern, " ");
      structured = true;
      chips.push({
        kind,
        label: (kind === "collection" ? "In " : "From ") + name,
        phrase: match[0].trim(),
        value: entry.value,
      });
      return entry.value;
    }
    return undefined;
  };
  const sourceApp = named(
    "app",
    vocabulary.apps.map((name) => ({ name, value: name })),
  );
  const deviceName = named(
    "device",
    vocabulary.devices.map((name) => ({ name, value: name })),
  );
  const collectionId = named(
    "collection",
    vocabulary.collections.map((c) => ({ name: c.name, value: c.id })),
  );
  if (timeChip) chips.push(timeChip);

  const text = structured
    ? rest
        .split(WORD_SPLIT)
        .filter((word) => word !== "" && !STOP_WORDS.has(word))
        .join(" ")
    : trimmed;

  return {
    text,
    ...(after !== undefined ? { after } : {}),
    ...(before !== undefined ? { before } : {}),
    ...(types.length > 0 ? { types } : {}),
    ...(sourceApp !== undefined ? { sourceApp } : {}),
    ...(deviceName !== undefined ? { deviceName } : {}),
    ...(collectionId !== undefined ? { collectionId } : {}),
    structured,
    chips,
  };
}

export function deterministicSearchPlan(
  query: string,
  options: { now?: Date; vocabulary?: SearchVocabulary } = {},
): SearchPlan {
  const parsed = parseSearchQuery(query, options.now ?? new Date(), options.vocabulary);
  return {
    ...parsed,
    semanticText: parsed.text !== "" ? query.trim() : "",
    intent: "find",
    source: "deterministic",
    confidence: 1,
  };
}

/** The query without the phrase (found ignoring case), spaces collapsed; the chip's close mark. */
export function removeQueryPhrase(query: string, phrase: string): string {
  const at = phrase === "" ? -1 : query.toLowerCase().indexOf(phrase.toLowerCase());
  if (at < 0) return query.trim();
  const joined = `${query.slice(0, at)} ${query.slice(at + phrase.length)}`;
  return joined.replace(/\s+/g, " ").trim();
}

/** Whether a creation time lies inside the plan's window; ISO strings compare as strings. */
export function inPlanWindow(
  createdAt: string,
  plan: Pick<SearchPlan, "after" | "before">,
): boolean {
  if (plan.after !== undefined && createdAt < plan.after) return false;
  if (plan.before !== undefined && !(createdAt < plan.before)) return false;
  return true;
}

/** A plan with a time window, type, application, device or collection filter. */
export function planHasFilters(plan: SearchPlan): boolean {
  return (
    plan.after !== undefined ||
    plan.before !== undefined ||
    (plan.types !== undefined && plan.types.length > 0) ||
    plan.sourceApp !== undefined ||
    plan.deviceName !== undefined ||
    plan.collectionId !== undefined
  );
}
