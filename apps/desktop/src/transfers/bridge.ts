// The page's side of the core's transfer commands and events. Outside the desktop application the
// calls do nothing (or answer empty), except a send, which refuses.
import { isDesktopHost } from "../bridge";
import { invokeNative, listenNative, NO_PREVIEW } from "../errors/invokeNative";

export type TransferState =
  "connecting" | "waiting" | "transferring" | "completed" | "declined" | "cancelled" | "failed";

export const TRANSFER_STATES: readonly TransferState[] = [
  "connecting",
  "waiting",
  "transferring",
  "completed",
  "declined",
  "cancelled",
  "failed",
];

export type TransferDirection = "in" | "out";

export interface OfferedFile {
  name: string;
  size: number;
  type?: string;
}

export type TransferEvent =
  | { type: "offer"; id: string; peerId: string; files: OfferedFile[]; totalBytes: number }
  | {
      type: "state";
      id: string;
      direction: TransferDirection;
      peerId: string;
      state: TransferState;
      error?: string;
    }
  | { type: "progress"; id: string; bytes: number; totalBytes: number; fileIndex: number }
  | { type: "file"; id: string; fileIndex: number; name: string; size: number; uri: string };

export interface OutgoingFile {
  uri: string;
  name?: string;
  type?: string;
}

export interface TransferBridge {
  setTransferKeys(keys: Record<string, string>): Promise<void>;
  reachablePeers(): Promise<string[]>;
  /** `resumes` names an earlier send of the same files whose partial the peer may still hold. */
  send(transferId: string, peerId: string, files: OutgoingFile[], resumes?: string): Promise<void>;
  accept(transferId: string, directory?: string): Promise<void>;
  decline(transferId: string): Promise<void>;
  cancel(transferId: string): Promise<void>;
  onEvent(handler: (event: TransferEvent) => void): { remove(): void };
}

export interface TransferFiles {
  pick(): Promise<string[]>;
  pickFolder(current?: string | null): Promise<string | null>;
  sizes(paths: readonly string[]): Promise<(number | null)[]>;
  defaultFolder(): Promise<string | null>;
  openFolder(directory?: string | null): Promise<void>;
  reveal(path: string): Promise<boolean>;
  open(path: string): Promise<boolean>;
}

export const NEEDS_DESKTOP = "File transfer needs the desktop app";

const quiet = { announce: false };

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Checks an event of the core; anything malformed answers null and is dropped. */
export function parseTransferEvent(payload: unknown): TransferEvent | null {
  if (!isObject(payload) || typeof payload.id !== "string" || payload.id === "") return null;
  const id = payload.id;
  switch (payload.type) {
    case "offer": {
      const files: OfferedFile[] = [];
      for (const file of Array.isArray(payload.files) ? payload.files : []) {
        if (!isObject(file) || typeof file.name !== "string") continue;
        const entry: OfferedFile = { name: file.name, size: num(file.size) };
        if (typeof file.type === "string" && file.type !== "") entry.type = file.type;
        files.push(entry);
      }
      return {
        type: "offer",
        id,
        peerId: text(payload.peerId),
        files,
        totalBytes: num(payload.totalBytes),
      };
    }
    case "state": {
      const state = payload.state as TransferState;
      if (!TRANSFER_STATES.includes(state)) return null;
      const event: TransferEvent = {
        type: "state",
        id,
        direction: payload.direction === "in" ? "in" : "out",
        peerId: text(payload.peerId),
        state,
      };
      if (typeof payload.error === "string" && payload.error !== "") event.error = payload.error;
      return event;
    }
    case "progress":
      return {
        type: "progress",
        id,
        bytes: num(payload.bytes),
        totalBytes: num(payload.totalBytes),
        fileIndex: num(payload.fileIndex),
      };
    case "file":
      return {
        type: "file",
        id,
        fileIndex: num(payload.fileIndex),
        name: text(payload.name),
        size: num(payload.size),
        uri: text(payload.uri),
      };
    default:
      return null;
  }
}

export function pageTransferBridge(): TransferBridge {
  const desktop = () => isDesktopHost();
  return {
    async setTransferKeys(keys) {
      if (desktop()) await invokeNative("transfer_set_keys", { keys }, null, quiet);
    },
    async reachablePeers() {
      if (!desktop()) return [];
      const ids = await invokeNative<unknown>("transfer_reachable_peers", {}, [], quiet);
      return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [];
    },
    async send(transferId, peerId, files, resumes) {
      if (!desktop()) throw new Error(NEEDS_DESKTOP);
      const args: Record<string, unknown> = { transferId, peerId, files };
      if (resumes) args.resumes = resumes;
      await invokeNative("transfer_send", args, NO_PREVIEW, quiet);
    },
    async accept(transferId, directory) {
      if (desktop())
        await invokeNative(
          "transfer_accept",
          { transferId, directory: directory ?? null },
          null,
          quiet,
        );
    },
    async decline(transferId) {
      if (desktop()) await invokeNative("transfer_decline", { transferId }, null, quiet);
    },
    async cancel(transferId) {
      if (desktop()) await invokeNative("transfer_cancel", { transferId }, null, quiet);
    },
    onEvent(handler) {
      const unlisten = listenNative<unknown>("transfer://event", (payload) => {
        const event = parseTransferEvent(payload);
        if (event) handler(event);
      });
      return { remove: unlisten };
    },
  };
}

async function orFalse(run: () => Promise<unknown>): Promise<boolean> {
  try {
    await run();
    return true;
  } catch {
    return false;
  }
}

export function pageTransferFiles(): TransferFiles {
  const desktop = () => isDesktopHost();
  return {
    async pick() {
      if (!desktop()) return [];
      const paths = await invokeNative<unknown>("transfer_pick_files", {}, [], quiet);
      return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
    },
    async pickFolder(current) {
      if (!desktop()) return null;
      const folder = await invokeNative<unknown>(
        "transfer_pick_folder",
        { current: current ?? null },
        null,
        quiet,
      );
      return typeof folder === "string" ? folder : null;
    },
    async sizes(paths) {
      if (!desktop()) return paths.map(() => null);
      const sizes = await invokeNative<unknown>("transfer_file_sizes", { paths }, [], quiet);
      const list = Array.isArray(sizes) ? sizes : [];
      return paths.map((_, i) => (typeof list[i] === "number" ? (list[i] as number) : null));
    },
    async defaultFolder() {
      if (!desktop()) return null;
      const folder = await invokeNative<unknown>("transfer_default_directory", {}, null, quiet);
      return typeof folder === "string" && folder !== "" ? folder : null;
    },
    async openFolder(directory) {
      if (desktop())
        await invokeNative("transfer_open_folder", { directory: directory ?? null }, null, quiet);
    },
    reveal: (path) =>
      desktop()
        ? orFalse(() => invokeNative("reveal_file", { path }, null, quiet))
        : Promise.resolve(false),
    // Shows the file in its folder: a received program is never started from here.
    open: (path) =>
      desktop()
        ? orFalse(() => invokeNative("quick_look_file", { path }, null, quiet))
        : Promise.resolve(false),
  };
}
