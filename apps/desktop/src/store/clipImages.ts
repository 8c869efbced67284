// Pictures of clips: their bytes, data URLs for the clipboard, thumbnails rendered once and kept
// as sealed blobs, bounded caches of object URLs, and the sentence shown when a picture cannot be.
import { type BlobRef, type Clip, sha256Hex } from "@tarno/core/clip";
import { decodeBase64, encodeBase64, type GroupKey } from "@tarno/core/crypto";
import {
  imageFormatLabel,
  isDecodableImageMime,
  sniffImageMime,
  type DrawingSurface,
  type PictureSize,
  makeThumbnailPng,
  reencodeAsPng,
  thumbnailSize,
} from "@tarno/core/images";
import type { ClipThumbnails } from "@tarno/core/records";
import type { BlobStoreClient } from "../blobs/blobStore";
import { isBlobExistsError, openBlob, storeBlobRef } from "../blobs/blobRefs";
import { ObjectUrlCache } from "../foundations/objectUrlCache";
import { Semaphore } from "../foundations/semaphore";
import type { PageStorage } from "../storage/types";

export type ThumbnailSize = "list" | "card";

export const URL_CACHE_LIMIT = 64;
export const REPAIR_INTERVAL_MS = 30_000;

export const NOT_HERE_YET =
  "This picture hasn’t reached this computer yet. It will appear once a device that has it is online.";
export const FOREIGN_KEY =
  "This picture is locked with a key this computer no longer has. It opens on a device that still has it.";
export const DAMAGED =
  "This picture’s file is damaged on this computer. Tarno will fetch it again from another device.";

export function unopenableFormat(mime: string): string {
  return `This picture is ${imageFormatLabel(mime)}, which this computer can't open. Copy it again on the device it came from to sync a JPEG.`;
}

export interface ClipImagesDeps {
  storage: () => PageStorage;
  blobStore: () => BlobStoreClient;
  group: () => GroupKey;
  groups: () => readonly GroupKey[];
  /** The cached clip, else storage's. */
  clip: (id: string) => Promise<Clip | null>;
  thumbnails: Map<string, ClipThumbnails>;
  notifyThumbnail: (id: string) => void;
  surface: () => DrawingSurface | null;
  /** Asks peers for a blob (device sync). */
  requestBlob?: (id: string) => void;
  makeUrl?: (bytes: Uint8Array, mime: string) => string;
  now?: () => number;
  /** Resolves at the page's next idle moment. */
  idle?: () => Promise<void>;
}

/** The web view's idle callback, else a short wait, so background renderings yield to the page. */
function nextIdle(): Promise<void> {
  return new Promise((done) => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(() => done());
    else setTimeout(done, 200);
  });
}

const SIZES: readonly ThumbnailSize[] = ["list", "card"];

function defaultUrl(bytes: Uint8Array, mime: string): string {
  if (typeof URL.createObjectURL === "function") {
    return URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }));
  }
  return `data:${mime};base64,${encodeBase64(bytes)}`;
}

function dimensionsOf(text: string | undefined): PictureSize | null {
  const match = /^(\d+) *[x×] *(\d+)$/i.exec(text ?? "");
  return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
}

export class ClipImages {
  readonly thumbnailUrls = new ObjectUrlCache(URL_CACHE_LIMIT);
  readonly blobUrls = new ObjectUrlCache(URL_CACHE_LIMIT);
  private readonly inFlight = new Map<string, Promise<string | null>>();
  private readonly decodeGate = new Semaphore(2);
  private readonly repairs = new Map<string, number>();
  private prewarmToken = 0;
  private prewarming: Promise<void> | null = null;
  private prewarmStopped = false;

  constructor(private readonly deps: ClipImagesDeps) {}

  private url(bytes: Uint8Array, mime: string): string {
    return (this.deps.makeUrl ?? defaultUrl)(bytes, mime);
  }

  async imageBytes(
    id: string,
    { repair = true }: { repair?: boolean } = {},
  ): Promise<{ bytes: Uint8Array; mime: string } | null> {
    const clip = await this.deps.clip(id);
    if (!clip || clip.type !== "image") return null;
    if (clip.blob) {
      const bytes = await openBlob(this.deps.blobStore(), this.deps.groups(), clip.blob);
      if (!bytes) {
        if (repair) this.requestBlobRepair(clip.blob);
        return null;
      }
      return { bytes, mime: sniffImageMime(bytes) ?? clip.meta.mime ?? "image/png" };
    }
    let text = "";
    try {
      text = this.deps.storage().clipPlaintext(clip);
    } catch {
      return null;
    }
    const match = /^data:(image\/[^;,]+)[^,]*;base64,/i.exec(text);
    if (!match) return null;
    try {
      return { bytes: decodeBase64(text.slice(text.indexOf(",") + 1)), mime: match[1]! };
    } catch {
      return null;
    }
  }

  async imageDataUrl(id: string): Promise<string | null> {
    const picture = await this.imageBytes(id);
    return picture ? `data:${picture.mime};base64,${encodeBase64(picture.bytes)}` : null;
  }

  /** A picture the clipboard can take: as it is, or converted to PNG. */
  async clipboardImageDataUrl(id: string): Promise<string | null> {
    const picture = await this.imageBytes(id);
    if (!picture) return null;
    if (isDecodableImageMime(picture.mime)) {
      return `data:${picture.mime};base64,${encodeBase64(picture.bytes)}`;
    }
    const png = await reencodeAsPng(picture.bytes, picture.mime, this.deps.surface());
    if (!png) throw new Error(unopenableFormat(picture.mime));
    return `data:image/png;base64,${encodeBase64(png)}`;
  }

  /**
   * Stores one thumbnail: the clip's own blob when the bytes are the same, else sealed with the
   * deterministic IV, replacing any file of that id, so the reference always opens.
   */
  async saveThumbnail(
    id: string,
    size: ThumbnailSize,
    bytes: Uint8Array,
    mime = "image/png",
  ): Promise<BlobRef> {
    const clip = await this.deps.clip(id);
    const own = clip?.blob;
    const ref =
      own && own.bytes === bytes.length && own.id === sha256Hex(bytes)
        ? own
        : await storeBlobRef(this.deps.blobStore(), this.deps.group(), bytes, mime, {
            deterministicIv: true,
            overwrite: true,
          });
    const storage = this.deps.storage();
    const previous = this.deps.thumbnails.get(id) ??
      (await storage.getClipThumbnails(id)) ?? { clipId: id };
    const record: ClipThumbnails = { ...previous, clipId: id, [size]: ref };
    await storage.saveClipThumbnails(record);
    this.deps.thumbnails.set(id, record);
    this.thumbnailUrls.delete(`${id}:${size}`);
    this.deps.notifyThumbnail(id);
    return ref;
  }

  cachedThumbnail(id: string, size: ThumbnailSize): string | undefined {
    const cached = this.thumbnailUrls.get(`${id}:${size}`);
    return typeof cached === "string" ? cached : undefined;
  }

  thumbnail(id: string, size: ThumbnailSize): Promise<string | null> {
    const key = `${id}:${size}`;
    const cached = this.thumbnailUrls.get(key);
    if (cached !== undefined) return Promise.resolve(cached);
    const running = this.inFlight.get(key);
    if (running) return running;
    const work = this.resolveThumbnail(id, size).finally(() => this.inFlight.delete(key));
    this.inFlight.set(key, work);
    return work;
  }

  private async resolveThumbnail(id: string, size: ThumbnailSize): Promise<string | null> {
    const key = `${id}:${size}`;
    let record = this.deps.thumbnails.get(id);
    if (!record) {
      const stored = await this.deps.storage().getClipThumbnails(id);
      if (stored) this.deps.thumbnails.set(id, (record = stored));
    }
    const ref = record?.[size];
    if (ref) {
      const bytes = await openBlob(this.deps.blobStore(), this.deps.groups(), ref);
      if (bytes) {
        const url = this.url(bytes, ref.mime || "image/png");
        this.thumbnailUrls.set(key, url);
        return url;
      }
    }
    const picture = await this.imageBytes(id);
    if (!picture) return null;
    const clip = await this.deps.clip(id);
    const rendered = await this.render(picture, size, clip);
    if (!rendered) {
      return isDecodableImageMime(picture.mime)
        ? `data:${picture.mime};base64,${encodeBase64(picture.bytes)}`
        : null;
    }
    await this.saveThumbnail(id, size, rendered).catch(() => undefined);
    const url = this.url(rendered, "image/png");
    this.thumbnailUrls.set(key, url);
    return url;
  }

  private render(
    picture: { bytes: Uint8Array; mime: string },
    size: ThumbnailSize,
    clip: Clip | null,
  ): Promise<Uint8Array | null> {
    return this.decodeGate.run(() =>
      makeThumbnailPng(
        picture,
        thumbnailSize[size],
        dimensionsOf(clip?.meta.dimensions),
        this.deps.surface(),
      ),
    );
  }

  /**
   * Renders and stores the missing thumbnails of the given pictures while the page is idle, one
   * clip at a time. One run per page: a call during a run ends its pass and makes it take another
   * over what `candidates` then answers, since the library changed meanwhile.
   */
  prewarm(candidates: () => Iterable<Clip>): Promise<void> {
    this.prewarmToken += 1;
    this.prewarming ??= this.runPrewarm(candidates).finally(() => {
      this.prewarming = null;
    });
    return this.prewarming;
  }

  /** Ends the running pre-warm at its next clip and starts no other. */
  stopPrewarm(): void {
    this.prewarmStopped = true;
    this.prewarmToken += 1;
  }

  private async runPrewarm(candidates: () => Iterable<Clip>): Promise<void> {
    const idle = this.deps.idle ?? nextIdle;
    let passToken = -1;
    while (!this.prewarmStopped && passToken !== this.prewarmToken) {
      passToken = this.prewarmToken;
      await idle();
      const wanting = [...candidates()].filter(
        (clip) => clip.type === "image" && clip.blob && this.missingSizes(clip.id).length > 0,
      );
      for (const clip of wanting) {
        if (passToken !== this.prewarmToken) break;
        await this.prewarmOne(clip).catch(() => undefined);
        await idle();
      }
    }
  }

  private missingSizes(id: string): ThumbnailSize[] {
    const record = this.deps.thumbnails.get(id);
    return SIZES.filter((size) => !record?.[size]);
  }

  private async prewarmOne(clip: Clip): Promise<void> {
    // A view may have rendered it since the pass began.
    const missing = this.missingSizes(clip.id);
    if (missing.length === 0) return;
    // Repairs are asked for by the views that show the picture, not by this sweep.
    const picture = await this.imageBytes(clip.id, { repair: false });
    if (!picture) return;
    for (const size of missing) {
      const rendered = await this.render(picture, size, clip).catch(() => null);
      if (rendered) await this.saveThumbnail(clip.id, size, rendered).catch(() => undefined);
    }
  }

  blobImageUrl(ref: BlobRef): Promise<string | null> {
    const cached = this.blobUrls.get(ref.id);
    if (cached !== undefined) return Promise.resolve(cached);
    const work = openBlob(this.deps.blobStore(), this.deps.groups(), ref).then((bytes) => {
      if (!bytes || bytes.length === 0) throw new Error("empty");
      return this.url(bytes, ref.mime || "image/png");
    });
    this.blobUrls.set(ref.id, work);
    return work.catch(() => {
      this.blobUrls.forget(ref.id);
      return null;
    });
  }

  releaseImageCaches(): void {
    this.thumbnailUrls.clear();
    this.blobUrls.clear();
  }

  requestBlobRepair(ref: Pick<BlobRef, "id">): void {
    const now = (this.deps.now ?? Date.now)();
    const last = this.repairs.get(ref.id);
    if (last !== undefined && now - last < REPAIR_INTERVAL_MS) return;
    this.repairs.set(ref.id, now);
    this.deps.requestBlob?.(ref.id);
  }

  async imageFailureReason(id: string): Promise<string | null> {
    const clip = await this.deps.clip(id);
    if (!clip?.blob) return null;
    const store = this.deps.blobStore();
    if (!(await store.has(clip.blob.id).catch(() => false))) return NOT_HERE_YET;
    const bytes = await openBlob(store, this.deps.groups(), clip.blob);
    if (!bytes) return clip.blob.keyId !== this.deps.group().id ? FOREIGN_KEY : DAMAGED;
    const mime = sniffImageMime(bytes) ?? clip.meta.mime ?? "image/png";
    if (isDecodableImageMime(mime)) return null;
    const png = await reencodeAsPng(bytes, mime, this.deps.surface());
    return png ? null : unopenableFormat(mime);
  }

  /** Seals a link-preview picture; identical pictures share one file that opens for each. */
  async storeLinkImage(picture: { bytes: Uint8Array; mime: string }): Promise<BlobRef> {
    const store = (overwrite: boolean) =>
      storeBlobRef(this.deps.blobStore(), this.deps.group(), picture.bytes, picture.mime, {
        deterministicIv: true,
        overwrite,
      });
    try {
      return await store(false);
    } catch (error) {
      // A file of these bytes under a key or IV that no longer opens: the new seal replaces it.
      if (!isBlobExistsError(error)) throw error;
      return store(true);
    }
  }
}
