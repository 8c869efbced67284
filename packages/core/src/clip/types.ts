// The clip record every part of the system shares, with its metadata, types and the shapes it refers to.

import type { LamportClock } from "../shared/clock";
import type { SealedValue } from "../shared/sealed";

/** The eleven clip types, in canonical order (hash verification tries them in this order). */
export const CLIP_TYPES = [
  "text",
  "link",
  "code",
  "color",
  "email",
  "phone",
  "address",
  "image",
  "file",
  "password",
  "tracking",
] as const;

export type ClipType = (typeof CLIP_TYPES)[number];

export function isClipType(value: unknown): value is ClipType {
  return typeof value === "string" && (CLIP_TYPES as readonly string[]).includes(value);
}

export type IntentActionName = "open" | "search" | "compose" | "call" | "navigate";

export type SensitiveReason =
  | "credential"
  | "magic-link"
  | "credit-card"
  | "ssn"
  | "jwt"
  | "api-token"
  | "temporary-password"
  | "license-key";

export type Sensitivity = "high" | "low";

/** A stored blob: `id` is the 64 hex digits of the SHA-256 of the plaintext bytes. */
export interface BlobRef {
  readonly id: string;
  readonly keyId: string;
  readonly iv: string;
  readonly bytes: number;
  readonly mime: string;
}

/** Snippet data on a clip; the snippet rules own what the fields mean. */
export interface SnippetMeta {
  readonly folder?: string;
  readonly abbreviation?: string;
  readonly aliases?: readonly string[];
  readonly allowedApps?: readonly string[];
  readonly variables?: Readonly<Record<string, string>>;
}

export interface GeneratedFrom {
  readonly sourceClipIds: readonly string[];
  readonly operation: string;
  readonly model: string;
  readonly generatedAt: string;
}

/** Clip metadata; every key is optional and absent when its maker has no value. */
export interface ClipMeta {
  readonly sourceApp?: string;
  readonly sourceDevice?: string;
  readonly domain?: string;
  readonly language?: string;
  readonly languageOverridden?: boolean;
  readonly typeOverridden?: boolean;
  readonly aiTypeSuggested?: boolean;
  readonly colorHex?: string;
  readonly mime?: string;
  readonly bytes?: number;
  readonly dimensions?: string;
  readonly sensitiveReason?: SensitiveReason;
  readonly sensitivity?: Sensitivity;
  readonly intentAction?: IntentActionName;
  readonly localOnly?: boolean;
  readonly perceptualHash?: string;
  readonly copyCount?: number;
  readonly lastCopiedAt?: string;
  readonly pasteCount?: number;
  readonly lastPastedAt?: string;
  readonly generatedFrom?: GeneratedFrom;
  readonly snippet?: SnippetMeta;
  readonly originalTitle?: string;
  readonly url?: string;
}

export interface MemberEntry {
  readonly present: boolean;
  readonly clock: LamportClock;
}

/** Collection id → membership register, merged entry by entry by sync. */
export type Members = Readonly<Record<string, MemberEntry>>;

/** A clip. Objects are built with their keys in this order, which is the JSON key order. */
export interface Clip {
  readonly id: string;
  readonly type: ClipType;
  readonly content: SealedValue;
  readonly html?: SealedValue;
  readonly preview: string;
  readonly title: string;
  readonly meta: ClipMeta;
  readonly pinned: boolean;
  readonly sensitive: boolean;
  readonly ephemeral: boolean;
  readonly expiresAt?: string;
  readonly collectionIds: readonly string[];
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly deletedAt?: string;
  readonly hash: string;
  readonly fieldsClock: LamportClock;
  readonly members: Members;
  readonly blob?: BlobRef;
}

/** The record's keys in their JSON order. */
export const CLIP_KEYS = [
  "id",
  "type",
  "content",
  "html",
  "preview",
  "title",
  "meta",
  "pinned",
  "sensitive",
  "ephemeral",
  "expiresAt",
  "collectionIds",
  "createdAt",
  "updatedAt",
  "deletedAt",
  "hash",
  "fieldsClock",
  "members",
  "blob",
] as const satisfies readonly (keyof Clip)[];

/** Fields a change may replace; a key given with `undefined` removes an optional field. */
export type ClipChanges = Partial<Omit<Clip, "id" | "fieldsClock" | "members" | "collectionIds">>;

const DEFAULT_INTENTS: Record<ClipType, IntentActionName> = {
  text: "search",
  link: "open",
  code: "search",
  color: "search",
  email: "compose",
  phone: "call",
  address: "navigate",
  image: "open",
  file: "open",
  password: "search",
  tracking: "search",
};

export function defaultIntentAction(type: ClipType): IntentActionName {
  return DEFAULT_INTENTS[type];
}
