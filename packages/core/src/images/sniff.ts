// Picture formats: the type a picture's first bytes announce, and which types the web view can decode.

export const DECODABLE_IMAGE_MIMES = [
  "image/png",
  "image/jpeg",
  "image/gif",
  "image/webp",
  "image/bmp",
  "image/tiff",
] as const;

const AVIF_BRANDS = new Set(["avif", "avis"]);
const HEIC_BRANDS = new Set(["heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"]);

function ascii(bytes: Uint8Array, offset: number, length: number): string {
  if (bytes.length < offset + length) return "";
  return String.fromCharCode(...bytes.subarray(offset, offset + length));
}

function startsWith(bytes: Uint8Array, values: readonly number[]): boolean {
  return values.every((v, i) => bytes[i] === v);
}

export function sniffImageMime(bytes: Uint8Array): string | undefined {
  if (startsWith(bytes, [137, 80, 78, 71])) return "image/png";
  if (startsWith(bytes, [255, 216, 255])) return "image/jpeg";
  if (ascii(bytes, 0, 4) === "GIF8") return "image/gif";
  if (ascii(bytes, 0, 4) === "RIFF" && ascii(bytes, 8, 4) === "WEBP") return "image/webp";
  if (ascii(bytes, 0, 2) === "BM") return "image/bmp";
  if (startsWith(bytes, [73, 73, 42, 0]) || startsWith(bytes, [77, 77, 0, 42])) return "image/tiff";
  if (ascii(bytes, 4, 4) === "ftyp") {
    const brand = ascii(bytes, 8, 4);
    if (AVIF_BRANDS.has(brand)) return "image/avif";
    if (HEIC_BRANDS.has(brand)) return "image/heic";
  }
  return undefined;
}

export function isDecodableImageMime(mime: string): boolean {
  return (DECODABLE_IMAGE_MIMES as readonly string[]).includes(mime.toLowerCase());
}

/** "image/png" reads PNG. */
export function imageFormatLabel(mime: string): string {
  const slash = mime.indexOf("/");
  return (slash === -1 ? mime : mime.slice(slash + 1)).toUpperCase();
}
