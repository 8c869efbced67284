// The two worlds the capture suite runs in: the in-memory storage with a stand-in core, and the
// real encrypted database and blob store of the bridge harness.
import { setTransport, type Transport } from "../../bridge";
import type { CallAnswer } from "../../bridge/transport";
import { memoryBlobStore, nativeBlobStore } from "../../blobs/blobStore";
import { MemoryStorage } from "../../storage/memoryStorage";
import { nativeSqlBridge } from "../../storage/sqlBridge";
import { SqliteStorage } from "../../storage/sqliteStorage";
import { harnessTransport, type HarnessOptions } from "../../test/harnessTransport";
import type { CaptureWorld, CaptureWorldFactory } from "./captureSuite";

// What the capture owner asks of the core besides storage, answered the same in both worlds.
const LOCAL_COMMANDS: Record<string, (args: unknown) => unknown> = {
  report_capture_outcome: () => null,
  show_hud: () => null,
  claim_capture_owner: () => ({ isOwner: false, pending: [] }),
  computer_name: () => "test-host",
  log_capture_debug: () => null,
  record_support_line: () => null,
};

function shellWith(rest: Transport | null, calls: CaptureWorld["calls"]): () => void {
  let revision = 0;
  const transport: Transport = {
    async call(command, body, headers): Promise<CallAnswer> {
      const args = body.kind === "json" ? (JSON.parse(body.text) as unknown) : undefined;
      calls.push({ command, args });
      const local = LOCAL_COMMANDS[command];
      if (local) return { kind: "json", value: local(args) };
      if (rest) return rest.call(command, body, headers);
      if (command === "database_revision") return { kind: "json", value: ++revision };
      return { kind: "error", message: `Command ${command} not found` };
    },
  };
  window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
  setTransport(transport);
  return () => {
    delete window.__TARNO_SHELL__;
    setTransport(null);
  };
}

export const memoryWorld: CaptureWorldFactory = async (config) => {
  const calls: CaptureWorld["calls"] = [];
  const restore = shellWith(null, calls);
  const storage = new MemoryStorage(config);
  return {
    storage,
    blobStore: memoryBlobStore(),
    fullTextRow: async (id) => storage.fullTextRow(id),
    outboxCount: async () => storage.outboxSeqs().length,
    calls,
    close: restore,
  };
};

export const harnessWorld: CaptureWorldFactory = (config) => harnessWorldWith({})(config);

/** The harness world with the harness's own options (loopback link previews). */
export const harnessWorldWith =
  (options: HarnessOptions): CaptureWorldFactory =>
  async (config) => {
    const calls: CaptureWorld["calls"] = [];
    const harness = harnessTransport(options);
    const restore = shellWith(harness, calls);
    const bridge = nativeSqlBridge();
    const storage = new SqliteStorage({ ...config, bridge });
    return {
      storage,
      blobStore: nativeBlobStore(),
      fullTextRow: async (id) =>
        ((await bridge.select("SELECT title, body FROM clips_fts WHERE id = $1", [id]))[0] as
          { title: string; body: string } | undefined) ?? null,
      outboxCount: async () =>
        Number((await bridge.select("SELECT COUNT(*) AS n FROM outbox", []))[0]?.n ?? 0),
      calls,
      close: () => {
        restore();
        harness.close();
      },
    };
  };
