// Standard base64 for keys, IVs and sealed values: padded on output, lenient on input.
const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const VALUES = new Int16Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) VALUES[ALPHABET.charCodeAt(i)] = i;

export const INVALID_BASE64 = "Invalid base64 input.";

const CODES = new Uint8Array(64);
for (let i = 0; i < ALPHABET.length; i++) CODES[i] = ALPHABET.charCodeAt(i);
// The digits are ASCII, so the text decodes byte for byte into one flat string; adding them to a
// string piece by piece would keep a rope many times the text's size until it is flattened.
const ascii = new TextDecoder("utf-8");

export function encodeBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = CODES[n >> 18]!;
    out[o++] = CODES[(n >> 12) & 63]!;
    out[o++] = CODES[(n >> 6) & 63]!;
    out[o++] = CODES[n & 63]!;
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
    out[o++] = CODES[n >> 18]!;
    out[o++] = CODES[(n >> 12) & 63]!;
    out[o++] = rest === 2 ? CODES[(n >> 6) & 63]! : 61; /* = */
    out[o++] = 61;
  }
  return ascii.decode(out);
}

/**
 * Decodes standard base64, accepting missing padding and non-zero leftover bits.
 * Throws "Invalid base64 input." for any other character or an impossible length.
 */
export function decodeBase64(text: string): Uint8Array {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 61 /* = */) end--;
  if (end % 4 === 1) throw new Error(INVALID_BASE64);
  const out = new Uint8Array(Math.floor((end * 3) / 4));
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < end; i++) {
    const code = text.charCodeAt(i);
    const value = code < 128 ? VALUES[code]! : -1;
    if (value < 0) throw new Error(INVALID_BASE64);
    acc = ((acc << 6) | value) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}

/** True when `text` is exactly the padded standard encoding of what it decodes to. */
export function isCanonicalBase64(text: string): boolean {
  try {
    return encodeBase64(decodeBase64(text)) === text;
  } catch {
    return false;
  }
}

/** Decodes `text` when it is canonical base64 of exactly `length` bytes, else answers null. */
export function decodeCanonical(text: unknown, length: number): Uint8Array | null {
  if (typeof text !== "string" || !isCanonicalBase64(text)) return null;
  const bytes = decodeBase64(text);
  return bytes.length === length ? bytes : null;
}
