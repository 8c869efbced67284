// The native library's records as the pages receive them, and the pure rules of the paged list:
// query keys, the card a list item becomes, recency order, where a changed card belongs, and
// which library changes a surface's list follows.

import type { DesktopPlatform, CardKind, ClipCard, StoredLinkPreview } from "../card/card";
import { CONCEALED_PREVIEW, cardKindOf, sourcePlatformOf } from "../card/card";
import { relativeTime } from "../card/relative-time";
import { isTemplate } from "../card/template";
import type { ClipMeta, ClipType } from "../clip/types";

/** The position after the last clip of a page. */
export interface LibraryCursor {
  readonly copiedAt: string;
  readonly id: string;
}

export interface LibraryQuery {
  readonly cursor?: LibraryCursor | null;
  readonly limit?: number | null;
  readonly types?: readonly string[] | null;
  readonly pinned?: boolean | null;
  readonly collectionId?: string | null;
  readonly includeDeleted?: boolean | null;
}

/** One clip in list form: never its content. */
export interface LibraryItem {
  readonly id: string;
  readonly type: string;
  readonly preview: string;
  readonly title: string;
  readonly meta?: Record<string, unknown> | null;
  readonly pinned: boolean;
  readonly sensitive: boolean;
  readonly ephemeral?: boolean;
  readonly expiresAt?: string | null;
  readonly collectionIds?: readonly string[];
  readonly createdAt: string;
  readonly updatedAt?: string;
  readonly deletedAt?: string | null;
  readonly blob?: { readonly path?: unknown; readonly [key: string]: unknown } | null;
  readonly copiedAt?: string;
  readonly hasPlaceholders?: boolean;
}

export interface LibraryEnrichment {
  readonly ocrText?: string | null;
  readonly ocrConfidence?: number | null;
  readonly ocrScript?: string | null;
  readonly translatedText?: string | null;
  readonly sourceLanguage?: string | null;
  readonly targetLanguage?: string | null;
  readonly labels?: readonly string[] | null;
  readonly link?: StoredLinkPreview | null;
}

export interface LibraryItemDetail extends LibraryItem {
  readonly content: string;
  readonly html?: string | null;
  readonly enrichment?: LibraryEnrichment | null;
}

export interface LibraryPage {
  readonly items: readonly LibraryItem[];
  readonly nextCursor: LibraryCursor | null;
  readonly hasMore: boolean;
  readonly revision?: number;
}

export interface LibraryCounts {
  readonly total: number;
  readonly pinned: number;
  readonly concealed: number;
  readonly trash: number;
}

export interface LibraryBootstrap {
  readonly surface: string;
  readonly page: LibraryPage;
  readonly counts: LibraryCounts;
  readonly collectionCounts: Readonly<Record<string, number>>;
  readonly settings?: unknown;
}

export interface CardPreviewEntry {
  readonly id: string;
  readonly preview?: string;
  readonly link?: StoredLinkPreview;
}

/** The payload of "tarno://library-change". */
export interface LibraryChangeEvent {
  readonly revision?: number;
  readonly origin?: string;
  readonly scope: string;
  readonly operation: string;
  readonly ids?: readonly string[] | null;
}

export type LibrarySurface = "main" | "strip" | "tray";

/** `ids` never grows beyond these. */
export const SURFACE_CAPS: Readonly<Record<LibrarySurface, number>> = {
  main: Number.POSITIVE_INFINITY,
  strip: 1000,
  tray: 20,
};

export const LIBRARY_PAGE_SIZE = 100;

/** Two queries with the same key are the same list; cursor and limit are not part of it. */
export function libraryQueryKey(query: LibraryQuery | null | undefined): string {
  return JSON.stringify({
    types: query?.types ?? null,
    pinned: query?.pinned ?? null,
    collectionId: query?.collectionId ?? null,
    includeDeleted: query?.includeDeleted ?? false,
  });
}

export type ChangeDecision = "ignore" | "targeted" | "reload";

/** What a surface's list does with one library change. */
export function routeLibraryChange(change: LibraryChangeEvent, surface: string): ChangeDecision {
  if (change.scope !== "clips") return "ignore";
  if (change.operation === "membership") return change.origin === surface ? "ignore" : "targeted";
  if (change.operation === "upsert" && (change.ids?.length ?? 0) > 0) return "targeted";
  return "reload";
}

const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const num = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

function firstLine(text: string): string {
  const newline = text.indexOf("\n");
  return newline === -1 ? text : text.slice(0, newline);
}

/** Drops absent members so that cards compare by their keys alone. */
function compact(card: Record<string, unknown>): ClipCard {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(card)) if (value !== undefined) out[key] = value;
  return out as unknown as ClipCard;
}

/**
 * The card of a list item or a detail. `text` is the clip's text when known; a sensitive clip
 * never shows it, whatever the conceal setting.
 */
export function projectLibraryItem(
  item: LibraryItem | LibraryItemDetail,
  text: string | null | undefined,
  platform: DesktopPlatform,
  now: Date = new Date(),
): ClipCard {
  const meta = (item.meta ?? {}) as Record<string, unknown>;
  const sensitive = item.sensitive === true;
  let kind: CardKind = cardKindOf(item.type);
  if ((kind === "text" || kind === "code") && !sensitive) {
    const given = typeof text === "string";
    const placeholders = !given && item.type === "text" && item.hasPlaceholders === true;
    const templateText = given ? text : item.preview;
    if (
      placeholders ||
      isTemplate({ type: item.type as ClipType, meta: meta as ClipMeta }, templateText)
    ) {
      kind = "template";
    }
  }
  const lastCopiedAt = str(meta.lastCopiedAt);
  const copiedAt = item.copiedAt || lastCopiedAt || item.createdAt;
  const blobPath = str(item.blob?.path);
  let filePath = blobPath;
  if (filePath === undefined && kind === "file") {
    const line = firstLine(typeof text === "string" ? text : item.preview);
    filePath = line !== "" ? line : undefined;
  }
  const enrichment =
    "enrichment" in item && !sensitive ? (item.enrichment ?? undefined) : undefined;
  const labels = enrichment?.labels ?? undefined;
  return compact({
    id: item.id,
    kind,
    source: sourcePlatformOf(
      { sourceDevice: str(meta.sourceDevice), sourceApp: str(meta.sourceApp) },
      new Map(),
      platform,
    ),
    title: item.title,
    preview: sensitive ? CONCEALED_PREVIEW : item.preview,
    body: sensitive || typeof text !== "string" ? undefined : text,
    createdAt: item.createdAt,
    copiedAt,
    relativeTime: relativeTime(lastCopiedAt ?? item.createdAt, now),
    pinned: item.pinned,
    favorite: item.pinned,
    sourceApp: str(meta.sourceApp),
    deviceName: str(meta.sourceDevice),
    language: str(meta.language),
    domain: str(meta.domain),
    colorHex: str(meta.colorHex),
    mime: str(meta.mime),
    lastPastedAt: str(meta.lastPastedAt),
    bytes: num(meta.bytes),
    copyCount: num(meta.copyCount),
    pasteCount: num(meta.pasteCount),
    filePath,
    concealed: sensitive ? true : undefined,
    expiresAt: item.expiresAt ?? undefined,
    deletedAt: item.deletedAt ?? undefined,
    collectionIds: [...(item.collectionIds ?? [])],
    ocrText: enrichment?.ocrText ?? undefined,
    ocrConfidence: enrichment?.ocrConfidence ?? undefined,
    ocrScript: enrichment?.ocrScript ?? undefined,
    translatedText: enrichment?.translatedText ?? undefined,
    sourceLanguage: enrichment?.sourceLanguage ?? undefined,
    targetLanguage: enrichment?.targetLanguage ?? undefined,
    link: enrichment?.link ?? undefined,
    labels: labels && labels.length > 0 ? [...labels] : undefined,
  });
}

function identical(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((value, i) => value === b[i]);
  }
  if (typeof a === "object" && typeof b === "object" && a !== null && b !== null) {
    return JSON.stringify(a) === JSON.stringify(b);
  }
  return false;
}

/** Every key of either card has the identical value in the other. */
export function sameCard(a: ClipCard, b: ClipCard): boolean {
  const left = a as unknown as Record<string, unknown>;
  const right = b as unknown as Record<string, unknown>;
  const keys = new Set([...Object.keys(left), ...Object.keys(right)]);
  for (const key of keys) if (!identical(left[key], right[key])) return false;
  return true;
}

/** The order of the native list: newer copy time first, then the greater id. */
export function compareByRecency(a: ClipCard, b: ClipCard): number {
  const at = a.copiedAt || a.createdAt;
  const bt = b.copiedAt || b.createdAt;
  if (at !== bt) return at > bt ? -1 : 1;
  if (a.id === b.id) return 0;
  return a.id > b.id ? -1 : 1;
}

/**
 * Where a card goes in a list ordered by recency: the first position whose card does not come
 * before it. -1 when that is past the end and more pages exist: the card belongs to a page not
 * yet loaded.
 */
export function insertionIndex(
  ids: readonly string[],
  records: ReadonlyMap<string, ClipCard>,
  card: ClipCard,
  hasMore: boolean,
): number {
  let low = 0;
  let high = ids.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    const there = records.get(ids[mid]!);
    if (there !== undefined && compareByRecency(there, card) < 0) low = mid + 1;
    else high = mid;
  }
  return low === ids.length && hasMore ? -1 : low;
}

/** Whether a card belongs to a query's list; `type` is the clip's type. */
export function cardMatchesQuery(card: ClipCard, type: string, query: LibraryQuery): boolean {
  if (card.deletedAt !== undefined && !query.includeDeleted) return false;
  if (typeof query.pinned === "boolean" && card.pinned !== query.pinned) return false;
  if (query.collectionId && !card.collectionIds.includes(query.collectionId)) return false;
  if (query.types && query.types.length > 0 && !query.types.includes(type)) return false;
  return true;
}
