// The strip window's own events, followed from page start: the view loads on demand, and the
// shell releases the events it held once the page says it is ready, before that view exists.
import { listenEvent } from "../../platform/adapter";

let interactive = false;
let hidden = 0;
const listeners = new Set<() => void>();
let installed = false;

function changed(): void {
  for (const listener of [...listeners]) listener();
}

/** Installs the listeners; called by the strip page's entry before it renders. */
export function followStripEvents(): void {
  if (installed) return;
  installed = true;
  listenEvent<unknown>("strip://interactive", (value) => {
    interactive = value === true;
    changed();
  });
  listenEvent<unknown>("strip://hidden", () => {
    interactive = false;
    hidden += 1;
    changed();
  });
}

export function subscribeStripEvents(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Whether the strip owns the keyboard, as last reported. */
export const stripInteractive = (): boolean => interactive;
/** How many times the strip has been hidden. */
export const stripHiddenCount = (): number => hidden;
