// The page half of the command bridge: calls, events and channels between a page and the core.
import { decodeBase64 } from "@tarno/core/crypto";
import {
  isDesktopHost,
  shellTransport,
  type BridgeReceiver,
  type CallAnswer,
  type Transport,
} from "./transport";

import type { CommandName, JsonCommandName, RawCommandName } from "./commands.gen";
import { NativeError } from "./nativeError";

export { isDesktopHost, shellFacts, type ShellFacts, type Transport } from "./transport";
export { NativeError } from "./nativeError";
export type * from "./commands.gen";

export const NO_BRIDGE = "Tarno's native bridge is only available inside the desktop app.";
export const CHANNEL_PREFIX = "__tarno_channel__:";

let transport: Transport | null = null;

/** Replaces the transport (tests use a fake one); null returns to the shell's own. */
export function setTransport(next: Transport | null): void {
  transport = next;
}

function activeTransport(): Transport | null {
  if (!transport && isDesktopHost()) transport = shellTransport();
  return transport;
}

// Every rejection is a NativeError whose message is the core's text as the core wrote it.
async function settle(command: CommandName, answer: Promise<CallAnswer>): Promise<unknown> {
  const result = await answer;
  if (result.kind === "error") throw new NativeError(command, result.message);
  return result.kind === "raw" ? result.bytes : result.value;
}

// The JSON call under `invokeNative`; pages call that, never this.
function callJson(command: JsonCommandName, args: object = {}): Promise<unknown> {
  const active = activeTransport();
  if (!active) return Promise.reject(new NativeError(command, NO_BRIDGE));
  return settle(command, active.call(command, { kind: "json", text: JSON.stringify(args) }, {}));
}

/**
 * Calls a command whose body is raw bytes, with its `tarno-` request headers. Answers the JSON
 * value, or an ArrayBuffer for a raw reply; rejects with a NativeError.
 */
export function invokeRaw<T = unknown>(
  command: RawCommandName,
  bytes: Uint8Array,
  headers: Readonly<Record<string, string>> = {},
): Promise<T> {
  const active = activeTransport();
  if (!active) return Promise.reject(new NativeError(command, NO_BRIDGE));
  return settle(command, active.call(command, { kind: "raw", bytes }, headers)) as Promise<T>;
}

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();
const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

// A failing handler must not keep the event from the others; its error still reaches the page.
function report(error: unknown): void {
  if (typeof globalThis.reportError === "function") globalThis.reportError(error);
  else
    queueMicrotask(() => {
      throw error;
    });
}

// Every event and channel message this page has been handed, and who waits for a count of them.
let received = 0;
const countWaiters = new Set<{ count: number; resolve: () => void }>();

function countReceived(): void {
  received++;
  for (const waiter of [...countWaiters]) {
    if (received < waiter.count) continue;
    countWaiters.delete(waiter);
    waiter.resolve();
  }
}

function untilReceived(count: number): Promise<void> {
  if (received >= count) return Promise.resolve();
  return new Promise((resolve) => countWaiters.add({ count, resolve }));
}

const receiver: BridgeReceiver = {
  deliver(name, payload) {
    countReceived();
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        report(error);
      }
    }
  },
  channel(id, message) {
    countReceived();
    const target = channels.get(id);
    if (!target) return;
    try {
      target.onmessage(decodeChannelMessage(message));
    } catch (error) {
      report(error);
    }
  },
};

/**
 * Installs the object through which the shell delivers events and channel messages. A
 * reloaded copy of this module takes over from the one before it.
 */
export function installBridgeReceiver(): void {
  if (typeof window !== "undefined" && window.__TARNO_BRIDGE__ !== receiver) {
    window.__TARNO_BRIDGE__ = receiver;
  }
}

/** Subscribes to an event of the core; the returned function unsubscribes (more calls are harmless). */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  installBridgeReceiver();
  const wrapped: Handler = (payload) => handler(payload as T);
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(wrapped);
  return () => {
    const current = listeners.get(event);
    current?.delete(wrapped);
    if (current?.size === 0) listeners.delete(event);
  };
}

// Raw-bytes channel messages travel as {"bytes": "<base64>"} and reach the page as bytes.
function decodeChannelMessage(message: unknown): unknown {
  if (typeof message === "object" && message !== null && !Array.isArray(message)) {
    const keys = Object.keys(message);
    const bytes = (message as { bytes?: unknown }).bytes;
    if (keys.length === 1 && typeof bytes === "string") return decodeBase64(bytes);
  }
  return message;
}

/**
 * A receiver for a stream of messages from the core, passed as a command argument. It
 * travels as a reference text; messages arrive in the order the core sent them.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    installBridgeReceiver();
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery to this channel in the page. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

let readySent = false;

/**
 * Tells the shell that this page's listeners are installed, so it flushes the events it held
 * back; resolves once they have all reached the page (the shell answers how many it sent, and its
 * answer can arrive before they do). Only the first call of a page load counts; outside the
 * desktop host it does nothing.
 */
export async function markBridgeReady(): Promise<void> {
  if (readySent || !isDesktopHost()) return;
  readySent = true;
  installBridgeReceiver();
  const before = received;
  let held: unknown;
  try {
    held = await callJson("__bridge_ready");
  } catch (error) {
    readySent = false;
    throw error;
  }
  if (typeof held === "number" && Number.isSafeInteger(held) && held > 0) {
    await untilReceived(before + held);
  }
}

/**
 * The JSON call function when a transport exists (inside the desktop host), else null. Pages call
 * `invokeNative`, which takes it here; only the logger under it calls it directly.
 */
export function bridgeInvoker(): typeof callJson | null {
  return activeTransport() ? callJson : null;
}
