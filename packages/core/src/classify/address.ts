// Postal addresses and place names: street forms, state and ZIP codes, and short comma-separated places.

const STREET_ADDRESS =
  /\b\d{1,6}[a-z]?\s+[\w.]+(?:\s+\w+){0,4}\s+(?:st|street|ave|avenue|blvd|boulevard|rd|road|ln|lane|dr|drive|ct|court|way|pkwy|parkway|pl|place)\b/i;
const STATE_AND_ZIP = /\b[A-Z]{2}\s+\d{5}(?:-\d{4})?\b/;
/** Weekdays, months and clock times: texts with them are more likely events than places. */
export const DATE_WORDS =
  /\b(?:mon|monday|tue|tuesday|wed|wednesday|thu|thursday|fri|friday|sat|saturday|sun|sunday|jan|january|feb|february|mar|march|apr|april|may|jun|june|jul|july|aug|august|sep|september|oct|october|nov|november|dec|december)\b|(?:\b\d{1,2}:\d{2}\b)/i;
const PLACE_WORD =
  /\b(?:colony|nagar|road|rd|street|st|avenue|ave|lane|ln|sector|phase|block|building|apartment|apt|village|market|park|station|airport|hospital|school|temple|mosque|church|fort|mahal|pradesh)\b/i;
const ADDRESS_CHARS = /^[\p{L}\p{N}][\p{L}\p{N} ,.'-]{1,139}$/u;
const ADDRESS_PART = /^[\p{L}\p{N}][\p{L}\p{N} .'-]{1,39}$/u;

function looksLikeAddress(text: string): boolean {
  if (text.length > 140) return false;
  if (/[!?\n@]|https?:\/\/|www\./.test(text)) return false;
  if (DATE_WORDS.test(text) || !PLACE_WORD.test(text) || !ADDRESS_CHARS.test(text)) return false;
  if (!text.includes(",")) {
    const words = text.split(/\s+/).filter((w) => w !== "").length;
    return words >= 3 && words <= 7;
  }
  const parts = text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  return parts.length >= 3 && parts.length <= 6 && parts.every((part) => ADDRESS_PART.test(part));
}

/** A street address, a state and ZIP code in a short text, or a text shaped like a place. */
export function isPostalAddress(text: string): boolean {
  return (
    STREET_ADDRESS.test(text) ||
    (text.length < 200 && STATE_AND_ZIP.test(text)) ||
    looksLikeAddress(text)
  );
}

const PLACE_NAME_WORD = /^\p{L}[\p{L}.'-]*$/u;

/** A one-line text of 6 to 200 characters with at least two real words and no links or dates. */
export function looksLikePlaceName(text: string): boolean {
  const t = text.trim();
  if (t.length < 6 || t.length > 200 || t.includes("\n")) return false;
  if (/https?:\/\/|www\.|@/.test(t) || DATE_WORDS.test(t)) return false;
  const words = t
    .split(/[\s,]+/)
    .filter((part) => PLACE_NAME_WORD.test(part) && /\p{L}{2}/u.test(part));
  return words.length >= 2;
}
