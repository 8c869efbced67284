// The one WebSocket to the relay: opens at once, hands frames up, reconnects with a doubling delay
// (1 s to 30 s, back to 1 s once a connection has lasted 10 s) and can be forced to start afresh.
import { endpointLabel } from "./endpoints";

/** What the socket needs of the web view's WebSocket. */
export interface WebSocketLike {
  readonly readyState: number;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: { code?: number; reason?: string; wasClean?: boolean }) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string | Uint8Array): void;
  close(): void;
}

export type RelayDiagnostics = (event: string, context?: Record<string, unknown>) => void;

export interface RelaySocketOptions {
  createSocket?: (url: string) => WebSocketLike;
  now?: () => number;
}

const OPEN = 1;
const CONNECTING = 0;
export const CONNECTING_STALE_MS = 8_000;
export const STABLE_MS = 10_000;
const FIRST_BACKOFF_MS = 1_000;
const MAX_BACKOFF_MS = 30_000;

type Handler<T extends unknown[]> = ((...args: T) => void) | null;

export class RelaySocket {
  private current: WebSocketLike | null = null;
  private opened = false;
  private closedByUser = false;
  private backoffMs = FIRST_BACKOFF_MS;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private connectingSince = 0;
  private stableTimer: ReturnType<typeof setTimeout> | null = null;
  private openHandler: Handler<[]> = null;
  private closeHandler: Handler<[]> = null;
  private textHandler: Handler<[string]> = null;
  private binaryHandler: Handler<[Uint8Array]> = null;
  private readonly endpoint: string;
  private readonly createSocket: (url: string) => WebSocketLike;
  private readonly now: () => number;

  constructor(
    readonly url: string,
    private readonly diagnostics: RelayDiagnostics = () => {},
    options: RelaySocketOptions = {},
  ) {
    this.endpoint = endpointLabel(url);
    this.createSocket =
      options.createSocket ?? ((u) => new WebSocket(u) as unknown as WebSocketLike);
    this.now = options.now ?? Date.now;
    this.open();
  }

  onOpen(handler: () => void): void {
    this.openHandler = handler;
    if (this.current?.readyState === OPEN) handler();
  }
  onClose(handler: () => void): void {
    this.closeHandler = handler;
  }
  onText(handler: (text: string) => void): void {
    this.textHandler = handler;
  }
  onBinary(handler: (bytes: Uint8Array) => void): void {
    this.binaryHandler = handler;
  }

  /** True when handed to an open WebSocket. */
  send(data: string | Uint8Array): boolean {
    const ws = this.current;
    if (!ws || ws.readyState !== OPEN) return false;
    try {
      ws.send(data);
      return true;
    } catch {
      this.diagnostics("relay.transport.send.error", { readyState: ws.readyState });
      return false;
    }
  }

  /** Reconnects now when the connection is closed or has been stuck connecting too long. */
  wake(): void {
    if (this.closedByUser) return;
    const state = this.current?.readyState;
    if (state === OPEN) return;
    if (state === CONNECTING) {
      if (this.now() - this.connectingSince < CONNECTING_STALE_MS) return;
      this.reconnect("stale_connecting");
      return;
    }
    this.cancelReconnect();
    this.backoffMs = FIRST_BACKOFF_MS;
    this.open();
  }

  /** Drops the current connection, whatever its state, and opens a new one now. */
  reconnect(reason: string): void {
    if (this.closedByUser) return;
    this.cancelReconnect();
    this.diagnostics("relay.transport.reconnect", { reason });
    const old = this.current;
    this.current = null;
    this.connectingSince = 0;
    this.clearStable();
    if (old) {
      try {
        old.close();
      } catch {
        // Closing an already failed socket may throw; it is forgotten either way.
      }
    }
    this.backoffMs = FIRST_BACKOFF_MS;
    this.open();
  }

  /** Ends for good: no reconnection follows. */
  close(): void {
    this.closedByUser = true;
    this.cancelReconnect();
    this.clearStable();
    const ws = this.current;
    if (ws) {
      try {
        ws.close();
      } catch {
        // Nothing more to do for a socket that cannot close.
      }
    }
  }

  /** The current delay before a reconnection attempt, for tests and diagnostics. */
  get backoff(): number {
    return this.backoffMs;
  }

  private open(): void {
    this.connectingSince = this.now();
    this.opened = false;
    this.diagnostics("relay.transport.connect", {
      endpoint: this.endpoint,
      backoffMs: this.backoffMs,
    });
    let ws: WebSocketLike;
    try {
      ws = this.createSocket(this.url);
    } catch {
      this.diagnostics("relay.transport.connect_error", { endpoint: this.endpoint });
      this.scheduleReconnect();
      return;
    }
    ws.binaryType = "arraybuffer";
    this.current = ws;
    ws.onopen = () => {
      if (this.current !== ws) return;
      this.opened = true;
      this.connectingSince = 0;
      this.diagnostics("relay.transport.open", { endpoint: this.endpoint });
      this.clearStable();
      this.stableTimer = setTimeout(() => {
        this.stableTimer = null;
        this.backoffMs = FIRST_BACKOFF_MS;
      }, STABLE_MS);
      this.openHandler?.();
    };
    ws.onmessage = (event) => {
      if (this.current !== ws) return;
      const data = event.data;
      if (typeof data === "string") this.textHandler?.(data);
      else if (data instanceof ArrayBuffer) this.binaryHandler?.(new Uint8Array(data));
      else if (ArrayBuffer.isView(data)) {
        this.binaryHandler?.(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
      }
    };
    ws.onclose = (event) => {
      if (this.current !== ws) return;
      this.connectingSince = 0;
      this.clearStable();
      const context: Record<string, unknown> = {
        endpoint: this.endpoint,
        code: event.code,
        wasClean: event.wasClean,
      };
      if (event.reason) context.reason = event.reason;
      this.diagnostics(
        this.opened ? "relay.transport.close" : "relay.transport.connect_failed",
        context,
      );
      this.current = null;
      this.closeHandler?.();
      this.scheduleReconnect();
    };
    ws.onerror = (event) => {
      if (this.current !== ws) return;
      const reason = (event as { message?: unknown } | null)?.message;
      this.diagnostics("relay.transport.error", {
        endpoint: this.endpoint,
        readyState: ws.readyState,
        reason: typeof reason === "string" ? reason : "",
      });
      const wasOpened = this.opened;
      try {
        ws.close();
      } catch {
        // It is being dropped.
      }
      // An opened socket reconnects through its close event.
      if (!wasOpened) this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.closedByUser || this.reconnectTimer !== null) return;
    const delay = this.backoffMs;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.open();
    }, delay);
    this.backoffMs = Math.min(this.backoffMs * 2, MAX_BACKOFF_MS);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
  }

  private clearStable(): void {
    if (this.stableTimer !== null) {
      clearTimeout(this.stableTimer);
      this.stableTimer = null;
    }
  }
}
