// A stand-in for the native shell in tests: answers commands from handlers, records every call
// and delivers events the way the shell does.
import { setTransport, type Transport } from "../bridge";

export interface RecordedCall {
  command: string;
  args?: unknown;
  bytes?: Uint8Array;
  headers: Readonly<Record<string, string>>;
}

/** A handler answers a value (ArrayBuffer for raw replies) or throws the core's error text. */
export type FakeHandler = (call: RecordedCall) => unknown;

export interface FakeShell {
  calls: RecordedCall[];
  handlers: Record<string, FakeHandler>;
  commands(): string[];
  deliver(event: string, payload: unknown): void;
  channel(id: number, message: unknown): void;
  restore(): void;
}

export function fakeShell(
  handlers: Record<string, FakeHandler> = {},
  facts: { platform: string; label: string } = { platform: "linux", label: "main" },
): FakeShell {
  const calls: RecordedCall[] = [];
  const shell: FakeShell = {
    calls,
    handlers: { __bridge_ready: () => null, ...handlers },
    commands: () => calls.map((c) => c.command),
    deliver(event, payload) {
      window.__TARNO_BRIDGE__?.deliver(event, JSON.parse(JSON.stringify(payload ?? null)));
    },
    channel(id, message) {
      window.__TARNO_BRIDGE__?.channel(id, message);
    },
    restore() {
      delete window.__TARNO_SHELL__;
      setTransport(null);
    },
  };
  const transport: Transport = {
    async call(command, body, headers) {
      const call: RecordedCall =
        body.kind === "json"
          ? { command, args: JSON.parse(body.text), headers }
          : { command, bytes: body.bytes, headers };
      calls.push(call);
      const handler = shell.handlers[command];
      if (!handler) return { kind: "error", message: `Command ${command} not found` };
      try {
        const value = await handler(call);
        return value instanceof ArrayBuffer
          ? { kind: "raw", bytes: value }
          : { kind: "json", value: value === undefined ? null : value };
      } catch (error) {
        return { kind: "error", message: String(error) };
      }
    },
  };
  window.__TARNO_SHELL__ = facts;
  setTransport(transport);
  return shell;
}
