// Suggested groups: an AI label that at least two clips on view carry and no collection is
// named after; each can become a collection holding those clips.
import { useState } from "react";
import { Button } from "../../components/controls";

export interface SuggestedGroup {
  label: string;
  clipIds: string[];
}

/** Groups by label over the clips on view, biggest first; names compared without case. */
export function suggestedGroups(
  clips: readonly { id: string; labels: readonly string[] }[],
  collectionNames: readonly string[],
): SuggestedGroup[] {
  const taken = new Set(collectionNames.map((name) => name.trim().toLowerCase()));
  const byLabel = new Map<string, Set<string>>();
  for (const clip of clips) {
    for (const label of new Set(clip.labels.map((l) => l.trim()).filter((l) => l !== ""))) {
      if (taken.has(label.toLowerCase())) continue;
      const ids = byLabel.get(label) ?? new Set<string>();
      ids.add(clip.id);
      byLabel.set(label, ids);
    }
  }
  return [...byLabel]
    .filter(([, ids]) => ids.size >= 2)
    .map(([label, ids]) => ({ label, clipIds: [...ids] }))
    .sort((a, b) => b.clipIds.length - a.clipIds.length || a.label.localeCompare(b.label));
}

/** The view menu's item, or null (hidden) when there is no group. */
export function suggestedGroupsMenuLabel(groups: readonly SuggestedGroup[]): string | null {
  return groups.length === 0 ? null : `Suggested groups · ${groups.length}`;
}

export interface GroupMaker {
  createCollection(name: string): Promise<string>;
  setClipCollection(clipId: string, collectionId: string, member: boolean): Promise<void>;
}

/** A collection named after the label holding the group's clips; failures are ignored. */
export async function createSuggestedGroup(store: GroupMaker, group: SuggestedGroup) {
  try {
    const id = await store.createCollection(group.label);
    for (const clipId of group.clipIds) {
      await store.setClipCollection(clipId, id, true).catch(() => undefined);
    }
  } catch {
    // The panel stays as it was; the user can try again.
  }
}

export function SuggestedGroupsPanel({
  groups,
  store,
}: {
  groups: readonly SuggestedGroup[];
  store: GroupMaker;
}) {
  const [running, setRunning] = useState<string | null>(null);
  return (
    <section className="suggested-groups" aria-label="Suggested groups">
      {groups.map((group) => (
        <div key={group.label} className="suggested-group">
          <span>{`${group.label} · ${group.clipIds.length} clips`}</span>
          <Button
            disabled={running === group.label}
            onClick={() => {
              setRunning(group.label);
              void createSuggestedGroup(store, group).finally(() => setRunning(null));
            }}
          >
            {running === group.label ? "Creating…" : "Create collection"}
          </Button>
        </div>
      ))}
    </section>
  );
}
