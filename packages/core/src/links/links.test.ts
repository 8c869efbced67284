import { describe, expect, it } from "vitest";

import { decodeLinkPreview } from "./link-preview";
import { isPreviewableUrl, isPublicIpv4Text, isPublicIpv6Text } from "./public-url";

describe("isPreviewableUrl", () => {
  it.each([
    ["https://example.com/page", true],
    ["http://8.8.8.8:8080/", true],
    ["http://[fec0::1]/", true],
    ["http://local/", true],
    ["ftp://example.com/", false],
    ["file:///etc/passwd", false],
    ["https://user:pw@example.com/", false],
    ["http://127.0.0.1/", false],
    ["http://[::1]/", false],
    ["http://10.1.2.3/", false],
    ["http://169.254.169.254/", false],
    ["http://100.64.0.1/", false],
    ["http://172.20.0.1/", false],
    ["http://192.168.1.1/", false],
    ["http://224.0.0.1/", false],
    ["http://[::ffff:192.168.1.1]/", false],
    ["http://[fd00::1]/", false],
    ["http://[fe80::1]/", false],
    ["http://0x7f.1/", false],
    ["http://2130706433/", false],
    ["http://LOCALHOST/", false],
    ["http://app.localhost/", false],
    ["http://Printer.Local./", false],
    ["not a url", false],
  ])("%s → %s", (url, expected) => {
    expect(isPreviewableUrl(url)).toBe(expected);
  });

  it("judges literal texts by the same ranges", () => {
    expect(isPublicIpv4Text("example.com")).toBe(true);
    expect(isPublicIpv4Text("256.1.1.1")).toBe(false);
    expect(isPublicIpv4Text("172.32.0.1")).toBe(true);
    expect(isPublicIpv6Text("::ffff:8.8.8.8")).toBe(true);
    expect(isPublicIpv6Text("::ffff:10.0.0.1")).toBe(false);
    expect(isPublicIpv6Text("2001:4860::8888")).toBe(true);
  });
});

function reply(json: object | string, image: number[], icon: number[]): Uint8Array {
  const text = new TextEncoder().encode(typeof json === "string" ? json : JSON.stringify(json));
  const out = new Uint8Array(12 + text.length + image.length + icon.length);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const part of [text, Uint8Array.from(image), Uint8Array.from(icon)]) {
    view.setUint32(at, part.length);
    out.set(part, at + 4);
    at += 4 + part.length;
  }
  return out;
}

describe("decodeLinkPreview", () => {
  const record = {
    url: "https://example.com/",
    title: "Example",
    description: null,
    siteName: "example.com",
    imageUrl: "https://example.com/hero.png",
    imageMime: "image/jpeg",
    faviconMime: "image/svg+xml",
  };

  it("splits the three sections and attaches each picture to its type", () => {
    const decoded = decodeLinkPreview(reply(record, [1, 2, 3], [4]).buffer as ArrayBuffer);
    expect(decoded).toEqual({
      url: "https://example.com/",
      title: "Example",
      description: null,
      siteName: "example.com",
      imageUrl: "https://example.com/hero.png",
      image: { bytes: Uint8Array.from([1, 2, 3]), mime: "image/jpeg" },
      favicon: { bytes: Uint8Array.from([4]), mime: "image/svg+xml" },
    });
  });

  it("leaves a picture out when its section is empty or it has no type", () => {
    const noImage = decodeLinkPreview(reply({ ...record, faviconMime: null }, [], [9]));
    expect(noImage.image).toBeUndefined();
    expect(noImage.favicon).toBeUndefined();
    expect(noImage.imageUrl).toBe("https://example.com/hero.png");
  });

  it("reads a cut reply as far as it goes and refuses a first section that is not JSON", () => {
    const whole = reply(record, [1, 2, 3], [4]);
    const cut = decodeLinkPreview(whole.subarray(0, whole.length - 3));
    expect(cut.image?.bytes).toEqual(Uint8Array.from([1, 2, 3]));
    expect(cut.favicon).toBeUndefined();
    expect(() => decodeLinkPreview(reply("{not json", [], []))).toThrow();
  });
});
