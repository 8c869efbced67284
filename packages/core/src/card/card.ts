// The clip card: the flat, display-ready record that views show instead of a clip.

import { recencyKey } from "../records/clip";
import { cutWithEllipsis, formatDimensions } from "../clip/text";
import type {
  Clip,
  ClipMeta,
  ClipType,
  GeneratedFrom,
  SensitiveReason,
  SnippetMeta,
} from "../clip/types";
import type { GroupKey, TextSealer } from "../shared/sealed";
import { relativeTime } from "./relative-time";
import { isTemplate } from "./template";

export type CardKind =
  | "text"
  | "link"
  | "code"
  | "color"
  | "email"
  | "phone"
  | "address"
  | "image"
  | "file"
  | "secret"
  | "template";

export const KIND_LABELS: Readonly<Record<CardKind, string>> = {
  text: "Text",
  address: "Address",
  link: "Link",
  code: "Code",
  email: "Email",
  phone: "Phone",
  image: "Image",
  file: "File",
  template: "Snippet",
  color: "Color",
  secret: "Secret",
};

export type SourcePlatform = "android" | "ios" | "linux" | "macos" | "windows" | "web";
export type DesktopPlatform = "macos" | "windows" | "linux";

export const PLATFORM_LABELS: Readonly<Record<SourcePlatform, string>> = {
  android: "Android",
  ios: "iOS",
  linux: "Linux",
  macos: "macOS",
  windows: "Windows",
  web: "Web",
};

const KIND_OF_TYPE: Readonly<Record<ClipType, CardKind>> = {
  text: "text",
  tracking: "text",
  link: "link",
  code: "code",
  color: "color",
  email: "email",
  phone: "phone",
  address: "address",
  image: "image",
  file: "file",
  password: "secret",
};

export function cardKindOf(type: string): CardKind {
  return (KIND_OF_TYPE as Readonly<Record<string, CardKind>>)[type] ?? "text";
}

/** The link preview kept by AI enrichment, as far as cards read it. */
export interface StoredLinkPreview {
  readonly url?: string;
  readonly title?: string;
  readonly description?: string;
  readonly siteName?: string;
  readonly imageUrl?: string;
}

/** A clip's AI enrichment, as far as cards read it. */
export interface ClipEnrichment {
  readonly clipId: string;
  readonly ocrText?: string;
  readonly ocrConfidence?: number;
  readonly ocrScript?: string;
  readonly translatedText?: string;
  readonly sourceLanguage?: string;
  readonly targetLanguage?: string;
  readonly labels?: readonly string[];
  readonly link?: StoredLinkPreview;
}

export interface ClipCard {
  readonly id: string;
  readonly kind: CardKind;
  readonly source: SourcePlatform;
  readonly title: string;
  readonly preview: string;
  readonly body?: string;
  readonly createdAt: string;
  readonly copiedAt: string;
  readonly relativeTime: string;
  readonly pinned: boolean;
  readonly favorite: boolean;
  readonly deviceName?: string;
  readonly sourceApp?: string;
  readonly meta: string;
  readonly language?: string;
  readonly domain?: string;
  readonly faviconLabel?: string;
  readonly colorHex?: string;
  readonly filePath?: string;
  readonly mime?: string;
  readonly bytes?: number;
  readonly charCount: number;
  readonly copyCount?: number;
  readonly pasteCount?: number;
  readonly lastPastedAt?: string;
  readonly generatedFrom?: GeneratedFrom;
  readonly snippet?: SnippetMeta;
  readonly sensitiveReason?: SensitiveReason;
  readonly localOnly?: boolean;
  readonly intentAction?: string;
  readonly concealed: boolean;
  readonly ephemeral: boolean;
  readonly expiresAt?: string;
  readonly deletedAt?: string;
  readonly collectionIds: readonly string[];
  readonly ocrText?: string;
  readonly ocrConfidence?: number;
  readonly ocrScript?: string;
  readonly translatedText?: string;
  readonly sourceLanguage?: string;
  readonly targetLanguage?: string;
  readonly link?: StoredLinkPreview;
  readonly labels?: readonly string[];
  /** Set by the store while the clip's change is not yet delivered to a peer. */
  readonly unsynced?: boolean;
  /** Set by the store: near-duplicate pictures among the loaded clips; absent when 0. */
  readonly nearDuplicateCount?: number;
  /** Set by search on result cards. */
  readonly matchedByMeaning?: boolean;
  readonly matchedByOcr?: boolean;
  readonly matchedByTime?: boolean;
  readonly matchEvidence?: readonly string[];
  /** Set by the paged native list: a longer preview for the card face. */
  readonly cardPreview?: string;
}

export interface CardContext {
  readonly sealer: TextSealer;
  readonly group: GroupKey;
  /** The setting `concealSecretsByDefault`. */
  readonly concealSecretsByDefault: boolean;
  /** Device name → platform, rebuilt from the device list; include this device so its clips read right. */
  readonly devicePlatforms: ReadonlyMap<string, SourcePlatform>;
  /** This device's platform. */
  readonly platform: DesktopPlatform;
  readonly now: Date;
}

export const CONCEALED_PREVIEW = "••••••••••••";
const CARD_LINE_MAX = 48;

const REVERSE_DOMAIN = /^[a-z][a-z0-9_]*(?:\.[a-z0-9_]+){2,}$/;

export function sourcePlatformOf(
  meta: ClipMeta,
  devicePlatforms: ReadonlyMap<string, SourcePlatform>,
  platform: DesktopPlatform,
): SourcePlatform {
  const device =
    meta.sourceDevice === undefined ? undefined : devicePlatforms.get(meta.sourceDevice);
  if (device !== undefined) return device;
  const app = meta.sourceApp ?? "";
  if (/\.exe$/i.test(app)) return "windows";
  if (REVERSE_DOMAIN.test(app)) return "android";
  return platform;
}

function firstLine(text: string): string {
  const newline = text.indexOf("\n");
  return (newline === -1 ? text : text.slice(0, newline)).trim();
}

/** The card's one-line description. */
export function cardMetaLine(
  type: ClipType,
  meta: ClipMeta,
  title: string,
  domain: string | undefined,
  charCount: number,
): string {
  switch (type) {
    case "code":
      return `${meta.language ?? "Code"} · ${charCount} chars`;
    case "color":
      return `${meta.colorHex ? meta.colorHex.toUpperCase() : title} · color`;
    case "link":
      return domain ?? "Link";
    case "image":
      return meta.dimensions ? `Image · ${formatDimensions(meta.dimensions)}` : "Image";
    case "file":
      return meta.mime ?? "File";
    case "password":
      return "Concealed · secret";
    default:
      return `${charCount} characters`;
  }
}

/** Drops optional fields that are absent or empty. */
function compact<T extends object>(card: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(card)) {
    if (value === undefined || value === null || value === "") {
      if (key === "title" || key === "preview" || key === "meta") out[key] = value ?? "";
      continue;
    }
    out[key] = value;
  }
  return out as T;
}

/** The clip's text, or null when it cannot be unsealed. */
function unsealed(clip: Clip, ctx: CardContext): string | null {
  const opened = ctx.sealer.open(ctx.group, clip.content);
  return opened.ok ? opened.value : null;
}

function faviconLabelOf(
  siteName: string | undefined,
  domain: string | undefined,
): string | undefined {
  const name = (siteName || domain || "").replace(/^www\./i, "");
  const first = Array.from(name)[0];
  return first === undefined ? undefined : first.toUpperCase();
}

type CardSource = Omit<Clip, "content" | "html">;

/** The fields shared by full and Trash cards. */
function baseCard(clip: CardSource, ctx: CardContext, concealed: boolean) {
  const copiedAt = recencyKey(clip);
  const m = clip.meta;
  return {
    id: clip.id,
    source: sourcePlatformOf(m, ctx.devicePlatforms, ctx.platform),
    createdAt: clip.createdAt,
    copiedAt,
    relativeTime: relativeTime(copiedAt, ctx.now),
    pinned: clip.pinned,
    favorite: clip.pinned,
    deviceName: m.sourceDevice,
    sourceApp: m.sourceApp,
    language: m.language,
    colorHex: m.colorHex,
    mime: m.mime,
    bytes: m.bytes,
    copyCount: m.copyCount,
    pasteCount: m.pasteCount,
    lastPastedAt: m.lastPastedAt,
    generatedFrom: m.generatedFrom,
    snippet: m.snippet,
    sensitiveReason: m.sensitiveReason,
    localOnly: m.localOnly,
    intentAction: m.intentAction,
    concealed,
    ephemeral: clip.ephemeral,
    expiresAt: clip.expiresAt,
    deletedAt: clip.deletedAt,
    collectionIds: clip.collectionIds,
  };
}

/** The card of a clip, with the AI enrichment it may show. */
export function toClipCard(clip: Clip, ctx: CardContext, enrichment?: ClipEnrichment): ClipCard {
  const concealed = clip.sensitive && ctx.concealSecretsByDefault;
  const opened = unsealed(clip, ctx);
  const text = opened ?? clip.preview;
  let kind = cardKindOf(clip.type);
  if ((kind === "text" || kind === "code") && !concealed && isTemplate(clip, text))
    kind = "template";
  let title = clip.title;
  if (clip.sensitive && !concealed) {
    const line = cutWithEllipsis(firstLine(text), CARD_LINE_MAX);
    if (line !== "") title = line;
  }
  const preview = concealed
    ? CONCEALED_PREVIEW
    : clip.preview !== ""
      ? clip.preview
      : cutWithEllipsis(firstLine(text), CARD_LINE_MAX);
  const domain = clip.meta.domain || enrichment?.link?.siteName || undefined;
  const charCount = text !== "" ? text.length : clip.preview.length;
  const shown = concealed ? undefined : enrichment;
  return compact<ClipCard>({
    ...baseCard(clip, ctx, concealed),
    kind,
    title,
    preview,
    body: concealed ? undefined : text,
    meta: cardMetaLine(clip.type, clip.meta, title, domain, charCount),
    domain,
    faviconLabel: kind === "link" ? faviconLabelOf(enrichment?.link?.siteName, domain) : undefined,
    filePath: kind === "file" ? firstLine(text) : undefined,
    charCount,
    ocrText: shown?.ocrText,
    ocrConfidence: shown?.ocrConfidence,
    ocrScript: shown?.ocrScript,
    translatedText: shown?.translatedText,
    sourceLanguage: shown?.sourceLanguage,
    targetLanguage: shown?.targetLanguage,
    link: shown?.link,
    labels: shown?.labels && shown.labels.length > 0 ? shown.labels : undefined,
  });
}

/** The reduced card of the Trash list, from a clip row without content. */
export function toTrashCard(summary: CardSource, ctx: CardContext): ClipCard {
  const concealed = summary.sensitive && ctx.concealSecretsByDefault;
  const charCount = summary.preview.length;
  return compact<ClipCard>({
    ...baseCard(summary, ctx, concealed),
    kind: cardKindOf(summary.type),
    title: summary.title,
    preview: concealed ? CONCEALED_PREVIEW : summary.preview,
    meta: cardMetaLine(summary.type, summary.meta, summary.title, summary.meta.domain, charCount),
    domain: summary.meta.domain,
    charCount,
  });
}

/** Cards with the store's near-duplicate counts set (and removed where the count is now 0). */
export function withNearDuplicateCounts(
  cards: readonly ClipCard[],
  counts: ReadonlyMap<string, number>,
): ClipCard[] {
  return cards.map((card) => {
    const n = counts.get(card.id) ?? 0;
    if ((card.nearDuplicateCount ?? 0) === n) return card;
    const { nearDuplicateCount: _old, ...rest } = card;
    return n > 0 ? { ...rest, nearDuplicateCount: n } : rest;
  });
}
