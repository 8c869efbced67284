// Which links the pages may ask the core to preview: http or https, no credentials, and a host
// that is neither a local name nor a private address. The core checks again, with every address
// the name resolves to; this is the cheap check that saves a call.

/** A host that is not a dotted IPv4 literal is a name, and names are public here. */
export function isPublicIpv4Text(host: string): boolean {
  const parts = host.split(".");
  if (parts.length !== 4 || !parts.every((part) => /^\d+$/.test(part))) return true;
  const numbers = parts.map((part) => Number(part));
  if (numbers.some((n) => !Number.isInteger(n) || n > 255)) return false;
  const [a, b] = numbers as [number, number, number, number];
  if (a === 0 || a === 10 || a === 127) return false;
  if (a === 100 && b >= 64 && b <= 127) return false;
  if (a === 169 && b === 254) return false;
  if (a === 172 && b >= 16 && b <= 31) return false;
  if (a === 192 && b === 168) return false;
  return a < 224;
}

export function isPublicIpv6Text(host: string): boolean {
  const text = host.toLowerCase();
  if (text === "::" || text === "::1") return false;
  if (text.startsWith("fc") || text.startsWith("fd")) return false;
  if (/^fe[89ab]/.test(text)) return false;
  const mapped = /^(?:::ffff:)?(\d+\.\d+\.\d+\.\d+)$/.exec(text);
  if (mapped) return isPublicIpv4Text(mapped[1]!);
  // The URL parser writes a mapped address in hex groups (::ffff:c0a8:101); judge its IPv4 part.
  const hexMapped = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(text);
  if (hexMapped) {
    const high = parseInt(hexMapped[1]!, 16);
    const low = parseInt(hexMapped[2]!, 16);
    return isPublicIpv4Text(`${high >> 8}.${high & 255}.${low >> 8}.${low & 255}`);
  }
  return true;
}

/** One rule for "may this link be fetched for a preview"; also known as isPublicHttpUrl. */
export function isPreviewableUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  if (url.username !== "" || url.password !== "") return false;
  let host = url.hostname.toLowerCase();
  if (host.startsWith("[")) host = host.slice(1);
  if (host.endsWith("]")) host = host.slice(0, -1);
  if (host.endsWith(".")) host = host.slice(0, -1);
  if (host === "" || host === "localhost") return false;
  if (host.endsWith(".localhost") || host.endsWith(".local")) return false;
  return host.includes(":") ? isPublicIpv6Text(host) : isPublicIpv4Text(host);
}

export const isPublicHttpUrl = isPreviewableUrl;
