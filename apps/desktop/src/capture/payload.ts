// The clipboard payload as the core sends it, and what the capture pipeline makes of it: the
// input record, the bytes of its ticket, and a summary that never holds clip content.
import type { CaptureInput } from "@tarno/core/capture";
import { traceCapture as forwardTrace } from "../errors/log";
import { isDesktopHost } from "../bridge";

export interface ClipPayload {
  text: string | null;
  html: string | null;
  imageDimensions: string | null;
  pixelHash: string | null;
  perceptualHash: string | null;
  bytesTicket: number | null;
  files: string[] | null;
  mime: string;
  sourceApp: string | null;
  sourceAppName: string | null;
  concealed: boolean;
  transient: boolean;
}

/** A payload whose ticket was taken: its bytes and the two thumbnails the core rendered. */
export interface ResolvedPayload extends ClipPayload {
  blobContent?: Uint8Array;
  thumbList?: Uint8Array;
  thumbCard?: Uint8Array;
}

export interface CaptureThumbnails {
  list?: Uint8Array;
  card?: Uint8Array;
}

const present = (value: string | null | undefined): value is string =>
  value !== null && value !== undefined;

/** Decoded length of a base64 data URL; 0 for any other text. */
export function dataUrlByteLength(text: string): number {
  if (!/^data:[^,;]+;base64,/i.test(text)) return 0;
  const data = text.slice(text.indexOf(",") + 1).replace(/=+$/, "");
  return Math.floor((data.length * 3) / 4);
}

/** Up to three length-prefixed sections: content bytes, list thumbnail, card thumbnail. */
export function readTicketBody(body: Uint8Array): (Uint8Array | undefined)[] {
  const sections: (Uint8Array | undefined)[] = [];
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  let at = 0;
  while (sections.length < 3 && body.length - at >= 4) {
    const length = view.getUint32(at, false);
    at += 4;
    if (length > 0) {
      const end = Math.min(body.length, at + length);
      sections.push(body.slice(at, end));
      at = end;
    } else {
      sections.push(undefined);
    }
  }
  return sections;
}

/** Takes the payload's ticket from the core; a ticket already taken gives an empty body. */
export async function resolveBytesTicket(
  payload: ClipPayload,
  take: (ticket: number) => Promise<Uint8Array>,
): Promise<ResolvedPayload> {
  if (payload.bytesTicket === null || payload.bytesTicket === undefined) return payload;
  const body = await take(payload.bytesTicket);
  const [blobContent, thumbList, thumbCard] = readTicketBody(body);
  const resolved: ResolvedPayload = { ...payload, bytesTicket: null };
  if (blobContent) resolved.blobContent = blobContent;
  if (thumbList) resolved.thumbList = thumbList;
  if (thumbCard) resolved.thumbCard = thumbCard;
  return resolved;
}

export function toCaptureInput(payload: ResolvedPayload): CaptureInput {
  const files = payload.files ?? [];
  const content = present(payload.text)
    ? payload.text
    : present(payload.html)
      ? payload.html
      : files.length > 0
        ? files.join("\n")
        : "";
  const mime = present(payload.text) && payload.mime === "text/html" ? "text/plain" : payload.mime;
  const bytes = payload.blobContent?.length ?? (dataUrlByteLength(content) || undefined);
  const input: Record<string, unknown> = {
    content,
    html: payload.html ?? undefined,
    mime: mime || undefined,
    isImage: present(payload.imageDimensions),
    isFile: files.length > 0,
    blobContent: payload.blobContent,
    bytes,
    dimensions: payload.imageDimensions ?? undefined,
    pixelHash: payload.pixelHash ?? undefined,
    perceptualHash: payload.perceptualHash ?? undefined,
    sourceApp: payload.sourceApp ?? undefined,
    sourceAppName: payload.sourceAppName ?? undefined,
    concealed: payload.concealed === true,
    transient: payload.transient === true,
  };
  for (const key of Object.keys(input)) if (input[key] === undefined) delete input[key];
  return input as unknown as CaptureInput;
}

export function captureThumbnails(payload: ResolvedPayload): CaptureThumbnails | undefined {
  if (!payload.thumbList && !payload.thumbCard) return undefined;
  return { list: payload.thumbList, card: payload.thumbCard };
}

/** The payload's shape for the trace: kinds, counts and lengths, never its content. */
export function describePayload(payload: ResolvedPayload): Record<string, unknown> {
  const files = payload.files ?? [];
  const summary: Record<string, unknown> = {
    kind: present(payload.imageDimensions)
      ? "image"
      : files.length > 0
        ? "file"
        : present(payload.html)
          ? "html"
          : "text",
    hasText: present(payload.text),
    hasHtml: present(payload.html),
    fileCount: files.length,
    mime: payload.mime,
    sourceApp: payload.sourceApp,
    concealed: payload.concealed,
    transient: payload.transient,
    imageDimensions: payload.imageDimensions,
    textChars: payload.text?.length ?? 0,
    htmlChars: payload.html?.length ?? 0,
  };
  if (payload.blobContent) summary.blobBytes = payload.blobContent.length;
  if (typeof payload.bytesTicket === "number") summary.bytesTicket = payload.bytesTicket;
  return summary;
}

/** The page's window surface: the `window` address parameter, else by page file. */
export function currentSurface(): string {
  if (typeof window === "undefined") return "unknown";
  try {
    const given = new URLSearchParams(window.location.search).get("window");
    if (given) return given;
    const path = window.location.pathname;
    if (path.endsWith("strip.html")) return "strip";
    if (path.endsWith("toast.html")) return "toast";
    return "main";
  } catch {
    return "unknown";
  }
}

function errorName(error: unknown): string {
  if (error instanceof Error) return error.constructor.name;
  return typeof error;
}

/** One step of the capture trace, written to the core's diagnostic log inside the desktop app. */
export function traceCapture(event: string, fields: Record<string, unknown> = {}, error?: unknown) {
  if (!isDesktopHost()) return;
  const t = Math.round(typeof performance !== "undefined" ? performance.now() : Date.now());
  const base = { t, surface: currentSurface(), ...fields };
  if (error === undefined) forwardTrace(`capture.${event}`, base);
  else forwardTrace(`capture.${event}`, { ...base, errorName: errorName(error) }, error);
}
