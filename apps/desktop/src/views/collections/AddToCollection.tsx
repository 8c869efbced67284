// "Add to collection" on a card's menu and on the bulk bar: which collections are ticked, and
// what choosing one does (ticked removes, anything else adds).
import type { CollectionSummary } from "@tarno/core/records";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import { useContextMenu, type MenuEntry } from "../kit/contextMenu";

export interface CollectionChoice {
  id: string;
  label: string;
  checked: boolean;
  /** What choosing the entry asks for: membership on (add) or off (remove). */
  member: boolean;
}

type Members = { readonly collectionIds: readonly string[] };

/** A card's submenu: ticked where the clip is a member. */
export function cardCollectionChoices(
  collections: readonly CollectionSummary[],
  clip: Members,
): CollectionChoice[] {
  return collections.map((c) => {
    const checked = clip.collectionIds.includes(c.id);
    return { id: c.id, label: c.name, checked, member: !checked };
  });
}

/** The bulk bar's list: ticked when every selected clip is a member; partly filed ones say so. */
export function bulkCollectionChoices(
  collections: readonly CollectionSummary[],
  selected: readonly Members[],
): CollectionChoice[] {
  return collections.map((c) => {
    const members = selected.filter((clip) => clip.collectionIds.includes(c.id)).length;
    const all = selected.length > 0 && members === selected.length;
    const label = !all && members > 0 ? `${c.name} (add remaining clips)` : c.name;
    return { id: c.id, label, checked: all, member: !all };
  });
}

export function collectionMenuEntries(
  choices: readonly CollectionChoice[],
  choose: (choice: CollectionChoice) => void,
): MenuEntry[] {
  if (choices.length === 0) return [{ label: "No collections yet", disabled: true }];
  return choices.map((choice) => ({
    label: choice.label,
    checked: choice.checked,
    onSelect: () => choose(choice),
  }));
}

export interface BulkAddToCollectionProps {
  collections: readonly CollectionSummary[];
  selected: readonly Members[];
  onChoose: (collectionId: string, member: boolean) => void;
}

/** The bulk bar's button and its list. */
export function BulkAddToCollection({ collections, selected, onChoose }: BulkAddToCollectionProps) {
  const menu = useContextMenu();
  return (
    <>
      <Button
        disabled={collections.length === 0}
        aria-haspopup="menu"
        onClick={(event) => {
          const box = event.currentTarget.getBoundingClientRect();
          menu.openAt(
            { x: box.left, y: box.bottom + 4 },
            collectionMenuEntries(bulkCollectionChoices(collections, selected), (c) =>
              onChoose(c.id, c.member),
            ),
            { label: "Add to collection" },
          );
        }}
      >
        <Icon name="folder" size={14} /> Add to collection
      </Button>
      {menu.menu}
    </>
  );
}
