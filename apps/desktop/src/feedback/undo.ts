// The main window's undo entries: at most four, oldest first. When a fifth arrives the oldest
// ones fold into one entry whose undo runs theirs from the newest back, so an undo never skips
// the change it depends on.
import type { UndoableResult } from "../store/mutations";

export const UNDO_LIMIT = 4;
export const MERGED_NOTE = "Some of these can't be undone.";

export interface UndoEntry {
  readonly key: number;
  readonly label: string;
  readonly note?: string;
  readonly revert?: () => Promise<unknown>;
}

/** What `pushUndo` takes: the store's undoable result, or anything shaped like it. */
export type UndoInput = Pick<UndoableResult, "changed" | "label" | "note"> & {
  readonly revert?: () => Promise<unknown>;
};

function merge(entries: readonly UndoEntry[], key: number): UndoEntry {
  const reverts = entries
    .map((entry) => entry.revert)
    .filter((revert): revert is () => Promise<unknown> => revert !== undefined);
  const someLost = reverts.length < entries.length;
  const newestFirst = [...reverts].reverse();
  return {
    key,
    label: `${entries.length} earlier actions`,
    ...(someLost ? { note: MERGED_NOTE } : {}),
    ...(newestFirst.length > 0
      ? {
          revert: async () => {
            for (const revert of newestFirst) await revert();
          },
        }
      : {}),
  };
}

/**
 * The list after one more result. `nextKey` is called once per entry made (the new one and,
 * when the list overflows, the merged one). A result that changed nothing and says nothing is
 * dropped: the list is answered unchanged.
 */
export function withUndo(
  list: readonly UndoEntry[],
  result: UndoInput,
  nextKey: () => number,
): readonly UndoEntry[] {
  if (result.changed === 0 && !result.note) return list;
  const entry: UndoEntry = {
    key: nextKey(),
    label: result.label,
    ...(result.note ? { note: result.note } : {}),
    ...(result.revert ? { revert: result.revert } : {}),
  };
  const grown = [...list, entry];
  if (grown.length <= UNDO_LIMIT) return grown;
  const folded = grown.length - (UNDO_LIMIT - 1);
  return [merge(grown.slice(0, folded), nextKey()), ...grown.slice(folded)];
}

/** How long an entry stays when nobody touches it. */
export function undoTimeoutMs(entry: UndoEntry): number {
  return entry.note ? 12_000 : 8_000;
}
