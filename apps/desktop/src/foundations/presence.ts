// Whether this page's window is on screen, kept from the core's events and checked on activity.
import { isDesktopHost } from "../bridge";
import { invokeNative, listenNative } from "../errors/invokeNative";
import { logWarn } from "../errors/log";

type PresenceListener = (presented: boolean) => void;

let presented = true;
let eventsSeen = 0;
let checking = false;
let started = false;
const listeners = new Set<PresenceListener>();

function setPresented(value: boolean): void {
  document.documentElement.dataset.presented = String(value);
  if (value === presented) return;
  presented = value;
  for (const listener of [...listeners]) listener(value);
}

export function isPresented(): boolean {
  return presented;
}

export function onPresenceChange(listener: PresenceListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

async function check(): Promise<void> {
  if (presented || checking) return;
  checking = true;
  const seen = eventsSeen;
  try {
    const answer = await invokeNative("window_presented", {}, true);
    // An event that arrived while we asked is newer than the answer.
    if (answer === true && eventsSeen === seen) setPresented(true);
  } catch {
    // The next activity asks again.
  } finally {
    checking = false;
  }
}

/** Starts tracking once per page, inside the desktop host only. */
export function startPresenceTracking(): void {
  if (started || !isDesktopHost()) return;
  started = true;
  setPresented(false);
  try {
    listenNative<boolean>("tarno://presented", (payload) => {
      eventsSeen++;
      setPresented(payload === true);
    });
  } catch (error) {
    logWarn("presence.listen.failed", {}, error);
    setPresented(true);
    return;
  }
  void check();
  const onActivity = () => void check();
  const options = { capture: true, passive: true };
  for (const type of ["focus", "pointermove", "pointerdown", "keydown"]) {
    window.addEventListener(type, onActivity, options);
  }
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") void check();
  });
}
