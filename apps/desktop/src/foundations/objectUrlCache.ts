// A bounded, least-recently-used cache of object URLs that revokes what it lets go of.
export type CachedUrl = string | Promise<string>;

function revokeNow(url: string): void {
  if (!url.startsWith("blob:")) return;
  try {
    URL.revokeObjectURL(url);
  } catch {
    // Revocation failures change nothing worth reporting.
  }
}

/** Revokes a `blob:` URL, or the one a promise yields; other URLs are left alone. */
export function revokeObjectUrl(value: CachedUrl | null | undefined): void {
  if (typeof value === "string") revokeNow(value);
  else if (value) value.then(revokeNow, () => {});
}

export class ObjectUrlCache {
  private readonly entries = new Map<string, CachedUrl>();

  constructor(readonly limit: number) {}

  get size(): number {
    return this.entries.size;
  }

  get(key: string): CachedUrl | undefined {
    const value = this.entries.get(key);
    if (value !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, value);
    }
    return value;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  set(key: string, value: CachedUrl): void {
    const previous = this.entries.get(key);
    if (previous !== undefined && previous !== value) revokeObjectUrl(previous);
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) {
      const [oldest, url] = this.entries.entries().next().value!;
      this.entries.delete(oldest);
      revokeObjectUrl(url);
    }
  }

  delete(key: string): void {
    revokeObjectUrl(this.entries.get(key));
    this.entries.delete(key);
  }

  /** Removes the entry but leaves its URL alive for a caller that still shows it. */
  forget(key: string): void {
    this.entries.delete(key);
  }

  clear(): void {
    for (const url of this.entries.values()) revokeObjectUrl(url);
    this.entries.clear();
  }
}
