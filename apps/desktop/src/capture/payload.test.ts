// The payload as the capture pipeline reads it: inputs, ticket bodies and data-URL lengths.
import { describe, expect, it } from "vitest";
import {
  dataUrlByteLength,
  describePayload,
  readTicketBody,
  resolveBytesTicket,
  toCaptureInput,
  type ClipPayload,
} from "./payload";

const payload = (fields: Partial<ClipPayload>): ClipPayload => ({
  text: null,
  html: null,
  imageDimensions: null,
  pixelHash: null,
  perceptualHash: null,
  bytesTicket: null,
  files: null,
  mime: "text/plain",
  sourceApp: null,
  sourceAppName: null,
  concealed: false,
  transient: false,
  ...fields,
});

function body(...sections: (number[] | null)[]): Uint8Array {
  const parts: number[] = [];
  for (const section of sections) {
    const bytes = section ?? [];
    parts.push(...[24, 16, 8, 0].map((shift) => (bytes.length >>> shift) & 0xff), ...bytes);
  }
  return Uint8Array.from(parts);
}

describe("capture input from a payload", () => {
  it.each([
    [
      "text and HTML as text/html",
      { text: "hi", html: "<b>hi</b>", mime: "text/html" },
      { content: "hi", html: "<b>hi</b>", mime: "text/plain", isImage: false, isFile: false },
    ],
    [
      "HTML only",
      { html: "<i>x</i>", mime: "text/html" },
      { content: "<i>x</i>", mime: "text/html" },
    ],
    [
      "three files",
      { files: ["/a", "/b", "/c"], mime: "text/uri-list" },
      { content: "/a\n/b\n/c", isFile: true },
    ],
    [
      "a picture without a ticket",
      { imageDimensions: "4x3", mime: "image/png" },
      { content: "", isImage: true, dimensions: "4x3" },
    ],
    [
      "a data URL",
      { text: "data:image/png;base64,AAAA" },
      { content: "data:image/png;base64,AAAA", bytes: 3 },
    ],
  ])("%s", (_, fields, expected) => {
    expect(toCaptureInput(payload(fields))).toMatchObject(expected);
  });

  it.each([
    ["data:image/png;base64,AAAA", 3],
    ["DATA:text/plain;BASE64,AAA=", 2],
    ["data:image/png,AAAA", 0],
    ["plain text", 0],
  ])("the decoded length of %s is %i", (text, length) => {
    expect(dataUrlByteLength(text)).toBe(length);
  });
});

describe("ticket bodies", () => {
  it("reads up to three sections; zero lengths give none", () => {
    expect(readTicketBody(body([1, 2, 3], null, [9]))).toEqual([
      Uint8Array.of(1, 2, 3),
      undefined,
      Uint8Array.of(9),
    ]);
    expect(readTicketBody(new Uint8Array(12)).filter(Boolean)).toEqual([]);
    expect(readTicketBody(new Uint8Array(0))).toEqual([]);
  });

  it("takes what remains when the first length claims more", () => {
    const short = Uint8Array.of(0, 0, 0, 50, 7, 8);
    expect(readTicketBody(short)).toEqual([Uint8Array.of(7, 8)]);
  });

  it("resolves a ticket into content bytes and thumbnails, dropping the ticket", async () => {
    const resolved = await resolveBytesTicket(
      payload({ bytesTicket: 4, imageDimensions: "1x1" }),
      async (ticket) => (ticket === 4 ? body([1], [2], [3]) : new Uint8Array(0)),
    );
    expect(resolved).toMatchObject({
      bytesTicket: null,
      blobContent: Uint8Array.of(1),
      thumbList: Uint8Array.of(2),
      thumbCard: Uint8Array.of(3),
    });
    expect(toCaptureInput(resolved).bytes).toBe(1);
    expect(describePayload(resolved)).toMatchObject({ kind: "image", blobBytes: 1 });
    expect(describePayload(resolved)).not.toHaveProperty("bytesTicket");
  });

  it("never puts content in the trace summary", () => {
    const summary = JSON.stringify(
      describePayload(payload({ text: "secret words", html: "<p>x</p>" })),
    );
    expect(summary).not.toContain("secret");
    expect(JSON.parse(summary)).toMatchObject({ kind: "html", textChars: 12, htmlChars: 8 });
  });
});
