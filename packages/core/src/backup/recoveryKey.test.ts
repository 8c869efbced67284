import { sha256 } from "@noble/hashes/sha2.js";
import { describe, expect, it } from "vitest";
import { encodeBase64 } from "../crypto/base64";
import { generateGroupKey } from "../crypto/keys";
import {
  decodeRecoveryKey,
  encodeRecoveryKey,
  looksLikeRecoveryKey,
  RECOVERY_KEY_BAD_CHARACTER,
  RECOVERY_KEY_INVALID_GROUP,
  RECOVERY_KEY_MISTYPED,
  RECOVERY_KEY_UNUSABLE,
  RECOVERY_KEY_WRONG_PREFIX,
  RecoveryKeyError,
} from "./recoveryKey";

const group = {
  id: "AbC-def_123",
  key: encodeBase64(Uint8Array.from({ length: 32 }, (_, i) => i)),
};
const printed = encodeRecoveryKey(group);
const body = printed.slice("TARNO-RK1".length);

// The payload characters without the prefix and separators.
const chars = body.replace(/-/g, "");

function swapAt(text: string, at: number): string {
  const replacement = text[at] === "7" ? "8" : "7";
  return text.slice(0, at) + replacement + text.slice(at + 1);
}

// Crockford base32 of raw payload bytes, for keys the encoder would refuse to print.
function printedOf(payload: Uint8Array): string {
  const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  let bits = "";
  for (const byte of payload) bits += byte.toString(2).padStart(8, "0");
  bits = bits.padEnd(Math.ceil(bits.length / 5) * 5, "0");
  let out = "TARNO-RK1";
  for (let at = 0; at < bits.length; at += 5) out += alphabet[parseInt(bits.slice(at, at + 5), 2)];
  return out;
}

function failure(text: string): string {
  try {
    decodeRecoveryKey(text);
  } catch (error) {
    expect(error).toBeInstanceOf(RecoveryKeyError);
    return (error as Error).message;
  }
  throw new Error("decoded");
}

describe("recovery key", () => {
  it("prints an 11-character id as 106 characters whose last group is one character", () => {
    expect(printed).toHaveLength(106);
    expect(printed.split("-")).toHaveLength(22);
    expect(printed.split("-").at(-1)).toHaveLength(1);
  });

  it("round-trips generated group keys", () => {
    for (let i = 0; i < 20; i++) {
      const key = generateGroupKey();
      expect(decodeRecoveryKey(encodeRecoveryKey(key))).toEqual(key);
    }
  });

  it.each([
    ["printed", printed],
    ["lower case", printed.toLowerCase()],
    ["spaces for hyphens", printed.replace(/-/g, " ")],
    ["no separators", printed.replace(/-/g, "")],
    ["line breaks", `${printed.slice(0, 40)}\n${printed.slice(40, 80)}\r\n${printed.slice(80)}`],
    ["prefix typed with L", `TARNO-RKL${body}`],
    ["prefix typed with i", `tarno-rki${body}`],
    [
      "O, I and L for 0 and 1",
      `TARNO-RK1${body.replace(/0/g, "O").replace(/1/g, (_, at: number) => (at % 2 ? "I" : "l"))}`,
    ],
  ])("decodes the key with %s", (_, text) => {
    expect(decodeRecoveryKey(text)).toEqual(group);
  });

  it.each([
    ["a 2 ending the prefix", `TARNO-RK2${body}`, RECOVERY_KEY_WRONG_PREFIX],
    ["another text", "hello", RECOVERY_KEY_WRONG_PREFIX],
    ["a U", `TARNO-RK1${body.slice(0, 5)}U${body.slice(6)}`, RECOVERY_KEY_BAD_CHARACTER],
    ["nothing after the prefix", "TARNO-RK1", RECOVERY_KEY_BAD_CHARACTER],
    ["the last character dropped", printed.slice(0, -1), RECOVERY_KEY_MISTYPED],
    ["a character added", `${printed}0`, RECOVERY_KEY_MISTYPED],
    [
      "a check character changed",
      `TARNO-RK1${swapAt(chars, chars.length - 6)}`,
      RECOVERY_KEY_MISTYPED,
    ],
    ["a key character changed", `TARNO-RK1${swapAt(chars, 20)}`, RECOVERY_KEY_MISTYPED],
    [
      "spare bits set in the last character",
      `TARNO-RK1${chars.slice(0, -1)}Z`,
      RECOVERY_KEY_MISTYPED,
    ],
    ["four bytes only", "TARNO-RK1" + "0".repeat(7) + "0", RECOVERY_KEY_MISTYPED],
  ])("refuses %s", (_, text, message) => {
    expect(failure(text)).toBe(message);
  });

  it("refuses an id that is not UTF-8 as mistyped", () => {
    const head = Uint8Array.from([1, 0xff, ...new Uint8Array(32)]);
    const payload = Uint8Array.from([...head, ...sha256(head).subarray(0, 4)]);
    expect(failure(printedOf(payload))).toBe(RECOVERY_KEY_MISTYPED);
  });

  it("refuses an empty id as no usable key", () => {
    const head = Uint8Array.from([0, ...new Uint8Array(32)]);
    const payload = Uint8Array.from([...head, ...sha256(head).subarray(0, 4)]);
    expect(failure(printedOf(payload))).toBe(RECOVERY_KEY_UNUSABLE);
  });

  it("encodes ids up to 255 bytes and refuses longer or invalid keys", () => {
    const long = { id: "é".repeat(127) + "x", key: group.key };
    expect(decodeRecoveryKey(encodeRecoveryKey(long))).toEqual(long);
    for (const bad of [
      { id: "x".repeat(256), key: group.key },
      { id: "", key: group.key },
      { id: "abc", key: "c2hvcnQ=" },
    ]) {
      expect(() => encodeRecoveryKey(bad)).toThrow(RECOVERY_KEY_INVALID_GROUP);
    }
  });

  it.each([
    [printed, true],
    [`TARNO-RK1${body.replace(/-/g, " ")}`, true],
    [`  ${printed.toLowerCase()}\n`, true],
    ["TARNO-RK1-ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD-E", true],
    ["TARNO-RK1-ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD", false],
    ["TARNO-RK1-ABCDE-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789-ABCD-E", false],
    [`${printed} and everything`, false],
  ])("recognises the shape of %s", (text, expected) => {
    expect(looksLikeRecoveryKey(text)).toBe(expected);
  });
});
