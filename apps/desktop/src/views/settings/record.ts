// The settings record as the tabs read and write it: the clip store's record, changed one key at
// a time through `updateSetting`, which shows the change at once and saves it after.
import { useCallback, useEffect, useState } from "react";
import { logWarn } from "../../errors/log";
import { listenEvent } from "../../platform/adapter";
import { clipStore } from "../../store/clipStore";
import { useSettings } from "../../store/hooks";

export type SettingsRecordView = Readonly<Record<string, unknown>>;

export function writeSetting(key: string, value: unknown): Promise<void> {
  return clipStore()
    .updateSetting(key as never, value as never)
    .catch((error: unknown) => logWarn("settings.update.failed", { key }, error));
}

export function useSettingsRecord(): [SettingsRecordView, typeof writeSetting] {
  return [useSettings() as SettingsRecordView, writeSetting];
}

/**
 * A value read from the core while the tab shows: at once, on each named event, and every
 * `everyMs` when given; null until the first answer.
 */
export function useCoreRead<T>(
  read: () => Promise<T>,
  options: { events?: readonly string[]; everyMs?: number } = {},
): [T | null, () => void, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const refresh = useCallback(() => {
    read().then(setValue, () => undefined);
    // The reader is fixed for the tab's life.
  }, []);
  const events = (options.events ?? []).join("\n");
  useEffect(() => {
    refresh();
    const stops = (options.events ?? []).map((event) => listenEvent(event, refresh));
    const timer = options.everyMs ? setInterval(refresh, options.everyMs) : undefined;
    return () => {
      for (const stop of stops) stop();
      if (timer !== undefined) clearInterval(timer);
    };
  }, [refresh, events, options.everyMs]);
  return [value, refresh, setValue];
}
