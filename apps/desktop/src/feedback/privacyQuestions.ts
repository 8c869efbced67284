// The questions asked before concealing clips, before they stop being concealed, and before
// they are kept on this device. Concealed clips keep syncing (peers need the flag to mask their
// own copies), so the conceal question says so rather than promising they stop. The feedback
// layer asks the conceal question itself; the collection views draw all three.
export type PrivacyChange = "conceal" | "reveal" | "keep-local";

/** The detail of the conceal choice wherever it is offered. */
export const CONCEAL_OPTION_DETAIL = "Mask it here and on your other devices";

export interface PrivacyQuestion {
  title: string;
  paragraphs: string[];
  confirmLabel: string;
}

const CONCEAL_REMOVES =
  "Concealing removes every copy of the content that isn't the encrypted clip itself: the cleartext preview and title, any OCR text and translations, the semantic search vector, and the whole edit history. The history is a list of every previous value of the thing you are about to hide.";
const CONCEALED_STAY_SYNCED =
  "Concealed clips stay in sync, and your other devices conceal them too.";
const REVEAL_LOST =
  "What does not come back is the data concealing removed: OCR text, translations, semantic search vectors, and edit history. Those were deleted, and revealing cannot recreate them.";
const SYNC_RECALL =
  "Clips that have already synced stay on the devices that received them. This stops future changes leaving, but it does not recall past ones.";

export function privacyQuestion(change: PrivacyChange, count: number): PrivacyQuestion {
  const one = count === 1;
  switch (change) {
    case "conceal":
      return {
        title: one ? "Conceal this clip?" : `Conceal ${count} clips?`,
        paragraphs: [CONCEAL_REMOVES, CONCEALED_STAY_SYNCED],
        confirmLabel: one ? "Conceal" : `Conceal ${count} clips`,
      };
    case "reveal":
      return {
        title: one ? "Stop concealing this clip?" : `Stop concealing ${count} clips?`,
        paragraphs: one
          ? [
              "This is not a one-time look. The clip stops being a secret until you conceal it again, its plaintext goes back into previews and search, and it is no longer protected by the reveal check. To read it once and leave it concealed, use the reveal control on the clip itself.",
              "Its preview and title come back, because they are re-derived from the clip's own content, which was never destroyed.",
              REVEAL_LOST,
            ]
          : [
              "This is not a one-time look. The clips stop being secrets until you conceal them again, their plaintext goes back into previews and search, and they are no longer protected by the reveal check.",
              "Previews and titles come back, because they are re-derived from each clip's own content, which was never destroyed.",
              REVEAL_LOST,
            ],
        confirmLabel: one ? "Stop concealing" : `Stop concealing ${count} clips`,
      };
    case "keep-local":
      return {
        title: `Keep ${count} clip${count === 1 ? "" : "s"} on this device?`,
        paragraphs: [
          "They will be excluded from every sync transport from now on.",
          SYNC_RECALL,
          "This cannot be undone in one click. The undo of “make this private” is “put it back on the network”, and that is the one direction this decision must not fail in. A clip is released back into sync one at a time, from the clip itself.",
        ],
        confirmLabel: "Keep on this device",
      };
  }
}
