// What cards load beside their clip: thumbnails (retried with growing waits), application icons
// (once per name per page), blob pictures, a debounced value and the one minute ticker all
// cards share. Late answers for a card that has moved on to another clip are dropped.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { ClipCard } from "@tarno/core/card";
import { platform } from "../../platform/adapter";
import { pageClipRepo } from "../../store/pageStore";

export type ThumbnailSize = "list" | "card";

/** The clip store's picture operations the cards use; any may be missing where no store runs. */
export interface KitImages {
  cachedThumbnail?(id: string, size: ThumbnailSize): string | undefined;
  thumbnail?(id: string, size: ThumbnailSize): Promise<string | null>;
  subscribeThumbnail?(listener: (id?: string | null) => void): () => void;
  blobImageUrl?(ref: { id: string; mime?: string }): Promise<string | null>;
}

let images: () => KitImages | null = () => {
  const repo = pageClipRepo();
  return (
    repo && {
      cachedThumbnail: (id, size) => repo.images.cachedThumbnail(id, size),
      thumbnail: (id, size) => repo.thumbnail(id, size),
      subscribeThumbnail: (listener) => repo.subscribeThumbnail(listener),
      blobImageUrl: (ref) =>
        repo.images.blobImageUrl(ref as Parameters<typeof repo.images.blobImageUrl>[0]),
    }
  );
};

/** Points the cards at another store's pictures (the strip's, a test's). */
export function setKitImages(source: () => KitImages | null): void {
  images = source;
}

export const THUMBNAIL_RETRIES = 5;
export const THUMBNAIL_FIRST_WAIT_MS = 800;

/**
 * Loads one clip's thumbnail: from the store's cache, then by asking, then again after 800 ms
 * doubled at each attempt, at most 5 times; an announcement for the clip (or for all while it
 * still has none) asks again.
 */
export class ThumbnailLoader {
  private attempt = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private stopListening: (() => void) | null = null;
  url: string | null;

  constructor(
    private readonly id: string,
    private readonly size: ThumbnailSize,
    private readonly source: KitImages,
    private readonly onUrl: (url: string | null) => void,
  ) {
    this.url = source.cachedThumbnail?.(id, size) ?? null;
  }

  start(): void {
    this.stopListening =
      this.source.subscribeThumbnail?.((id) => {
        if (id === this.id || ((id === undefined || id === null) && this.url === null)) {
          this.attempt = 0;
          this.ask();
        }
      }) ?? null;
    if (this.url === null) this.ask();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.stopListening?.();
  }

  private ask(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const asking = this.source.thumbnail?.(this.id, this.size);
    if (!asking) return;
    asking.then(
      (url) => this.answer(url),
      () => this.answer(null),
    );
  }

  private answer(url: string | null): void {
    if (this.stopped) return;
    if (url) {
      this.url = url;
      this.onUrl(url);
      return;
    }
    if (this.attempt >= THUMBNAIL_RETRIES || this.timer) return;
    const wait = THUMBNAIL_FIRST_WAIT_MS * 2 ** this.attempt;
    this.attempt += 1;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.ask();
    }, wait);
  }
}

/** The card-size (or list-size) thumbnail of an image clip, or null. */
export function useThumbnail(card: ClipCard, size: ThumbnailSize = "card"): string | null {
  const wanted = card.kind === "image" && !card.concealed;
  const [held, setHeld] = useState<{ key: string; url: string | null }>({ key: "", url: null });
  const key = `${card.id}:${size}`;
  useEffect(() => {
    const source = wanted ? images() : null;
    if (!source) return;
    const loader = new ThumbnailLoader(card.id, size, source, (url) => setHeld({ key, url }));
    if (loader.url) setHeld({ key, url: loader.url });
    loader.start();
    return () => loader.stop();
  }, [card.id, size, wanted, key]);
  if (!wanted) return null;
  if (held.key === key) return held.url;
  return images()?.cachedThumbnail?.(card.id, size) ?? null;
}

/** The address of a stored picture, else the fallback data address; null while none is known. */
export function useBlobImage(
  ref: { id: string; mime?: string } | null | undefined,
  fallback: string | null | undefined,
): string | null {
  const [held, setHeld] = useState<{ id: string; url: string | null }>({ id: "", url: null });
  const id = ref?.id ?? "";
  useEffect(() => {
    if (!ref || !id) return;
    let live = true;
    void images()
      ?.blobImageUrl?.(ref)
      .then((url) => live && setHeld({ id, url }))
      .catch(() => undefined);
    return () => {
      live = false;
    };
    // The reference's id names its bytes.
  }, [id]);
  return (held.id === id && held.url) || fallback || null;
}

// Application icons: one request per name in flight, the answer (a missing icon included) kept.
const icons = new Map<string, string | null>();
const iconRequests = new Map<string, Promise<string | null>>();
let iconSource: (name: string) => Promise<string | null> = (name) =>
  platform.platform.appIcon(name);

/** Gives the icons another source (a test's); forgets those known. */
export function setAppIconSource(source: (name: string) => Promise<string | null>): void {
  iconSource = source;
  icons.clear();
  iconRequests.clear();
}

function requestIcon(name: string): Promise<string | null> {
  const running = iconRequests.get(name);
  if (running) return running;
  const work = iconSource(name)
    .catch(() => null)
    .then((icon) => {
      icons.set(name, icon);
      iconRequests.delete(name);
      return icon;
    });
  iconRequests.set(name, work);
  return work;
}

/** The icon of an application, or null until (or unless) it has one. */
export function useAppIcon(name: string): string | null {
  const [held, setHeld] = useState<{ name: string; icon: string | null }>({ name: "", icon: null });
  useEffect(() => {
    if (name === "" || icons.has(name)) return;
    let live = true;
    void requestIcon(name).then((icon) => live && setHeld({ name, icon }));
    return () => {
      live = false;
    };
  }, [name]);
  if (name === "") return null;
  if (icons.has(name)) return icons.get(name) ?? null;
  return held.name === name ? held.icon : null;
}

/** The value once it has stayed the same for the delay. */
export function useDebounced<T>(value: T, delayMs = 200): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);
  return settled;
}

// The minute ticker: one timer for every card, set to the next minute boundary, running only
// while a card listens.
const minuteListeners = new Set<() => void>();
let minuteTimer: ReturnType<typeof setTimeout> | null = null;
let minute = 0;

function scheduleMinute(): void {
  minuteTimer = setTimeout(
    () => {
      minute += 1;
      for (const listener of [...minuteListeners]) listener();
      if (minuteListeners.size > 0) scheduleMinute();
      else minuteTimer = null;
    },
    60_000 - (Date.now() % 60_000),
  );
}

export function subscribeMinute(listener: () => void): () => void {
  minuteListeners.add(listener);
  if (minuteTimer === null) scheduleMinute();
  return () => {
    minuteListeners.delete(listener);
    if (minuteListeners.size === 0 && minuteTimer !== null) {
      clearTimeout(minuteTimer);
      minuteTimer = null;
    }
  };
}

/** A count that grows at every minute boundary while the component is shown. */
export function useMinute(): number {
  return useSyncExternalStore(subscribeMinute, () => minute);
}
