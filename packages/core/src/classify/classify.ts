// The clip classifier: one ordered list of text rules gives a clip its type, its secrets and its details.

import type { ClipType, IntentActionName, SensitiveReason, Sensitivity } from "../clip/types";
import { isPostalAddress } from "./address";
import { detectCodeLanguage, looksLikeCode, SHELL_START } from "./code";
import { parseColorStrict } from "./color";
import {
  CONNECTION_WITH_PASSWORD,
  containsAccessToken,
  containsCredentialAssignment,
  containsTemporaryPassword,
  isCardNumber,
  isKeyMaterial,
  isJwtShaped,
  isSignInLink,
  LICENSE_KEY,
  US_SSN,
} from "./secrets";

export interface ClassifierInput {
  /** Absent counts as empty. */
  readonly content?: string;
  readonly mime?: string;
  readonly isFile?: boolean;
  readonly isImage?: boolean;
}

export interface ClipClassification {
  readonly type: ClipType;
  readonly intentAction?: IntentActionName;
  readonly sensitive?: boolean;
  readonly sensitivity?: Sensitivity;
  readonly sensitiveReason?: SensitiveReason;
  readonly domain?: string;
  readonly colorHex?: string;
  readonly language?: string;
}

export type TrackingCarrier = "ups" | "fedex" | "usps";

function secretResult(
  type: ClipType,
  reason: SensitiveReason,
  sensitivity: Sensitivity,
): ClipClassification {
  return { type, sensitive: true, sensitivity, sensitiveReason: reason };
}

/**
 * The host of a link, lower-case, without scheme, user name and password, or a leading "www.".
 * The user part is skipped so that an address carrying credentials is known by its host.
 */
export function linkDomain(text: string): string {
  let rest = text.replace(/^https?:\/\//i, "");
  const authorityEnd = rest.search(/[/?#\s]/);
  const at = (authorityEnd === -1 ? rest : rest.slice(0, authorityEnd)).lastIndexOf("@");
  if (at !== -1) rest = rest.slice(at + 1);
  const m = /^(?:www\.)?([^/\s:?#]*)/i.exec(rest);
  return (m?.[1] ?? "").toLowerCase();
}

/** The parcel carrier a tracking number's shape suggests, or undefined. */
export function trackingCarrier(text: string): TrackingCarrier | undefined {
  const n = text.replace(/\s+/g, "").toUpperCase();
  if (/^1Z[A-Z0-9]{16}$/.test(n)) return "ups";
  if (/^(?:\d{12}|\d{15})$/.test(n)) return "fedex";
  if (/^(?:\d{20}|\d{22})$/.test(n)) return "usps";
  return undefined;
}

const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const LINK = /^(https?:\/\/|www\.)[^\s]+$/i;

function digitCount(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c >= 48 && c <= 57) n += 1;
  }
  return n;
}

/**
 * "+" optional, a digit, then at least 6 digits, spaces, parentheses, dots or hyphens. Written with
 * a plain character-class loop: a counted loop over a very long line exhausts the pattern stack.
 */
export function isPhoneShaped(text: string): boolean {
  const start = text.startsWith("+") ? 1 : 0;
  const first = text.charCodeAt(start);
  if (!(first >= 48 && first <= 57)) return false;
  const rest = text.slice(start + 1);
  return rest.length >= 6 && /^[\d\s().-]*$/.test(rest);
}

type Rule = (a: string, single: boolean) => ClipClassification | undefined;

/** Rules 5 onwards, in order, over the trimmed text. */
const TEXT_RULES: readonly Rule[] = [
  (a, single) =>
    single && HEX_COLOR.test(a)
      ? { type: "color", intentAction: "search", colorHex: a.toLowerCase() }
      : undefined,
  (a, single) => {
    const color = single ? parseColorStrict(a) : null;
    return color === null ? undefined : { type: "color", intentAction: "search", colorHex: color };
  },
  (a) => (isKeyMaterial(a) ? secretResult("password", "credential", "high") : undefined),
  (a) => {
    if (!CONNECTION_WITH_PASSWORD.test(a)) return undefined;
    if (!/^https?:/i.test(a)) return secretResult("password", "credential", "high");
    return {
      ...secretResult("link", "credential", "high"),
      intentAction: "open",
      domain: linkDomain(a),
    };
  },
  (a, single) => (single && EMAIL.test(a) ? { type: "email", intentAction: "compose" } : undefined),
  (a, single) => {
    if (!single || !LINK.test(a)) return undefined;
    if (!isSignInLink(a)) return { type: "link", intentAction: "open", domain: linkDomain(a) };
    return {
      ...secretResult("link", "magic-link", "high"),
      intentAction: "open",
      domain: linkDomain(a),
    };
  },
  (a, single) =>
    single && isCardNumber(a) ? secretResult("password", "credit-card", "high") : undefined,
  (a, single) => (single && US_SSN.test(a) ? secretResult("password", "ssn", "low") : undefined),
  (a, single) => (single && isJwtShaped(a) ? secretResult("password", "jwt", "high") : undefined),
  (a) => (containsAccessToken(a) ? secretResult("password", "api-token", "high") : undefined),
  (a) =>
    containsTemporaryPassword(a)
      ? secretResult("password", "temporary-password", "high")
      : undefined,
  (a) =>
    containsCredentialAssignment(a) ? secretResult("password", "credential", "high") : undefined,
  (a, single) =>
    single && a.length >= 12 && LICENSE_KEY.test(a)
      ? secretResult("password", "license-key", "high")
      : undefined,
  (a, single) =>
    single && trackingCarrier(a) !== undefined
      ? { type: "tracking", intentAction: "search" }
      : undefined,
  (a, single) =>
    single && isPhoneShaped(a) && digitCount(a) <= 15
      ? { type: "phone", intentAction: "call" }
      : undefined,
  (a) => (isPostalAddress(a) ? { type: "address", intentAction: "navigate" } : undefined),
  (a) =>
    SHELL_START.test(a) ? { type: "code", intentAction: "search", language: "Shell" } : undefined,
  (a) => {
    if (!looksLikeCode(a)) return undefined;
    const language = detectCodeLanguage(a);
    return language === undefined
      ? { type: "code", intentAction: "search" }
      : { type: "code", intentAction: "search", language };
  },
];

/**
 * Gives a clip its type by the first rule that applies; never fails. A rule whose pattern test runs
 * out of stack on an extreme text (a line of millions of characters) counts as not applying.
 */
export function classifyClip(input: ClassifierInput): ClipClassification {
  const mime = input.mime;
  if (input.isImage === true || mime?.startsWith("image/"))
    return { type: "image", intentAction: "open" };
  if (input.isFile === true || (mime !== undefined && !mime.startsWith("text/"))) {
    return { type: "file", intentAction: "open" };
  }
  if (mime === "text/html") return { type: "text", intentAction: "search" };
  const a = (input.content ?? "").trim();
  if (a === "") return { type: "text", intentAction: "search" };
  const single = !a.includes("\n");
  for (const rule of TEXT_RULES) {
    try {
      const result = rule(a, single);
      if (result !== undefined) return result;
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
    }
  }
  return { type: "text", intentAction: "search" };
}
