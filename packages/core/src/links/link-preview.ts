// The reply of fetch_link_preview: three sections, each a 32-bit big-endian length and its bytes
// (the JSON record, the preview image, the site icon).

export interface PreviewPicture {
  bytes: Uint8Array;
  mime: string;
}

export interface LinkPreviewResult {
  url: string;
  title: string | null;
  description: string | null;
  siteName: string | null;
  imageUrl: string | null;
  image?: PreviewPicture;
  favicon?: PreviewPicture;
}

/** Throws when the first section is not JSON; missing sections read as empty. */
export function decodeLinkPreview(reply: ArrayBuffer | Uint8Array): LinkPreviewResult {
  const bytes = reply instanceof Uint8Array ? reply : new Uint8Array(reply);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const parts: Uint8Array[] = [];
  let at = 0;
  while (parts.length < 3 && bytes.length - at >= 4) {
    const length = view.getUint32(at);
    at += 4;
    const end = Math.min(bytes.length, at + length);
    parts.push(bytes.subarray(at, end));
    at = end;
  }
  const record = JSON.parse(new TextDecoder().decode(parts[0] ?? new Uint8Array())) as Record<
    string,
    unknown
  >;
  const { imageMime, faviconMime, ...rest } = record;
  const result = rest as unknown as LinkPreviewResult;
  const picture = (part: Uint8Array | undefined, mime: unknown): PreviewPicture | undefined =>
    part && part.length > 0 && typeof mime === "string" && mime !== ""
      ? { bytes: part.slice(), mime }
      : undefined;
  const image = picture(parts[1], imageMime);
  const favicon = picture(parts[2], faviconMime);
  if (image) result.image = image;
  if (favicon) result.favicon = favicon;
  return result;
}
