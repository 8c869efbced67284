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
  isSignInLink,
  JWT_SHAPE,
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
const PHONE = /^\+?[\d][\d\s().-]{6,}$/;

function digitCount(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c >= 48 && c <= 57) n += 1;
  }
  return n;
}

/** Gives a clip its type by the first rule that applies; never fails. */
export function classifyClip(input: ClassifierInput): ClipClassification {
  const mime = input.mime;
  if (input.isImage === true || mime?.startsWith("image/")) return { type: "image", intentAction: "open" };
  if (input.isFile === true || (mime !== undefined && !mime.startsWith("text/"))) {
    return { type: "file", intentAction: "open" };
  }
  if (mime === "text/html") return { type: "text", intentAction: "search" };
  const a = (input.content ?? "").trim();
  if (a === "") return { type: "text", intentAction: "search" };
  const single = !a.includes("\n");

  if (single && HEX_COLOR.test(a)) {
    return { type: "color", intentAction: "search", colorHex: a.toLowerCase() };
  }
  if (single) {
    const color = parseColorStrict(a);
    if (color !== null) return { type: "color", intentAction: "search", colorHex: color };
  }
  if (isKeyMaterial(a)) return secretResult("password", "credential", "high");
  if (CONNECTION_WITH_PASSWORD.test(a)) {
    if (/^https?:/i.test(a)) {
      return { ...secretResult("link", "credential", "high"), intentAction: "open", domain: linkDomain(a) };
    }
    return secretResult("password", "credential", "high");
  }
  if (single && EMAIL.test(a)) return { type: "email", intentAction: "compose" };
  if (single && LINK.test(a)) {
    if (isSignInLink(a)) {
      return { ...secretResult("link", "magic-link", "high"), intentAction: "open", domain: linkDomain(a) };
    }
    return { type: "link", intentAction: "open", domain: linkDomain(a) };
  }
  if (single && isCardNumber(a)) return secretResult("password", "credit-card", "high");
  if (single && US_SSN.test(a)) return secretResult("password", "ssn", "low");
  if (single && JWT_SHAPE.test(a)) return secretResult("password", "jwt", "high");
  if (containsAccessToken(a)) return secretResult("password", "api-token", "high");
  if (containsTemporaryPassword(a)) return secretResult("password", "temporary-password", "high");
  if (containsCredentialAssignment(a)) return secretResult("password", "credential", "high");
  if (single && a.length >= 12 && LICENSE_KEY.test(a)) {
    return secretResult("password", "license-key", "high");
  }
  if (single && trackingCarrier(a) !== undefined) return { type: "tracking", intentAction: "search" };
  if (single && PHONE.test(a) && digitCount(a) <= 15) return { type: "phone", intentAction: "call" };
  if (isPostalAddress(a)) return { type: "address", intentAction: "navigate" };
  if (SHELL_START.test(a)) return { type: "code", intentAction: "search", language: "Shell" };
  if (looksLikeCode(a)) {
    const language = detectCodeLanguage(a);
    return language === undefined
      ? { type: "code", intentAction: "search" }
      : { type: "code", intentAction: "search", language };
  }
  return { type: "text", intentAction: "search" };
}
