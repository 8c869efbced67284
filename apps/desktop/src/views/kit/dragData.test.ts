// What a dragged card carries: plain text, HTML, file and picture addresses, download entries; a
// concealed card carries nothing.
import { describe, expect, it } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import { cardDragData, dragImageFileName, fileAddress, fillCardDrag } from "./dragData";
import { card } from "./testing/card";

const types = (data: [string, string][]) => Object.fromEntries(data);
const read = { text: "", html: null };

describe("the data of a dragged card", () => {
  it.each([
    ["/home/u/My File #1.pdf", "file:///home/u/My%20File%20%231.pdf"],
    ["/tmp/a\\b?c%d.txt", "file:///tmp/a%5Cb%3Fc%25d.txt"],
    ["/srv/Ünïcode 文件.txt", "file:///srv/%C3%9Cn%C3%AFcode%20%E6%96%87%E4%BB%B6.txt"],
    ["/keep/-_.!~*'()&=:@+$,", "file:///keep/-_.!~*'()&=:@+$,"],
    ["relative/name.txt", null],
  ])("the file %j has the address %j", (path, address) => {
    expect(fileAddress(path)).toBe(address);
  });

  it("a file card offers its address and a download entry", () => {
    const file = card({
      kind: "file",
      title: "My File #1.pdf",
      body: "/home/u/My File #1.pdf",
      mime: "application/pdf",
    });
    expect(types(cardDragData(file, { text: "/home/u/My File #1.pdf", html: null }))).toEqual({
      "text/plain": "/home/u/My File #1.pdf",
      "text/uri-list": "file:///home/u/My%20File%20%231.pdf",
      DownloadURL: "application/pdf:My File #1.pdf:file:///home/u/My%20File%20%231.pdf",
    });
  });

  it("a concealed card sets no type, whatever the store has cached", () => {
    const sink = { effectAllowed: "all" as DataTransfer["effectAllowed"], set: [] as string[] };
    for (const kind of ["text", "link", "file", "image"] as const) {
      const secret = card({ kind, concealed: true, body: "https://x.test/?token=s3cret" });
      Object.assign(secret, { imageUrl: "data:image/png;base64,AA==" });
      const cached = { text: "s3cret", html: "<b>s3cret</b>" };
      expect(cardDragData(secret, cached)).toEqual([]);
      expect(
        fillCardDrag(secret, cached, {
          set effectAllowed(value: DataTransfer["effectAllowed"]) {
            sink.effectAllowed = value;
          },
          setData: (type) => sink.set.push(type),
        }),
      ).toBe(false);
    }
    expect(sink.set).toEqual([]);
    expect(sink.effectAllowed).toBe("all");
  });

  it.each([
    ["report/2024", "image/jpeg", "report-2024.jpg"],
    ['a:b*c?"d<e>f|g\\h', "image/png", "a-b-c--d-e-f-g-h.png"],
    ["  ", "image/webp", "Tarno image.webp"],
    ["scan.tiff", "image/png", "scan.tiff"],
    ["photo", null, "photo.png"],
    ["photo", "image/svg+xml", "photo.svgxml"],
  ])("the picture %j of type %j downloads as %j", (title, mime, name) => {
    expect(dragImageFileName(title, mime)).toBe(name);
  });

  it("a picture with a data address offers it and a download entry", () => {
    const data = "data:image/jpeg;base64,/9j/AA==";
    const image = card({ kind: "image", title: "report/2024", mime: "image/jpeg" });
    expect(types(cardDragData({ ...image, imageUrl: data } as ClipCard, read))).toMatchObject({
      "text/uri-list": data,
      DownloadURL: `image/jpeg:report-2024.jpg:${data}`,
    });
    const named = types(cardDragData({ ...image, imageUrl: "sea" } as ClipCard, read));
    expect(named["text/uri-list"]).toBe("/clip-assets/sea.png");
    expect(named).not.toHaveProperty("DownloadURL");
    expect(types(cardDragData(image, read))).not.toHaveProperty("text/uri-list");
  });

  it("a link without HTML gets an anchor; one with HTML keeps its own", () => {
    const address = 'https://example.test/?a=1&b="2"';
    const link = card({ kind: "link", title: "<Example> & co", body: address });
    expect(types(cardDragData(link, { text: address, html: null }))).toEqual({
      "text/plain": address,
      "text/uri-list": address,
      "text/html":
        '<a href="https://example.test/?a=1&amp;b=&quot;2&quot;">&lt;Example&gt; &amp; co</a>',
    });
    const untitled = card({ kind: "link", body: "HTTP://x.test" });
    expect(types(cardDragData(untitled, { text: "HTTP://x.test", html: null }))["text/html"]).toBe(
      '<a href="HTTP://x.test">HTTP://x.test</a>',
    );
    const styled = types(cardDragData(link, { text: address, html: "<p>kept</p>" }));
    expect(styled["text/html"]).toBe("<p>kept</p>");
    expect(types(cardDragData(card({ kind: "link" }), { text: "ftp://x", html: null }))).toEqual({
      "text/plain": "ftp://x",
    });
  });
});
