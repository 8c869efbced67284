// What a dragged clip card carries. A drop's data must be set while the drag starts, yet a large
// text lives in its blob and is read asynchronously: the read starts when the pointer goes down on
// a card or the card is selected, and a drag that starts before it has finished is refused with a
// notice instead of carrying the part of the text the card shows.
import type { DragEvent } from "react";
import type { ClipCard } from "@tarno/core/card";
import type { DragFlavours } from "../paste/clipboardActions";
import { fillCardDrag } from "./kit/dragData";

export const DRAG_AGAIN = "Clip loaded. Drag again";
export const DRAG_FAILED = "That clip couldn’t be dragged out";

/** Read texts kept for the next drag; few, since one may be a text of many megabytes. */
const KEPT = 3;

interface Entry {
  readonly card: ClipCard;
  readonly reading: Promise<DragFlavours>;
  read?: DragFlavours;
}

export class CardDragTexts {
  private readonly entries = new Map<string, Entry>();

  constructor(private readonly readWhole: (card: ClipCard) => Promise<DragFlavours>) {}

  /** Starts reading the card's whole text unless it is read or being read. */
  prepare(card: ClipCard): Promise<DragFlavours> {
    const held = this.entries.get(card.id);
    // The same card object: its clip has not changed since the read began.
    if (held?.card === card) {
      this.entries.delete(card.id);
      this.entries.set(card.id, held);
      return held.reading;
    }
    const reading = Promise.resolve().then(() => this.readWhole(card));
    const entry: Entry = { card, reading };
    this.entries.delete(card.id);
    this.entries.set(card.id, entry);
    for (const id of this.entries.keys()) {
      if (this.entries.size <= KEPT) break;
      this.entries.delete(id);
    }
    reading.then(
      (read) => {
        entry.read = read;
      },
      // A failed read is forgotten, so the next press reads again.
      () => {
        if (this.entries.get(card.id) === entry) this.entries.delete(card.id);
      },
    );
    return reading;
  }

  /** Starts the read ahead of a drag; a secret is read only when it is really dragged out. */
  warm(card: ClipCard): void {
    if (!card.concealed) void this.prepare(card);
  }

  /** The whole texts when they have been read for this very card. */
  ready(card: ClipCard): DragFlavours | undefined {
    const held = this.entries.get(card.id);
    return held?.card === card ? held.read : undefined;
  }
}

function failureOf(error: unknown): string {
  if (typeof error === "string" && error !== "") return error;
  if (error instanceof Error && error.message.trim() !== "") return error.message;
  return DRAG_FAILED;
}

/**
 * Fills the drag of a card with its whole text and HTML; when they are not read yet, refuses the
 * drag and tells `notify` once the read has ended, either to drag again or why it cannot.
 */
export function startCardDrag(
  card: ClipCard,
  event: DragEvent<HTMLElement>,
  texts: CardDragTexts,
  notify: (message: string) => void,
): boolean {
  if (card.concealed) {
    event.preventDefault();
    return false;
  }
  const read = texts.ready(card);
  if (!read) {
    event.preventDefault();
    texts.prepare(card).then(
      () => notify(DRAG_AGAIN),
      (error: unknown) => notify(failureOf(error)),
    );
    return false;
  }
  return fillCardDrag(card, read, event.dataTransfer);
}
