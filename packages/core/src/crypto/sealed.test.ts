// Sealed values and sealed bytes: lazy sealing, opening across pages and the shared blob format.
import { describe, expect, it } from "vitest";
import { decodeBase64, encodeBase64 } from "./base64";
import { generateGroupKey, type GroupKey } from "./keys";
import {
  blobIv,
  openBytes,
  openJson,
  openText,
  sealBytes,
  sealJson,
  sealText,
  type SealedValue,
} from "./sealed";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");
const fromHex = (text: string) => new Uint8Array(Buffer.from(text, "hex"));

// Key bytes 0..31, as used by the native blob store's known answers (computed with OpenSSL).
const fixedKey: GroupKey = {
  id: "kat-key-0001",
  key: "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
};

// What another page sees: the JSON form only, no remembered plaintext.
const elsewhere = (sealed: SealedValue): SealedValue => JSON.parse(JSON.stringify(sealed));

describe("sealed values", () => {
  const key = generateGroupKey();

  it("opens a fresh value before its IV was read, then keeps one IV for every read", () => {
    const sealed = sealText(key, "secret");
    expect(openText(key, sealed)).toBe("secret");
    const iv = sealed.iv;
    expect(decodeBase64(iv)).toHaveLength(12);
    expect(sealed.iv).toBe(iv);
    expect(JSON.parse(JSON.stringify(sealed)).iv).toBe(iv);
  });

  it("serialises to iv, ciphertext and keyId that another page opens", () => {
    const sealed = sealText(key, "Grüße ✓ 📋");
    const json = JSON.stringify(sealed);
    expect(Object.keys(JSON.parse(json))).toEqual(["iv", "ciphertext", "keyId"]);
    expect(json).not.toContain("Grüße");
    expect(decodeBase64(JSON.parse(json).ciphertext)).toHaveLength(
      new TextEncoder().encode("Grüße ✓ 📋").length + 16,
    );
    expect(openText(key, JSON.parse(json))).toBe("Grüße ✓ 📋");
  });

  it("seals the same text under a fresh IV each time", () => {
    const a = elsewhere(sealText(key, "same"));
    const b = elsewhere(sealText(key, "same"));
    expect(a.iv).not.toBe(b.iv);
    expect(a.ciphertext).not.toBe(b.ciphertext);
  });

  it("decrypts an assigned ciphertext instead of the remembered text", () => {
    const sealed = sealText(key, "first");
    const replacement = elsewhere(sealText(key, "second"));
    sealed.ciphertext = replacement.ciphertext;
    sealed.iv = replacement.iv;
    expect(openText(key, sealed)).toBe("second");
    expect(elsewhere(sealed)).toEqual(replacement);
  });

  it("keeps the other field real when only one is assigned before any read", () => {
    const sealed = sealText(key, "text");
    const iv = encodeBase64(new Uint8Array(12));
    sealed.iv = iv;
    expect(sealed.iv).toBe(iv);
    expect(decodeBase64(sealed.ciphertext)).toHaveLength(4 + 16);
    // The ciphertext was made under another IV, so opening now fails on the tag.
    expect(() => openText(key, sealed)).toThrow();
  });

  it("refuses a value of another key id before any decryption, lazy or not", () => {
    const other: GroupKey = { ...generateGroupKey(), id: "otherKeyId1" };
    const sealed = sealText(key, "x");
    const message = `clip encrypted under key ${key.id}, have otherKeyId1`;
    expect(() => openText(other, sealed)).toThrow(message);
    expect(() => openText(other, elsewhere(sealed))).toThrow(message);
  });

  it("fails on the tag for a wrong key with the same id or damaged data", () => {
    const sealed = elsewhere(sealText(key, "text"));
    const impostor = { ...generateGroupKey(), id: key.id };
    expect(() => openText(impostor, sealed)).toThrow();
    const bytes = decodeBase64(sealed.ciphertext);
    bytes[0]! ^= 1;
    expect(() => openText(key, { ...sealed, ciphertext: encodeBase64(bytes) })).toThrow();
    expect(() => openText(key, { ...sealed, iv: "!!" })).toThrow("Invalid base64 input.");
  });

  it("opens a value sealed by OpenSSL with a fixed IV", () => {
    const sealed = {
      iv: "AAECAwQFBgcICQoL",
      ciphertext: "AHAVpwZ6pzetFfb534ZYjx9F9xjUiZzVwxpDIX6tJKJ9zQ==",
      keyId: fixedKey.id,
    };
    expect(openText(fixedKey, sealed)).toBe("Grüße, Tarno ✓");
  });

  it("round-trips JSON and refuses values without a JSON form", () => {
    const value = { a: [1, "two", null], b: { c: true } };
    expect(openJson(key, elsewhere(sealJson(key, value)))).toEqual(value);
    expect(() => sealJson(key, undefined)).toThrow("This value has no JSON form to seal.");
  });
});

describe("sealed bytes", () => {
  const key = generateGroupKey();

  it.each([
    {
      plaintext: "5461726e6f20626c6f62206b6e6f776e20616e73776572",
      iv: "IF46optwDZ2P0n/l",
      ciphertext: "5eb5dcc6745a7c1be97af9ef0454c134f38bd620eb4b874507b4834e48c189258cdbddafdf00a9",
    },
    { plaintext: "", iv: "l5mAJnY5FEcIZrQ8", ciphertext: "f03f009f9f8c0b18977ee47be91fe228" },
  ])("matches the native deterministic sealing of '$plaintext'", (vector) => {
    const bytes = fromHex(vector.plaintext);
    expect(encodeBase64(blobIv(fixedKey, bytes))).toBe(vector.iv);
    const sealed = sealBytes(fixedKey, bytes, { deterministicIv: true });
    expect(sealed).toEqual({
      iv: vector.iv,
      keyId: fixedKey.id,
      ciphertext: fromHex(vector.ciphertext),
    });
    expect(hex(openBytes(fixedKey, sealed, fromHex(vector.ciphertext)))).toBe(vector.plaintext);
  });

  it("seals with a random IV unless asked for the deterministic one", () => {
    const bytes = new Uint8Array([1, 2, 3]);
    const a = sealBytes(key, bytes);
    const b = sealBytes(key, bytes);
    expect(a.iv).not.toBe(b.iv);
    expect(a.ciphertext).toHaveLength(3 + 16);
    expect(hex(openBytes(key, a, a.ciphertext))).toBe("010203");
    expect(sealBytes(key, bytes, { deterministicIv: true })).toEqual(
      sealBytes(key, bytes, { deterministicIv: true }),
    );
  });

  it("refuses a reference of another key id and damaged bytes", () => {
    const sealed = sealBytes(key, new Uint8Array([9]));
    expect(() => openBytes({ ...key, id: "elsewhere01" }, sealed, sealed.ciphertext)).toThrow(
      `blob encrypted under key ${key.id}, have elsewhere01`,
    );
    expect(() => openBytes(key, sealed, sealed.ciphertext.slice(0, 15))).toThrow();
  });
});
