// The SQL transport over the native core's bridge harness: a child process that runs the real
// command handlers on a fresh encrypted database in a home folder of its own.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import type {
  BatchResult,
  DatabaseStatement,
  ExecuteResult,
  FullTextRebuildResult,
  SqlBridge,
  SqlRow,
} from "../sqlBridge";

const HARNESS = resolve(
  process.env.TARNO_BUILD_DIR ?? resolve(import.meta.dirname, "../../../../../build"),
  "tests/bridge_harness",
);

interface Answer {
  ok?: unknown;
  error?: string;
}

export interface HarnessBridge extends SqlBridge {
  /** Any other command of the core, answered as the bridge answers it. */
  command<T>(name: string, args: object): Promise<T>;
  close(): void;
}

/** Starts a harness on a new, empty library; close() ends it and removes its folder. */
export function harnessBridge(): HarnessBridge {
  if (!existsSync(HARNESS)) {
    throw new Error(`${HARNESS} is missing: build the native core first (scripts/build).`);
  }
  const home = mkdtempSync(join(tmpdir(), "tarno-harness-"));
  const child: ChildProcessWithoutNullStreams = spawn(HARNESS, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
    },
  });
  const waiting: ((answer: Answer) => void)[] = [];
  const lines = createInterface({ input: child.stdout });
  lines.on("line", (line) => {
    const parsed = JSON.parse(line) as Answer & { event?: string; channel?: unknown };
    if (parsed.event !== undefined || parsed.channel !== undefined) return;
    waiting.shift()?.({ ...parsed });
  });
  child.on("exit", () => {
    for (const w of waiting.splice(0)) w({ error: "The bridge harness ended." });
  });

  // Answers come one at a time, in the order of the requests.
  const call = (command: string, args: object): Promise<unknown> =>
    new Promise((ok, fail) => {
      waiting.push((answer) =>
        answer.error !== undefined ? fail(new Error(answer.error)) : ok(answer.ok),
      );
      child.stdin.write(`${JSON.stringify({ command, args })}\n`);
    });

  return {
    select: (sql, params) => call("database_select", { sql, params }) as Promise<SqlRow[]>,
    execute: (sql, params) => call("database_execute", { sql, params }) as Promise<ExecuteResult>,
    executeBatch: (statements: DatabaseStatement[]) =>
      call("database_execute_batch", { statements }) as Promise<BatchResult>,
    revision: () => call("database_revision", {}) as Promise<number>,
    rebuildFullText: (now, withBody) =>
      call("database_rebuild_full_text", { now, withBody }) as Promise<FullTextRebuildResult>,
    command: <T>(name: string, args: object) => call(name, args) as Promise<T>,
    close: () => {
      // An ended input lets the harness remove its own temporary home; a kill would leave it.
      child.once("exit", () => rmSync(home, { recursive: true, force: true }));
      child.stdin.end();
      setTimeout(() => child.kill(), 5_000).unref();
    },
  };
}
