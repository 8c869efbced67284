// Revocation and eviction rules of the object-URL cache.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ObjectUrlCache, revokeObjectUrl } from "./objectUrlCache";

let revoked: string[];
beforeEach(() => {
  revoked = [];
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url: string) => void revoked.push(url));
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("ObjectUrlCache", () => {
  it("revokes a replaced URL, but not when the same URL is set again", () => {
    const cache = new ObjectUrlCache(4);
    cache.set("a", "blob:1");
    cache.set("a", "blob:1");
    expect(revoked).toEqual([]);
    cache.set("a", "blob:2");
    expect(revoked).toEqual(["blob:1"]);
    expect(cache.get("a")).toBe("blob:2");
  });

  it("evicts and revokes the least recently used entry beyond its limit", () => {
    const cache = new ObjectUrlCache(2);
    cache.set("a", "blob:a");
    cache.set("b", "blob:b");
    void cache.get("a");
    cache.set("c", "blob:c");
    expect(revoked).toEqual(["blob:b"]);
    expect([cache.has("a"), cache.has("b"), cache.has("c"), cache.size]).toEqual([
      true,
      false,
      true,
      2,
    ]);
  });

  it("deletes with revocation, forgets without, clears everything", async () => {
    const cache = new ObjectUrlCache(8);
    cache.set("a", "blob:a");
    cache.set("b", "blob:b");
    cache.set("c", Promise.resolve("blob:c"));
    cache.set("d", "data:image/png;base64,AAAA");
    cache.forget("a");
    cache.delete("b");
    expect(revoked).toEqual(["blob:b"]);
    cache.clear();
    await Promise.resolve();
    expect(revoked).toEqual(["blob:b", "blob:c"]);
    expect(cache.size).toBe(0);
  });

  it("revokes only blob URLs, also from promises, and ignores failures", async () => {
    revokeObjectUrl("https://example.com/a.png");
    revokeObjectUrl(Promise.reject(new Error("decode failed")));
    revokeObjectUrl(null);
    revokeObjectUrl(Promise.resolve("blob:p"));
    await Promise.resolve();
    expect(revoked).toEqual(["blob:p"]);
  });
});
