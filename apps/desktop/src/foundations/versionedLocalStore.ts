// One local-storage value with a version envelope, validation, migration and defaults.
export interface VersionedStoreConfig<T> {
  key: string;
  version: number;
  defaults: () => T;
  validate: (value: unknown) => value is T;
  /** Turns any older stored JSON into a current value, or null when it cannot. */
  migrate?: (stored: unknown) => T | null | undefined;
  /**
   * "envelope" (the default) stores {version, value}; "inline" stores the value itself, which
   * carries its own `version` field.
   */
  layout?: "envelope" | "inline";
  /**
   * The key an older release used: read, through `migrate`, only while nothing is stored under
   * `key`; what it gives is saved under `key` at once.
   */
  previousKey?: string;
  /** Where the value lives; the page's local storage when absent. One without setItem keeps nothing. */
  storage?: Pick<Storage, "getItem"> & Partial<Pick<Storage, "setItem">>;
}

type UsableStorage = Pick<Storage, "getItem"> & Partial<Pick<Storage, "setItem">>;

function usableStorage(): UsableStorage | null {
  try {
    const storage: unknown = globalThis.localStorage;
    if (typeof storage !== "object" || storage === null) return null;
    const { getItem, setItem } = storage as Partial<Storage>;
    return typeof getItem === "function" && typeof setItem === "function"
      ? (storage as UsableStorage)
      : null;
  } catch {
    return null;
  }
}

export class VersionedLocalStore<T> {
  constructor(private readonly config: VersionedStoreConfig<T>) {}

  read(): T {
    const { key, version, defaults, validate, migrate, layout, previousKey } = this.config;
    const storage = this.storage();
    if (!storage) return defaults();
    let raw: string | null;
    try {
      raw = storage.getItem(key);
      if (raw === null && previousKey !== undefined) return this.readPrevious(previousKey);
    } catch {
      return defaults();
    }
    if (raw === null) return defaults();
    try {
      const parsed: unknown = JSON.parse(raw);
      const current = layout === "inline" ? parsed : (parsed as { value?: unknown })?.value;
      if (
        typeof parsed === "object" &&
        parsed !== null &&
        !Array.isArray(parsed) &&
        (parsed as { version?: unknown }).version === version &&
        validate(current)
      ) {
        return current;
      }
      const migrated = migrate?.(parsed);
      if (migrated !== null && migrated !== undefined && validate(migrated)) {
        this.write(migrated);
        return migrated;
      }
    } catch {
      // Unreadable or unmigratable: fall back to the defaults below.
    }
    const fallback = defaults();
    this.write(fallback);
    return fallback;
  }

  write(value: T): void {
    const { key, version, defaults, validate, layout } = this.config;
    const stored = validate(value) ? value : defaults();
    try {
      this.storage()?.setItem?.(
        key,
        JSON.stringify(layout === "inline" ? stored : { version, value: stored }),
      );
    } catch {
      // Storage full or refused: the value simply is not kept.
    }
  }

  private storage(): UsableStorage | null {
    return this.config.storage ?? usableStorage();
  }

  /** The older key's value as a current one, kept at once; the defaults when there is none. */
  private readPrevious(previousKey: string): T {
    const { defaults, validate, migrate } = this.config;
    try {
      const raw = this.storage()?.getItem(previousKey) ?? null;
      const migrated = raw === null ? null : migrate?.(JSON.parse(raw));
      if (migrated !== null && migrated !== undefined && validate(migrated)) {
        this.write(migrated);
        return migrated;
      }
    } catch {
      // Unreadable: the older value is simply not taken over.
    }
    return defaults();
  }

  update(change: (current: T) => T): T {
    const next = change(this.read());
    const stored = this.config.validate(next) ? next : this.config.defaults();
    this.write(stored);
    return stored;
  }
}
