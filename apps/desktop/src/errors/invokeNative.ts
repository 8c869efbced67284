// The one wrapper around native commands: preview answers in a plain browser, and failures
// that carry the core's own text as their cause and are announced to the window.
import { bridgeInvoker, isDesktopHost, listen } from "../bridge";
import { parseCopiedInstead } from "@tarno/core/paste";
import { logDebug } from "./log";

export const NATIVE_ERROR_EVENT = "tarno:native-error";
export const BRIDGE_INIT_FAILED =
  "Tarno could not initialize its native bridge. Restart the app and try again.";

type InvokeFn = NonNullable<ReturnType<typeof bridgeInvoker>>;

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

let lookup: Promise<InvokeFn | null> | null = null;

async function findInvoke(): Promise<InvokeFn | null> {
  if (!inHost()) return null;
  lookup ??= Promise.resolve().then(bridgeInvoker);
  try {
    return await lookup;
  } catch (cause) {
    lookup = null;
    throw new Error(BRIDGE_INIT_FAILED, { cause });
  }
}

export interface InvokeOptions {
  /** False keeps a failure from the window's native-error notice: the caller logs it instead. */
  announce?: boolean;
}

/**
 * Calls a native command. Outside the desktop host it answers `preview` without calling.
 * A failure becomes an error with a generic sentence and the core's text as its cause.
 */
export async function invokeNative<T>(
  command: string,
  args: Record<string, unknown> | undefined,
  preview: T,
  { announce = true }: InvokeOptions = {},
): Promise<T> {
  const call = await findInvoke();
  if (!call) {
    if (inHost()) {
      const message = `Native bridge unavailable while running "${command}". Restart Tarno and try again.`;
      raiseNativeError(message);
      throw new Error(message);
    }
    logDebug("native.preview", { command, argKeys: Object.keys(args ?? {}) });
    return preview;
  }
  try {
    return (await call(command, args ?? {})) as T;
  } catch (cause) {
    const error = new Error(
      `Native command "${command}" failed. No changes were reported as successful.`,
      { cause },
    );
    // A paste the core turned into a copy is told by the caller's own notice, not as a failure.
    if (announce && (typeof cause !== "string" || !parseCopiedInstead(cause.trim()))) {
      raiseNativeError(error.message);
    }
    throw error;
  }
}

/** Subscribes to an event of the core inside the desktop host; does nothing elsewhere. */
export function listenNative<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): () => void {
  return isDesktopHost() ? listen<T>(event, handler) : () => {};
}
