// The collection views' own sentences, kept apart so tests and views use the same words.

/** "1 clip", "3 clips". */
export function clipCount(count: number): string {
  return `${count} clip${count === 1 ? "" : "s"}`;
}

export const CREATE_FAILED = "Couldn’t create that collection";
export const DELETE_FAILED = "Couldn’t delete that collection";
export const CHANGE_FAILED = "Couldn’t change that collection";
export const DUPLICATE_FAILED = "Couldn’t duplicate that collection";
export const SYNC_SENTENCE = "This syncs to your other devices.";

/** The body of the delete confirmation for a collection holding `count` clips. */
export function deleteCollectionBody(count: number): string {
  if (count === 0) return `This collection is empty. ${SYNC_SENTENCE}`;
  const lead = count === 1 ? "The 1 clip filed here stays" : `The ${count} clips filed here stay`;
  return `${lead} in your library. Only the collection is removed. ${SYNC_SENTENCE}`;
}

export const deleteCollectionTitle = (name: string) => `Delete “${name}”?`;
export const localOnlyCollectionTitle = (name: string) => `Keep “${name}” on this device only?`;

/** The three paragraphs of the local-only confirmation. */
export function localOnlyCollectionBody(count: number): string[] {
  return [
    `The ${clipCount(count)} in this collection, and anything you add to it later, will be excluded from every sync transport.`,
    "Clips that have already synced stay on the devices that received them. This stops future changes leaving, but it does not recall past ones.",
    "Turning this off later does not put the marked clips back into sync; you release those one at a time from the clip itself.",
  ];
}

export const chipTooltip = (name: string, localOnly: boolean) =>
  localOnly
    ? `${name} (kept on this device only)`
    : "Double-click to rename, or right-click for more";

/** Error text for the user: the error's own message, else the fallback. */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message.trim() !== "" ? error.message : fallback;
}
