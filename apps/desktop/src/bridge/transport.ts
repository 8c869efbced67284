// The wire between a page and the native shell: command calls over fetch to the shell's own
// scheme, and the facts the shell injects before any page script runs.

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

declare global {
  interface Window {
    __TARNO_SHELL__?: unknown;
    __TARNO_BRIDGE__?: BridgeReceiver;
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
