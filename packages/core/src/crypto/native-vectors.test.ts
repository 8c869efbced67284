// The sealed-blob answers the native core is tested against, computed by an independent
// implementation: the pages must seal and open exactly the same bytes.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { decodeBase64, encodeBase64 } from "./base64";
import type { GroupKey } from "./keys";
import { blobIv, openBytes, sealBytes } from "./sealed";

interface SealedCase {
  name: string;
  key: string;
  plaintext: string;
  ivMode: "deterministic" | "given";
  iv: string;
  sealed: string;
}

const fixture = JSON.parse(
  readFileSync(
    resolve(
      import.meta.dirname,
      "../../../../apps/desktop/native/tests/data/sealed_blob_vectors.json",
    ),
    "utf8",
  ),
) as { sealed: SealedCase[] };

const groupOf = (key: string): GroupKey => ({ id: "kat-key-id1", key });

describe("native sealed-blob vectors", () => {
  it.each(fixture.sealed.map((c) => [c.name, c] as const))("%s opens in the pages", (_, c) => {
    const group = groupOf(c.key);
    const opened = openBytes(group, { keyId: group.id, iv: c.iv }, decodeBase64(c.sealed));
    expect(encodeBase64(opened)).toBe(c.plaintext);
  });

  it.each(
    fixture.sealed.filter((c) => c.ivMode === "deterministic").map((c) => [c.name, c] as const),
  )("%s seals to the same bytes as the core", (_, c) => {
    const group = groupOf(c.key);
    const plaintext = decodeBase64(c.plaintext);
    expect(encodeBase64(blobIv(group, plaintext))).toBe(c.iv);
    const sealed = sealBytes(group, plaintext, { deterministicIv: true });
    expect(sealed.iv).toBe(c.iv);
    expect(encodeBase64(sealed.ciphertext)).toBe(c.sealed);
  });
});
