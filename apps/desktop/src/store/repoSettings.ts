// The clip store's settings record: read at start, reloaded (and upgraded) when the settings view
// opens or another window changed it, changed a key at a time with the side effects some keys
// have, saved, and announced to the other windows.
import {
  isSettingsKey,
  semanticSearchOn,
  settingsDefaults,
  SETTINGS_DEFAULTS,
} from "@tarno/core/shared";
import { logWarn, traceSettings } from "../errors/log";
import { setFullTextSearchEnabled } from "../runtime/runtimeContext";
import type { PageStorage, SettingsStorage } from "../storage/types";
import { upgradeSettingsRecord } from "./maintenance";
import type { Listener, Settings } from "./repoEngine";

export const SETTINGS_EVENT = "tarno://settings";

export type SyncPreferenceKey = "p2pSyncEnabled" | "relaySyncEnabled";
export type SyncPreferences = Record<SyncPreferenceKey, boolean>;

export interface StoreSettingsHost {
  /** The storage the side effects of some keys reach. */
  storage(): PageStorage;
  /** Where the record is read and written. */
  records(): SettingsStorage;
  /** Inside the desktop app the other pages hear of every change. */
  desktop: boolean;
  /** The page's window name, the origin of its broadcasts. */
  surface: string;
  emit(event: string, payload: unknown): Promise<void>;
  backfillEmbeddings?: () => void;
  /** After the retention changed: the library is pruned to it and read again. */
  retentionChanged(): Promise<void>;
  /** Reads the library again, so cards mask or unmask. */
  reloadLibrary(): Promise<void>;
  /** Device sync, in the page that runs it. */
  sync?: {
    restart?(reason: string): Promise<void>;
    prefetchImages?(): void | Promise<void>;
  };
}

// One clock for the pages of every window (the system's, in milliseconds with fractions), so a
// change can be followed from the window that made it to the windows that took it.
const traceTime = (): number => performance.timeOrigin + performance.now();

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function unknownSettings(keys: readonly string[]): Error | null {
  const unknown = keys.filter((key) => !isSettingsKey(key));
  return unknown.length > 0 ? new Error(`“${unknown.join("”, “")}” is not a Tarno setting.`) : null;
}

export class StoreSettings {
  current: Settings = settingsDefaults() as Settings;
  private readonly listeners = new Set<Listener>();
  /** Pending while start reads the stored settings record. */
  private startRead: Promise<void> | null = null;
  private listening = false;
  /** Whether start has read the stored record (or failed to), or the record has changed since. */
  known = false;
  /** Keys whose save is on its way: a reload meanwhile must not take them back. */
  private readonly saving = new Map<string, { value: unknown }>();

  constructor(private readonly host: StoreSettingsHost) {}

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  notify(): void {
    this.known = true;
    for (const listener of [...this.listeners]) listener();
  }

  /** Start's read of the stored record; changes made meanwhile wait for it. */
  readAtStart(read: Promise<unknown>): void {
    this.startRead = read
      .catch(() => undefined)
      .then(() => {
        this.startRead = null;
        this.known = true;
      });
  }

  /** The stored record as it is, or null when none is stored (a fresh install). */
  async readStored(): Promise<Settings | null> {
    const stored = await this.host.records().getSettings<unknown>();
    return isRecord(stored) ? (stored as Settings) : null;
  }

  /** Start takes the stored record over the defaults as it is: upgrades wait for a reload. */
  adoptAtStart(stored: Settings): void {
    this.current = { ...this.current, ...stored };
  }

  /** Reloads when another window announces a change; installed once per page. */
  listen(listenEvent: (event: string, handler: (payload: unknown) => void) => () => void) {
    if (this.listening) return () => undefined;
    this.listening = true;
    const stop = listenEvent(SETTINGS_EVENT, (payload) => {
      const origin = isRecord(payload) ? payload.origin : undefined;
      if (origin === this.host.surface) return;
      const heardAt = traceTime();
      this.reload().then(
        () =>
          traceSettings("settings.reloaded", {
            origin,
            window: this.host.surface,
            heardAt,
            appliedAt: traceTime(),
          }),
        (error: unknown) => logWarn("settings.reload.failed", {}, error),
      );
    });
    return () => {
      stop();
      this.listening = false;
    };
  }

  /** The stored record, upgraded and merged over the defaults; the record in memory when none. */
  async reload(): Promise<Settings> {
    const stored = await this.readStored();
    if (!stored) return this.current;
    const { record, changes } = upgradeSettingsRecord(stored);
    const unsaved = Object.fromEntries([...this.saving].map(([key, mark]) => [key, mark.value]));
    this.current = { ...(settingsDefaults() as Settings), ...record, ...unsaved };
    if (Object.keys(changes).length > 0) {
      // Saved key by key: a whole record written here could undo another window's change.
      await this.host
        .records()
        .saveSettingsKeys(changes)
        .catch((error: unknown) => logWarn("settings.upgrade.failed", {}, error));
    }
    this.notify();
    return this.current;
  }

  async update<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void> {
    const refused = unknownSettings([String(key)]);
    if (refused) throw refused;
    const startedAt = traceTime();
    // A change made while start reads the stored record goes onto it: made before, start would
    // replace it with the stored value.
    if (this.startRead) await this.startRead;
    this.current = { ...this.current, [key]: value };
    this.notify();
    await this.save({ [key]: value });
    const sentAt = traceTime();
    if (await this.announce()) {
      // After the broadcast, so that its own line to the core does not hold the broadcast up.
      traceSettings("settings.announced", {
        setting: String(key),
        window: this.host.surface,
        startedAt,
        sentAt,
      });
    }
    await this.sideEffects(String(key), value);
  }

  /** Several keys at once, saved alone as `update` saves one; no side effects. */
  async updateMany(changes: Readonly<Record<string, unknown>>): Promise<void> {
    const refused = unknownSettings(Object.keys(changes));
    if (refused) throw refused;
    if (this.startRead) await this.startRead;
    this.current = { ...this.current, ...changes } as Settings;
    this.notify();
    await this.save(changes);
    await this.announce();
  }

  private async save(changes: Readonly<Record<string, unknown>>): Promise<void> {
    const marks = Object.entries(changes).map(([key, value]) => {
      const mark = { value };
      this.saving.set(key, mark);
      return [key, mark] as const;
    });
    try {
      await this.host.records().saveSettingsKeys(changes);
    } finally {
      for (const [key, mark] of marks) if (this.saving.get(key) === mark) this.saving.delete(key);
    }
  }

  /** The stored sync switches, each on unless stored as false. */
  async syncPreferences(): Promise<SyncPreferences> {
    const stored: Record<string, unknown> = (await this.readStored()) ?? {};
    const read = (key: SyncPreferenceKey) => {
      const value = stored[key];
      return typeof value === "boolean" ? value : SETTINGS_DEFAULTS[key];
    };
    return { p2pSyncEnabled: read("p2pSyncEnabled"), relaySyncEnabled: read("relaySyncEnabled") };
  }

  /**
   * A sync switch from the settings view, which keeps its own copy: the record in memory follows
   * the stored one without telling the listeners, and sync restarts.
   */
  async setSyncPreference(key: SyncPreferenceKey, value: boolean): Promise<true> {
    if (key !== "p2pSyncEnabled" && key !== "relaySyncEnabled") {
      throw new Error(`“${String(key)}” is not a sync switch.`);
    }
    const stored = (await this.readStored()) ?? {};
    this.current = { ...(settingsDefaults() as Settings), ...stored, [key]: value };
    await this.host.records().saveSettingsKeys({ [key]: value });
    await this.announce();
    await this.host.sync?.restart?.("sync-preference");
    return true;
  }

  /** A whole record (a restored backup's): stored as given, made current, announced. */
  async commit(record: Readonly<Record<string, unknown>>): Promise<void> {
    if (this.startRead) await this.startRead;
    await this.host.records().saveSettings(record);
    this.current = { ...(settingsDefaults() as Settings), ...record } as Settings;
    await this.announce();
  }

  /** After a commit: a new record object, and the listeners told. */
  emit(): void {
    this.current = { ...this.current };
    this.notify();
  }

  /** Whether the other windows were told. */
  private async announce(): Promise<boolean> {
    if (!this.host.desktop) return false;
    return this.host.emit(SETTINGS_EVENT, { origin: this.host.surface }).then(
      () => true,
      () => false,
    );
  }

  /** What a changed key sets off, in this order. */
  private async sideEffects(key: string, value: unknown): Promise<void> {
    switch (key) {
      case "retentionDays":
        await this.host.retentionChanged();
        break;
      case "concealSecretsByDefault":
        await this.host.reloadLibrary();
        break;
      case "aiEmbeddingsEnabled":
      case "aiEnrichmentEnabled": {
        const on = semanticSearchOn(this.current);
        this.host.storage().setEmbeddingsEnabled(on);
        if (on) this.host.backfillEmbeddings?.();
        break;
      }
      case "localOnlyMode":
        if (this.host.desktop) await this.host.sync?.restart?.("local-only");
        break;
      case "downloadFullImages":
        if (value !== false) await this.host.sync?.prefetchImages?.();
        break;
      case "fullTextSearchEnabled":
        setFullTextSearchEnabled(this.current.fullTextSearchEnabled === true);
        await this.host.storage().rebuildSearchIndex();
        break;
    }
  }
}
