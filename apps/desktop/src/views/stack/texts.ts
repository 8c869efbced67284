// The paste stack page's own words.
import type { PasteStackOutcome } from "../../paste/pasteStackRun";

export const TITLE = "Paste stack";
export const BACK = " Library";
export const INTRO_EMPTY = "Queue clips to paste one after another.";
export const INTRO_MANY = "Pastes top to bottom. Drag to change the order.";
export const INTRO_ONE = "Add more clips to paste them one after another.";
export const IMPORT = " Import…";
export const CLEAR = "Clear";
export const BROWSE = "Browse the library";
export const IMPORT_EMPTY = "Import lines or CSV…";
export const NEXT = "Next";
export const SHOW = "Show what this pastes";
export const HIDE = "Hide what this pastes";
export const PASTES = "Pastes";
export const CONCEALED = "A concealed secret. It pastes after Tarno asks it’s you.";
export const NOTHING = "Nothing to show.";
export const ORIGINAL = "Original";
export const CHIP_TITLE = "Change how this clip pastes";
export const REMOVE_TITLE = "Remove from the stack";
export const REMOVE_TITLE_RUNNING = "Stop the run to change the stack";
export const RECENT_RUNS = "Recent runs";
export const RUN_AGAIN = " Run again";
export const SWITCHED = "You switched apps, so nothing was pasted. Resume to paste here.";
export const PAUSED = "Paused";
export const LAST = "That was the last clip.";
export const REPEAT = "Repeat last";
export const RESUME = " Resume";
export const PAUSE = "Pause";
export const SKIP = "Skip";
export const STOP = " Stop";
export const START = "Start pasting";
export const STARTING = "Starting…";
export const REMOVE_MISSING_FIRST = "Remove the missing clips first";
export const START_FAILED = "Sequential paste couldn’t start. Try again.";
export const FIX_AND_IMPORT = " Fix the file and import it again.";
export const READ_FAILED = "Couldn't read that file. Import a plain text or CSV file.";
export const NO_LINES = "That file has no lines to add.";
export const WHICH_COLUMN = "Which column?";
export const WHICH_COLUMN_BODY =
  "Each row of the file becomes one clip in the stack, taken from the column you pick.";
export const EMPTY_COLUMN_VALUE = "Empty";
export const CANCEL = "Cancel";
export const EMPTY_COLUMN = "That column is empty, so there was nothing to add.";
export const IMPORT_FAILED = "Couldn't add those lines to the stack. Try the import again.";
export const IMPORT_ACCEPT = ".txt,.csv,.tsv,text/plain,text/csv";

export const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

export const reorderLabel = (title: string) =>
  `Reorder ${title}. Press the up or down arrow key to move it.`;
export const removeLabel = (title: string) => `Remove ${title} from the stack`;
export const chipLabel = (title: string, label: string) => `How ${title} pastes: ${label}`;

export function progressLine(p: {
  paused: boolean;
  targetChanged: boolean;
  currentIndex: number;
  total: number;
}): string {
  const paused = p.paused || p.targetChanged ? "Paused · " : "";
  return `${paused}${Math.min(p.currentIndex, p.total)} of ${p.total} done`;
}

export const pressToPaste = (key: string) => `Press ${key} in any app to paste the next clip`;
export const startHint = (key: string, hotkey: string) =>
  `Start, then press ${key} in any app: each press pastes the next clip. You can also start with ${hotkey} from any app.`;

export function missingAlert(missing: number, remaining: number) {
  const one = missing === 1;
  return {
    title: one ? "1 clip in the stack is missing" : `${missing} clips in the stack are missing`,
    body:
      (one
        ? "It was deleted or expired, or hasn't reached this computer yet."
        : "They were deleted or expired, or haven't reached this computer yet.") +
      " " +
      (remaining > 0
        ? one
          ? "Remove it to start."
          : "Remove them to start."
        : "Remove them to clear the stack."),
    action: one ? "Remove it" : "Remove them",
  };
}

/** The page's sentence for a start outcome; null for one that shows nothing. */
export function outcomeText(outcome: PasteStackOutcome, key: string): string | null {
  switch (outcome) {
    case "unavailable":
      return `Couldn't take over ${key}. Another app is holding it. Quit or rebind that app, then start again.`;
    case "pictures":
      return "Sequential paste types text, and this stack holds a picture. Remove it, or paste it on its own.";
    case "missing":
      return "A secret in the stack hasn’t reached this device yet. Remove it, or wait for it to sync.";
    default:
      return null;
  }
}
