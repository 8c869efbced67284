// What the sync engine's tests and benchmarks share: a waiter woken by either side's events, a
// relay socket that works under jsdom, and the device record a side keeps of itself or a peer.
import { WebSocket } from "ws";
import { deviceIdOf, type DeviceIdentity } from "@tarno/core/crypto";
import type { Device as DeviceRecord } from "@tarno/core/records";
import type { WebSocketLike } from "@tarno/core/relay";

/** Resolves once `check` holds; checked now and after every event either side reports. */
export class Events {
  private readonly waiters = new Set<() => void>();
  poke = (): void => {
    for (const w of [...this.waiters]) w();
  };
  until(check: () => boolean | Promise<boolean>): Promise<void> {
    return new Promise((resolve, reject) => {
      let busy = false;
      let again = false;
      const run = async (): Promise<void> => {
        if (busy) {
          again = true;
          return;
        }
        busy = true;
        try {
          do {
            again = false;
            if (await check()) {
              this.waiters.delete(wake);
              resolve();
              return;
            }
          } while (again);
        } catch (error) {
          this.waiters.delete(wake);
          reject(error instanceof Error ? error : new Error(String(error)));
        } finally {
          busy = false;
        }
      };
      const wake = () => void run();
      this.waiters.add(wake);
      wake();
    });
  }
}

/**
 * A `ws` socket that hands binary messages over as Node buffers: under jsdom, an ArrayBuffer of
 * Node's realm is not an instance of the page's ArrayBuffer, while a buffer is still a view.
 */
export function nodeSocket(url: string): WebSocketLike {
  const ws = new WebSocket(url);
  Object.defineProperty(ws, "binaryType", { get: () => "nodebuffer", set: () => undefined });
  return ws as unknown as WebSocketLike;
}

/** A paired, trusted device record for `identity`; `current` marks the side's own. */
export function deviceRecord(identity: DeviceIdentity, current: boolean): DeviceRecord {
  return {
    id: deviceIdOf(identity.publicKey),
    name: "Tarno linux",
    platform: "linux",
    lastSeenAt: "2026-01-01T00:00:00.000Z",
    publicKey: identity.publicKey,
    paired: true,
    online: false,
    isCurrent: current,
    trustState: "trusted",
  };
}
