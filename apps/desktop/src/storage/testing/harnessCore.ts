// One native core per device for tests that run several in one Node process: the bridge harness
// on a fresh encrypted library, with its events and channel messages handed to listeners (the
// global page bridge serves one core only). The harness prints what the core emitted after each
// answer, so an idle core is asked a no-op now and then to hand over what came in meanwhile.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import {
  decodeBase64,
  deviceIdOf,
  encodeBase64,
  generateIdentity,
  type DeviceIdentity,
} from "@tarno/core/crypto";
import type { LanPort } from "@tarno/core/sync";
import type { BlobStoreClient } from "../../blobs/blobStore";
import type { BatchResult, ExecuteResult, SqlBridge, SqlRow } from "../sqlBridge";

const HARNESS = resolve(
  process.env.TARNO_BUILD_DIR ?? resolve(import.meta.dirname, "../../../../../build"),
  "tests/bridge_harness",
);
const CHANNEL_PREFIX = "__tarno_channel__:";
const IDLE_ASK_MS = 2;

interface Line {
  ok?: unknown;
  bytesBase64?: string;
  error?: string;
  event?: string;
  payload?: unknown;
  channel?: number;
  message?: unknown;
}

export interface HarnessCore {
  call<T = unknown>(command: string, args?: object): Promise<T>;
  callRaw<T = unknown>(
    command: string,
    bytes: Uint8Array,
    headers?: Record<string, string>,
  ): Promise<T>;
  readonly lanPort: LanPort;
  readonly sql: SqlBridge;
  readonly blobs: BlobStoreClient;
  /** Ends the core; resolves once it has ended and its home folder is gone. */
  close(): Promise<void>;
}

/**
 * An identity whose device id has no "/": the folder discovery names its announcement file after
 * the service instance, which holds the id, so such an id cannot be announced there.
 */
export function folderSafeIdentity(): DeviceIdentity {
  for (;;) {
    const identity = generateIdentity();
    if (!deviceIdOf(identity.publicKey).includes("/")) return identity;
  }
}

export function harnessCoreAvailable(): boolean {
  return existsSync(HARNESS);
}

/** Starts a core whose local-network service announces itself in the shared folder. */
export function harnessCore(discoveryFolder: string): HarnessCore {
  const home = mkdtempSync(join(tmpdir(), "tarno-core-"));
  const child = spawn(HARNESS, ["--discovery", `folder:${discoveryFolder}`], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_CONFIG_HOME: join(home, ".config"),
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting: ((line: Line) => void)[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (message: unknown) => void>();
  let nextChannel = 1;
  let closed = false;
  let idleTimer: ReturnType<typeof setTimeout> | null = null;

  const dispatch = (line: Line) => {
    if (line.event !== undefined) {
      for (const handler of [...(listeners.get(line.event) ?? [])]) handler(line.payload);
    } else if (line.channel !== undefined) {
      const message = line.message as { bytes?: unknown } | undefined;
      const deliver = channels.get(line.channel);
      if (typeof message?.bytes === "string") deliver?.(decodeBase64(message.bytes));
      else deliver?.(message);
    }
  };

  // While nothing is asked, a no-op now and then brings what the core emitted since.
  const askWhenIdle = () => {
    if (closed || idleTimer !== null || waiting.length > 0) return;
    idleTimer = setTimeout(() => {
      idleTimer = null;
      if (closed || waiting.length > 0) return;
      void send({ command: "__idle" }).catch(() => undefined);
    }, IDLE_ASK_MS);
  };

  createInterface({ input: child.stdout }).on("line", (text) => {
    const line = JSON.parse(text) as Line;
    if (line.event !== undefined || line.channel !== undefined) {
      dispatch(line);
      return;
    }
    waiting.shift()?.(line);
    askWhenIdle();
  });
  child.on("exit", () => {
    closed = true;
    for (const w of waiting.splice(0)) w({ error: "The bridge harness ended." });
  });

  function send(request: object): Promise<unknown> {
    return new Promise((done, fail) => {
      if (closed) {
        fail(new Error("The bridge harness ended."));
        return;
      }
      waiting.push((line) => {
        if (line.error !== undefined) fail(new Error(line.error));
        else if (line.bytesBase64 !== undefined) done(decodeBase64(line.bytesBase64));
        else done(line.ok ?? null);
      });
      child.stdin.write(`${JSON.stringify(request)}\n`);
    });
  }

  const call = <T>(command: string, args: object = {}) => send({ command, args }) as Promise<T>;
  const callRaw = <T>(command: string, bytes: Uint8Array, headers: Record<string, string> = {}) =>
    send({ command, bodyBase64: encodeBase64(bytes), headers }) as Promise<T>;

  const lanPort: LanPort = {
    desktop: true,
    invoke: (command, args) => call(command, args),
    invokeRaw: (command, bytes, headers) => callRaw(command, bytes, { ...headers }),
    listen: (event, handler) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => void listeners.get(event)?.delete(handler));
    },
    subscribeFrames: async (deliver) => {
      const id = nextChannel++;
      channels.set(id, deliver);
      await call("subscribe_p2p_frames", { channel: `${CHANNEL_PREFIX}${id}` });
    },
  };

  const sql: SqlBridge = {
    select: (text, params) => call<SqlRow[]>("database_select", { sql: text, params }),
    execute: (text, params) => call<ExecuteResult>("database_execute", { sql: text, params }),
    executeBatch: (statements) => call<BatchResult>("database_execute_batch", { statements }),
    revision: () => call<number>("database_revision"),
  };

  const bytesOf = (reply: unknown) => (reply instanceof Uint8Array ? reply : new Uint8Array(0));
  const blobs: BlobStoreClient = {
    put: async (id, bytes, options = {}) => {
      const headers: Record<string, string> = { "tarno-blob-id": id };
      if (options.overwrite) headers["tarno-blob-overwrite"] = "1";
      await callRaw("blob_put", bytes, headers);
    },
    get: async (id) => {
      const bytes = bytesOf(await call("blob_get", { id }));
      return bytes.length === 0 ? null : bytes;
    },
    has: async (id) => (await call("blob_has", { id })) === true,
    delete: async (id) => {
      await call("blob_delete", { id });
    },
    list: () => call<string[]>("blob_list"),
  };

  return {
    call,
    callRaw,
    lanPort,
    sql,
    blobs,
    close() {
      if (idleTimer !== null) clearTimeout(idleTimer);
      closed = true;
      const ended = new Promise<void>((done) => {
        if (child.exitCode !== null || child.signalCode !== null) done();
        else child.once("exit", () => done());
      }).then(() => rmSync(home, { recursive: true, force: true }));
      // An ended input lets the harness end its service threads first; a kill is the last resort.
      child.stdin.end();
      setTimeout(() => child.kill(), 10_000).unref();
      return ended;
    },
  };
}
