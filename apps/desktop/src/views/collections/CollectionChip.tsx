// One collection in the chip bar: a click shows it, a double-click renames it in place, a right
// click opens its menu, and cards dropped on it join it.
import { useState, type DragEvent } from "react";
import type { CollectionSummary } from "@tarno/core/records";
import { CollectionBadge } from "./CollectionDialogs";
import { useContextMenu, type MenuEntry } from "../kit/contextMenu";
import { chipTooltip } from "./texts";

export type ChipAction =
  "rename" | "appearance" | "duplicate" | "local-only" | "allow-sync" | "delete";

export interface CollectionChipProps {
  collection: CollectionSummary;
  active: boolean;
  /** A click: show the collection, or all clips when it is already on view. */
  onToggleView: () => void;
  /** Rename in place committed with a non-blank, trimmed name. */
  onRename: (name: string) => void;
  /** A menu choice other than Rename. */
  onAction: (action: Exclude<ChipAction, "rename">) => void;
  onDropClips?: (event: DragEvent<HTMLElement>) => void;
}

export function chipMenuEntries(
  collection: Pick<CollectionSummary, "localOnly">,
  choose: (action: ChipAction) => void,
): MenuEntry[] {
  return [
    { label: "Rename", onSelect: () => choose("rename") },
    { label: "Change icon & color…", onSelect: () => choose("appearance") },
    { label: "Duplicate", onSelect: () => choose("duplicate") },
    collection.localOnly
      ? { label: "Allow syncing again", onSelect: () => choose("allow-sync") }
      : { label: "Keep on this device only…", onSelect: () => choose("local-only") },
    { kind: "separator" },
    { label: "Delete", danger: true, onSelect: () => choose("delete") },
  ];
}

export function CollectionChip(props: CollectionChipProps) {
  const { collection } = props;
  const [renaming, setRenaming] = useState(false);
  const menu = useContextMenu();
  const [dropping, setDropping] = useState(false);

  const finish = (text: string | null) => {
    setRenaming(false);
    const name = text?.trim() ?? "";
    if (name !== "" && name !== collection.name) props.onRename(name);
  };

  if (renaming) {
    return (
      <input
        className="tarno-field collection-chip-rename"
        aria-label={`Rename ${collection.name}`}
        defaultValue={collection.name}
        autoFocus
        onFocus={(event) => event.currentTarget.select()}
        onBlur={(event) => finish(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") finish(event.currentTarget.value);
          else if (event.key === "Escape") {
            event.stopPropagation();
            finish(null);
          }
        }}
      />
    );
  }

  return (
    <>
      <button
        type="button"
        className="collection-chip"
        aria-pressed={props.active}
        data-local-only={collection.localOnly ? "" : undefined}
        data-dropping={dropping ? "" : undefined}
        title={chipTooltip(collection.name, collection.localOnly)}
        onClick={props.onToggleView}
        onDoubleClick={() => setRenaming(true)}
        onContextMenu={(event) =>
          menu.open(
            event,
            chipMenuEntries(collection, (action) =>
              action === "rename" ? setRenaming(true) : props.onAction(action),
            ),
            { label: collection.name },
          )
        }
        onDragOver={(event) => {
          if (!props.onDropClips) return;
          event.preventDefault();
          setDropping(true);
        }}
        onDragLeave={() => setDropping(false)}
        onDrop={(event) => {
          setDropping(false);
          if (!props.onDropClips) return;
          event.preventDefault();
          props.onDropClips(event);
        }}
      >
        <CollectionBadge icon={collection.icon} color={collection.color} size={20} />
        <span className="collection-chip-name">{collection.name}</span>
      </button>
      {menu.menu}
    </>
  );
}
