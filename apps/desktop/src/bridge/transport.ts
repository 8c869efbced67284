// The wire between a page and the native shell: JSON command calls as script messages with a
// reply, raw bodies and calls with headers over fetch to the shell's own scheme, and the facts
// the shell injects before any page script runs.

/** What the shell tells the page about itself; present only inside the desktop host. */
export interface ShellFacts {
  platform: string;
  label: string;
}

/** The shell calls these by evaluating script in the page. */
export interface BridgeReceiver {
  deliver(name: string, payload: unknown): void;
  channel(id: number, message: unknown): void;
}

/** WebKit's handler for script messages with a reply, as the shell registers it. */
export interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __TARNO_SHELL__?: unknown;
    __TARNO_BRIDGE__?: BridgeReceiver;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

export type CallBody = { kind: "json"; text: string } | { kind: "raw"; bytes: Uint8Array };

export type CallAnswer =
  | { kind: "json"; value: unknown }
  | { kind: "raw"; bytes: ArrayBuffer }
  | { kind: "error"; message: string };

/** Carries one command call to the core and brings back its one answer; never rejects. */
export interface Transport {
  call(
    command: string,
    body: CallBody,
    headers: Readonly<Record<string, string>>,
  ): Promise<CallAnswer>;
}

export const IPC_BASE = "tarno-app://localhost/__ipc/";

/** The key the shell gave the top frame for its script messages, when it gave one. */
export function shellMessageKey(): string | null {
  if (typeof window === "undefined") return null;
  const facts = window.__TARNO_SHELL__;
  if (typeof facts !== "object" || facts === null) return null;
  const key = (facts as Record<string, unknown>).messageKey;
  return typeof key === "string" && key !== "" ? key : null;
}

export function shellFacts(): ShellFacts | null {
  if (typeof window === "undefined") return null;
  const facts = window.__TARNO_SHELL__;
  if (typeof facts !== "object" || facts === null) return null;
  const { platform, label } = facts as Record<string, unknown>;
  return typeof platform === "string" && typeof label === "string" ? { platform, label } : null;
}

/** True inside the desktop application, where the shell has introduced itself. */
export function isDesktopHost(): boolean {
  return shellFacts() !== null;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function fetchTransport(fetchFn: typeof fetch = (...a) => fetch(...a)): Transport {
  return {
    async call(command, body, headers) {
      try {
        const response = await fetchFn(IPC_BASE + encodeURIComponent(command), {
          method: "POST",
          headers: {
            ...headers,
            "Content-Type": body.kind === "json" ? "application/json" : "application/octet-stream",
          },
          body: body.kind === "json" ? body.text : (body.bytes as Uint8Array<ArrayBuffer>),
        });
        const type = response.headers.get("Content-Type") ?? "";
        if (response.status !== 200) {
          const text = await response.text();
          return {
            kind: "error",
            message: text || `Command ${command} failed with status ${response.status}.`,
          };
        }
        if (type.startsWith("application/octet-stream")) {
          return { kind: "raw", bytes: await response.arrayBuffer() };
        }
        const text = await response.text();
        return { kind: "json", value: text === "" ? null : JSON.parse(text) };
      } catch (error) {
        return { kind: "error", message: messageOf(error) };
      }
    },
  };
}

/** The commands that answer bytes: a script message carries text only, so they go by fetch. */
export const RAW_REPLY_COMMANDS: ReadonlySet<string> = new Set([
  "blob_get",
  "blob_open",
  "backup_archive_read",
  "take_capture_bytes",
  "fetch_link_preview",
]);

/** The shell's script-message handler, when the page runs inside the desktop application. */
export function shellMessageHandler(): MessageHandler | null {
  if (typeof window === "undefined") return null;
  return window.webkit?.messageHandlers?.tarno ?? null;
}

/**
 * JSON calls without headers as one script message, `<key>\n<command>\n<arguments>`, answered
 * with `=<JSON>` or `!<error sentence>`: a round trip without a request, its headers and its
 * streams. Raw bodies, calls with headers and commands that answer bytes go by `fallback`.
 */
export function messageTransport(
  handler: MessageHandler,
  key: string,
  fallback: Transport,
): Transport {
  return {
    async call(command, body, headers) {
      if (
        body.kind !== "json" ||
        Object.keys(headers).length > 0 ||
        RAW_REPLY_COMMANDS.has(command)
      ) {
        return fallback.call(command, body, headers);
      }
      try {
        const answer = await handler.postMessage(`${key}\n${command}\n${body.text}`);
        if (typeof answer !== "string" || answer === "") {
          return { kind: "error", message: `Command ${command} gave no answer.` };
        }
        if (answer[0] === "!") return { kind: "error", message: answer.slice(1) };
        const text = answer.slice(1);
        return { kind: "json", value: text === "" ? null : JSON.parse(text) };
      } catch (error) {
        return { kind: "error", message: messageOf(error) };
      }
    },
  };
}

/** The transport of the desktop application: script messages where the shell offers them. */
export function shellTransport(): Transport {
  const handler = shellMessageHandler();
  const key = shellMessageKey();
  return handler && key ? messageTransport(handler, key, fetchTransport()) : fetchTransport();
}
