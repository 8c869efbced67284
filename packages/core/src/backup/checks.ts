// The field checks both backup forms are written in: each answers whether a value meets one kind
// of requirement. Texts are measured in UTF-16 code units, as the pages count them.

export const MAX_WHOLE = Number.MAX_SAFE_INTEGER;

/** The error of a broken backup rule: its message is the sentence the user sees. */
export class BackupFormatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BackupFormatError";
  }
}

/** "The backup contains an invalid {label}." */
export function invalid(label: string): BackupFormatError {
  return new BackupFormatError(`The backup contains an invalid ${label}.`);
}

export type Json = Record<string, unknown>;

export function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A text of `min` to `max` units. */
export function isText(value: unknown, max: number, min = 1): value is string {
  return typeof value === "string" && value.length >= min && value.length <= max;
}

export function isDate(value: unknown): value is string {
  return typeof value === "string" && !Number.isNaN(Date.parse(value));
}

export function isFlag(value: unknown): value is boolean {
  return typeof value === "boolean";
}

export function isWhole(value: unknown, min: number, max: number): value is number {
  return (
    typeof value === "number" &&
    Number.isInteger(value) &&
    Math.abs(value) <= MAX_WHOLE &&
    value >= min &&
    value <= max
  );
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const MAX_BASE64_UNITS = 16_777_280;

/** The decoded length of a base64 text, or null when it is not base64 by the backup rule. */
export function base64Length(value: unknown): number | null {
  if (typeof value !== "string") return null;
  if (value.length < 1 || value.length > MAX_BASE64_UNITS || value.length % 4 !== 0) return null;
  if (!BASE64.test(value)) return null;
  const padding = value.endsWith("==") ? 2 : value.endsWith("=") ? 1 : 0;
  return (value.length / 4) * 3 - padding;
}

/** The UTF-8 length of a text without encoding it; a lone surrogate counts as U+FFFD. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}
