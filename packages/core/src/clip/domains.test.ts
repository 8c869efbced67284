import { describe, expect, it } from "vitest";
import {
  addBlockedDomain,
  isPreviewBlocked,
  normaliseDomain,
  removeBlockedDomain,
  urlDomain,
} from "./domains";

describe("normaliseDomain", () => {
  it.each([
    [" Example.COM ", "example.com"],
    ["https://www.example.com:8443/path?q=1", "example.com"],
    ["..www.example.com/path", "example.com"],
    ["example.com:80", "example.com"],
    ["sub.example.co.uk", "sub.example.co.uk"],
    ["localhost", null],
    ["", null],
    ["exa mple.com", null],
    ["http://", null],
    ["a..b", null],
  ])("%j → %j", (text, host) => {
    expect(normaliseDomain(text)).toBe(host);
  });

  it("takes the host of a URL", () => {
    expect(urlDomain("https://www.news.example.org/a")).toBe("news.example.org");
    expect(urlDomain("not a url")).toBeNull();
  });
});

describe("blocked preview hosts", () => {
  const list = ["example.com"];

  it.each([
    ["https://example.com/a", true],
    ["https://deep.sub.example.com/", true],
    ["https://notexample.com/", false],
    ["https://other.org/", false],
    ["no host here", true],
    ["file:///etc/passwd", true],
  ])("%s blocked: %s", (url, blocked) => {
    expect(isPreviewBlocked(url, list)).toBe(blocked);
  });

  it("stores only the host of a full URL, once, sorted", () => {
    expect(addBlockedDomain(["zeta.io"], "https://www.Alpha.io/x")).toEqual({
      ok: true,
      value: ["alpha.io", "zeta.io"],
    });
    expect(addBlockedDomain(["alpha.io"], "ALPHA.io")).toEqual({ ok: true, value: ["alpha.io"] });
  });

  it("refuses a single label with its message", () => {
    expect(addBlockedDomain([], "  intranet ")).toEqual({
      ok: false,
      error: '"intranet" isn\'t a domain Tarno can block.',
    });
  });

  it("removes the entries that name the same host", () => {
    expect(removeBlockedDomain(["alpha.io", "beta.io"], "https://alpha.io/")).toEqual(["beta.io"]);
  });
});
