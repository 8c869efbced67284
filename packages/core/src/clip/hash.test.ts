import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { contentHash, contentHashOr, hashMatchesAnyType } from "./hash";

const sha = (text: string): string =>
  "sha256:" + createHash("sha256").update(text, "utf8").digest("hex");

describe("contentHash", () => {
  it("hashes the type, a colon and the text", () => {
    expect(contentHash("text", "abc")).toBe(sha("text:abc"));
    expect(contentHash("text", "abc")).toMatch(/^sha256:[0-9a-f]{64}$/);
  });

  it.each([
    ["link", "HTTPS://Example.COM/a", "https://example.com/a", true],
    ["email", "Me@Example.com", "me@example.com", true],
    ["color", "#FFF", "#fff", true],
    ["text", "Hello", "hello", false],
    ["code", "Hello", "hello", false],
  ] as const)("%s ignores case: %s vs %s → %s", (type, a, b, same) => {
    expect(contentHash(type, a) === contentHash(type, b)).toBe(same);
  });

  it("trims Unicode white space before hashing", () => {
    expect(contentHash("text", "\u00a0\u2003 abc\n\t\u3000")).toBe(contentHash("text", "abc"));
  });

  it("gives different hashes for the same text under different types", () => {
    expect(contentHash("text", "git status")).not.toBe(contentHash("code", "git status"));
  });

  it("hashes UTF-8 bytes", () => {
    expect(contentHash("text", "żółć 🙂")).toBe(sha("text:żółć 🙂"));
  });
});

describe("contentHashOr and hashMatchesAnyType", () => {
  it("keeps the previous hash when the text is blank", () => {
    expect(contentHashOr("code", "  \n", "sha256:prev")).toBe("sha256:prev");
    expect(contentHashOr("code", "x", "sha256:prev")).toBe(contentHash("code", "x"));
  });

  it("finds the type a text was hashed under", () => {
    expect(hashMatchesAnyType("abc", contentHash("tracking", "abc"))).toBe(true);
    expect(hashMatchesAnyType("abd", contentHash("tracking", "abc"))).toBe(false);
    expect(hashMatchesAnyType(" ", contentHash("text", " "))).toBe(false);
    expect(hashMatchesAnyType("abc", "md5:abc")).toBe(false);
  });
});
