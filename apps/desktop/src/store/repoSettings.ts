// The clip store's settings record: read (and upgraded) at start, changed a key or a record at a
// time, saved, announced to the other pages, and the search switches some keys turn.
import { SETTINGS_DEFAULTS, semanticSearchOn } from "@tarno/core/shared";
import { setFullTextSearchEnabled } from "../runtime/runtimeContext";
import type { PageStorage } from "../storage/types";
import { upgradeSettingsRecord } from "./maintenance";
import type { Listener, Settings } from "./repoEngine";

export const SETTINGS_EVENT = "tarno://settings";

export interface StoreSettingsHost {
  storage(): PageStorage;
  /** Inside the desktop app the other pages hear of every change. */
  desktop: boolean;
  surface: string;
  emit(event: string, payload: unknown): Promise<void>;
  backfillEmbeddings?: () => void;
  /** After the retention changed: the library is pruned to it and read again. */
  retentionChanged(): Promise<void>;
}

export class StoreSettings {
  current: Settings = { ...SETTINGS_DEFAULTS } as Settings;
  private readonly listeners = new Set<Listener>();
  /** Pending while start reads the stored settings record. */
  private startRead: Promise<void> | null = null;

  constructor(private readonly host: StoreSettingsHost) {}

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** Start's read of the stored record; changes made meanwhile wait for it. */
  readAtStart(read: Promise<unknown>): void {
    this.startRead = read
      .catch(() => undefined)
      .then(() => {
        this.startRead = null;
      });
  }

  /** The stored settings record, upgraded (and saved so) when an older version left it. */
  async read(): Promise<Partial<Settings> | null> {
    const storage = this.host.storage();
    const stored = await storage.getSettings<Partial<Settings>>();
    if (!stored) return null;
    const { record, changed } = upgradeSettingsRecord(stored);
    if (changed) await storage.saveSettings(record).catch(() => undefined);
    return record as Partial<Settings>;
  }

  async reload(): Promise<void> {
    const stored = await this.read();
    if (!stored) return;
    this.current = { ...(SETTINGS_DEFAULTS as Settings), ...stored };
    this.notify();
  }

  async update<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void> {
    // A change made while start reads the stored record goes onto it: saved before it was read,
    // the change would replace the whole record.
    if (this.startRead) await this.startRead;
    this.current = { ...this.current, [key]: value };
    this.notify();
    await this.host.storage().saveSettings(this.current);
    await this.announce();
    await this.searchSettingChanged(String(key));
    if (key === "retentionDays") await this.host.retentionChanged();
  }

  /** Replaces the settings record: listeners, storage and the other windows learn of it. */
  async replace(record: Record<string, unknown>): Promise<void> {
    if (this.startRead) await this.startRead;
    this.current = { ...this.current, ...record } as Settings;
    this.notify();
    await this.host.storage().saveSettings(this.current);
    await this.announce();
  }

  private async announce(): Promise<void> {
    if (!this.host.desktop) return;
    await this.host.emit(SETTINGS_EVENT, { origin: this.host.surface }).catch(() => undefined);
  }

  /** The search side effects of a setting: the full-text switch and the embedding switch. */
  private async searchSettingChanged(key: string): Promise<void> {
    const storage = this.host.storage();
    if (key === "fullTextSearchEnabled") {
      setFullTextSearchEnabled(this.current.fullTextSearchEnabled === true);
      await storage.rebuildSearchIndex();
    } else if (key === "aiEmbeddingsEnabled" || key === "aiEnrichmentEnabled") {
      const on = semanticSearchOn(this.current);
      storage.setEmbeddingsEnabled(on);
      if (on) this.host.backfillEmbeddings?.();
    }
  }
}
