// The Trash tab as the settings window hosts it: the store's Trash list and its two actions.
import { useSyncExternalStore } from "react";
import { clipStore } from "../../store/clipStore";
import { TrashView, type TrashRow, type TrashViewProps } from "./TrashView";

export function TrashSettingsTab({ toast }: Pick<TrashViewProps, "toast">) {
  const store = clipStore();
  const items = useSyncExternalStore(
    (listener) => store.subscribe("trash", listener),
    () => store.getSnapshot("trash"),
  ) as readonly TrashRow[];
  return (
    <TrashView
      items={items}
      toast={toast}
      restore={async (ids) => (store.restoreFromTrash ? store.restoreFromTrash(ids) : 0)}
      purge={async (ids) => {
        await store.purgeFromTrash?.(ids);
      }}
    />
  );
}
