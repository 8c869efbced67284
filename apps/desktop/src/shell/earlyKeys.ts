// Keys pressed on main.html's static loading shell, before any of the page's modules has run: the
// window can be on screen with it, and a user who summons it and types at once must lose nothing.
// Kept free of imports, so the entry runs it before it asks for anything else; main.html's own
// first script (public/early-keys.js) holds them before that.

export type HeldKey = Pick<
  KeyboardEvent,
  "key" | "code" | "location" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey"
>;

type Holder = { held: HeldKey[]; stop: () => void };

let early: Holder | null = null;

/**
 * Holds every key pressed from now until they are taken; holding already, it goes on, and takes
 * over the holder main.html's first script left on the window.
 */
export function holdKeysFromStart(target: Window = window): void {
  if (early) return;
  const page = target as Window & { __tarnoEarlyKeys?: Holder };
  if (page.__tarnoEarlyKeys) {
    early = page.__tarnoEarlyKeys;
    delete page.__tarnoEarlyKeys;
    return;
  }
  const held: HeldKey[] = [];
  const hold = (event: KeyboardEvent) => {
    const { key, code, location, ctrlKey, shiftKey, altKey, metaKey } = event;
    held.push({ key, code, location, ctrlKey, shiftKey, altKey, metaKey });
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  target.addEventListener("keydown", hold, true);
  early = { held, stop: () => target.removeEventListener("keydown", hold, true) };
}

/** Stops the start's holding and hands over what it held, in order; nothing when it never ran. */
export function takeEarlyKeys(): HeldKey[] {
  const taken = early;
  early = null;
  if (!taken) return [];
  taken.stop();
  return taken.held;
}
