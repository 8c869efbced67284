// The one wrapper around native commands: preview answers in a plain browser, and failures that
// are a NativeError carrying the core's own text, announced to the window.
import {
  bridgeInvoker,
  isDesktopHost,
  listen,
  NativeError,
  NO_BRIDGE,
  type JsonCommandName,
} from "../bridge";
import { parseCopiedInstead } from "@tarno/core/paste";
import { logDebug } from "./log";

export const NATIVE_ERROR_EVENT = "tarno:native-error";
export const BRIDGE_INIT_FAILED =
  "Tarno could not initialize its native bridge. Restart the app and try again.";

export { NativeError } from "../bridge";

type InvokeFn = NonNullable<ReturnType<typeof bridgeInvoker>>;

/** The preview of a call that only the desktop app can answer: outside it the call is refused. */
export const NO_PREVIEW: unique symbol = Symbol("no preview");

/** What a preview answer says for a capability that needs the desktop app. */
export interface UnavailableCapability {
  available: false;
  status: "unavailable";
  tested: false;
  backend: "browser preview";
  detail: string;
}

export function unavailableCapability(detail: string): UnavailableCapability {
  return {
    available: false,
    status: "unavailable",
    tested: false,
    backend: "browser preview",
    detail,
  };
}

/** Raises the window event through which the main window shows native failures. */
export function raiseNativeError(message: string): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent(NATIVE_ERROR_EVENT, { detail: message }));
}

// Once a page has been seen inside the host it stays there.
let hostSeen = false;
function inHost(): boolean {
  if (!hostSeen) hostSeen = isDesktopHost();
  return hostSeen;
}

let found: InvokeFn | null = null;

// Synchronous, so that a call leaves in the same turn as its caller: settings pushed while a
// page renders reach the core before the page says it is ready.
function findInvoke(command: JsonCommandName): InvokeFn | null {
  if (!inHost()) return null;
  try {
    found ??= bridgeInvoker();
  } catch (cause) {
    throw new NativeError(command, BRIDGE_INIT_FAILED, { cause });
  }
  return found;
}

export interface InvokeOptions {
  /** False keeps a failure from the window's native-error notice: the caller logs it instead. */
  announce?: boolean;
}

/**
 * Calls a native command. Outside the desktop host it answers `preview` without calling, or
 * refuses when the preview is `NO_PREVIEW`. Every failure is a NativeError whose message is the
 * core's text; the window is told the command's notice unless `announce` is false.
 */
export async function invokeNative<T>(
  command: JsonCommandName,
  args: Record<string, unknown> | undefined,
  preview: T | typeof NO_PREVIEW,
  { announce = true }: InvokeOptions = {},
): Promise<T> {
  const call = findInvoke(command);
  if (!call) {
    if (inHost()) {
      const message = `Native bridge unavailable while running "${command}". Restart Tarno and try again.`;
      raiseNativeError(message);
      throw new NativeError(command, message);
    }
    if (preview === NO_PREVIEW) throw new NativeError(command, NO_BRIDGE);
    logDebug("native.preview", { command, argKeys: Object.keys(args ?? {}) });
    return preview;
  }
  try {
    return (await call(command, args ?? {})) as T;
  } catch (error) {
    const failure = error instanceof NativeError ? error : new NativeError(command, String(error));
    // A paste the core turned into a copy is told by the caller's own notice, not as a failure.
    if (announce && !parseCopiedInstead(failure.message.trim())) raiseNativeError(failure.notice);
    throw failure;
  }
}

/** Subscribes to an event of the core inside the desktop host; does nothing elsewhere. */
export function listenNative<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): () => void {
  return isDesktopHost() ? listen<T>(event, handler) : () => {};
}
