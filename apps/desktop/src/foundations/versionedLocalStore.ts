// One local-storage value with a version envelope, validation, migration and defaults.
export interface VersionedStoreConfig<T> {
  key: string;
  version: number;
  defaults: () => T;
  validate: (value: unknown) => value is T;
  /** Turns any older stored JSON into a current value, or null when it cannot. */
  migrate?: (stored: unknown) => T | null | undefined;
}

type UsableStorage = Pick<Storage, "getItem" | "setItem">;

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
    const { key, version, defaults, validate, migrate } = this.config;
    const storage = usableStorage();
    if (!storage) return defaults();
    let raw: string | null;
    try {
      raw = storage.getItem(key);
    } catch {
      return defaults();
    }
    if (raw === null) return defaults();
    try {
      const parsed: unknown = JSON.parse(raw);
      if (
        typeof parsed === "object" &&
        parsed !== null &&
        !Array.isArray(parsed) &&
        (parsed as { version?: unknown }).version === version &&
        validate((parsed as { value?: unknown }).value)
      ) {
        return (parsed as { value: T }).value;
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
    const { key, version, defaults, validate } = this.config;
    const stored = validate(value) ? value : defaults();
    try {
      usableStorage()?.setItem(key, JSON.stringify({ version, value: stored }));
    } catch {
      // Storage full or refused: the value simply is not kept.
    }
  }

  update(change: (current: T) => T): T {
    const next = change(this.read());
    const stored = this.config.validate(next) ? next : this.config.defaults();
    this.write(stored);
    return stored;
  }
}
