// When a window's page tells the shell it is ready. The shell holds the core's events until then,
// so it must not hear it before the view that listens for them has mounted. A view loaded on
// demand takes the announcement over, with the keys typed while it was loading: the window is on
// screen with its loading shell by then, and a user who opens it and types at once loses nothing.
import { flushSync } from "react-dom";
import { markBridgeReady } from "../bridge";
import { logWarn } from "../errors/log";
import { holdKeysFromStart, takeEarlyKeys, type HeldKey } from "./earlyKeys";

export interface EarlyKeys {
  /** Stops holding and gives the held keys, in order, to whatever has the focus by then. */
  replay(): void;
}

let deferred = false;

/** Holds every key pressed from now until `replay`, after those the entry held before it. */
export function holdEarlyKeys(target: Window = window): EarlyKeys {
  holdKeysFromStart(target);
  let done = false;
  return {
    replay() {
      if (done) return;
      done = true;
      // Each key's renders and effects settle before the next: Ctrl+K opens the palette and
      // focuses its field before the letters after it arrive.
      for (const key of takeEarlyKeys()) flushSync(() => press(key));
    },
  };
}

const TEXT_FIELD = "input:not([type=checkbox]):not([type=radio]), textarea";

function press(key: HeldKey): void {
  const focused = document.activeElement ?? document.body;
  const event = new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true });
  if (!focused.dispatchEvent(event)) return;
  if (key.key === "Tab" && !key.ctrlKey && !key.metaKey && !key.altKey) {
    moveFocus(focused, key.shiftKey ? -1 : 1);
    return;
  }
  // A key made by the page types nothing by itself: a character goes into the field by hand.
  if (key.key.length !== 1 || key.ctrlKey || key.metaKey || key.altKey) return;
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return;
  if (!field.matches(TEXT_FIELD) || field.readOnly || field.disabled) return;
  const start = field.selectionStart ?? field.value.length;
  field.setRangeText(key.key, start, field.selectionEnd ?? start, "end");
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

const TAB_STOP =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** A key made by the page moves no focus by itself: Tab goes to the next stop by hand. */
function moveFocus(from: Element, step: 1 | -1): void {
  const scope = from.closest('[aria-modal="true"]') ?? document;
  const stops = [...scope.querySelectorAll<HTMLElement>(TAB_STOP)].filter(
    (el) => el.tabIndex >= 0 && !el.closest("[inert], [hidden]"),
  );
  if (stops.length === 0) return;
  const at = stops.indexOf(from as HTMLElement);
  const next = at < 0 ? (step > 0 ? 0 : stops.length - 1) : at + step;
  stops[(next + stops.length) % stops.length]!.focus();
}

async function announce(): Promise<void> {
  try {
    await markBridgeReady();
  } catch (error) {
    logWarn("bridge.ready.failed", {}, error);
  }
}

/**
 * Called by a page whose view loads on demand, while it first renders: the announcement and the
 * keys typed meanwhile wait for `viewMounted`.
 */
export function deferReadyToView(): EarlyKeys {
  deferred = true;
  return holdEarlyKeys();
}

/** The page root's announcement, unless its view took it over. */
export function announcePageReady(): void {
  if (!deferred) void announce();
}

// A hidden page draws no frame, and a view that never mounts must not hold back what waits on
// it for ever.
const DRAWN_AT_THE_LATEST_MS = 3000;
let settleDrawn: () => void = () => {};
const drawn = new Promise<void>((resolve) => (settleDrawn = resolve));
let watchingDrawn = false;

function afterNextFrame(run: () => void): void {
  if (typeof requestAnimationFrame !== "function") return void setTimeout(run, 0);
  // A task queued from a frame's callback runs once that frame is painted.
  requestAnimationFrame(() => setTimeout(run, 0));
}

/**
 * Settles once the page's view has mounted and its first frame is painted; at once while the page
 * is hidden, and at the latest a few seconds after the first call. Work the first frame does not
 * show waits for it rather than competing with the view for the page's one thread.
 */
export function viewDrawn(): Promise<void> {
  if (watchingDrawn) return drawn;
  watchingDrawn = true;
  const hidden = () => typeof document === "undefined" || document.visibilityState === "hidden";
  if (hidden()) {
    settleDrawn();
    return drawn;
  }
  const onVisibility = () => {
    if (hidden()) settleDrawn();
  };
  document.addEventListener("visibilitychange", onVisibility);
  const limit = setTimeout(settleDrawn, DRAWN_AT_THE_LATEST_MS);
  void drawn.then(() => {
    clearTimeout(limit);
    document.removeEventListener("visibilitychange", onVisibility);
  });
  return drawn;
}

/** The view has mounted: the shell releases the events it held, then the held keys follow. */
export async function viewMounted(keys: EarlyKeys): Promise<void> {
  afterNextFrame(settleDrawn);
  // After every effect of this commit, the page root's other children's among them.
  await Promise.resolve();
  await announce();
  keys.replay();
}
