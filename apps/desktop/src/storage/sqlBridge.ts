// The SQL transport of the storage layer: the calls that reach the native database workers.
// Tests put an in-process engine or the native harness behind the same interface.
import type { JsonCommandName } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

/** One statement of a batch: SQL with numbered placeholders `$1`, `$2` and their values. */
export interface DatabaseStatement {
  sql: string;
  params: unknown[];
}

export type SqlRow = Record<string, unknown>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
  revision: number;
}

export interface BatchResult {
  rowsAffected: number;
  revision: number;
}

/** What the core's full-text rebuild wrote, and the clips it left for the pages to write. */
export interface FullTextRebuildResult {
  rows: number;
  leftToPages: string[];
}

/** The four SQL commands. Failures reject with an `Error` whose message is the engine's text. */
export interface SqlBridge {
  select(sql: string, params: unknown[]): Promise<SqlRow[]>;
  execute(sql: string, params: unknown[]): Promise<ExecuteResult>;
  executeBatch(statements: DatabaseStatement[]): Promise<BatchResult>;
  revision(): Promise<number>;
  /**
   * Every full-text row written again by the core, clips expiring by `now` left out; bodies stay
   * empty unless `withBody`. Transports without a core leave it out and the pages do the work.
   */
  rebuildFullText?(now: string, withBody: boolean): Promise<FullTextRebuildResult>;
}

/** The core's error text travels as the rejection itself; keep it as the message. */
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : String(reason));
}

async function call<T>(command: JsonCommandName, args: Record<string, unknown>): Promise<T> {
  try {
    return await invokeNative<T>(command, args, NO_PREVIEW, { announce: false });
  } catch (reason) {
    throw asError(reason);
  }
}

/** The native SQL commands, called straight through the bridge so busy texts arrive unchanged. */
export function nativeSqlBridge(): SqlBridge {
  return {
    select: (sql, params) => call<SqlRow[]>("database_select", { sql, params }),
    execute: (sql, params) => call<ExecuteResult>("database_execute", { sql, params }),
    executeBatch: (statements) => call<BatchResult>("database_execute_batch", { statements }),
    revision: () => call<number>("database_revision", {}),
    rebuildFullText: (now, withBody) =>
      call<FullTextRebuildResult>("database_rebuild_full_text", { now, withBody }),
  };
}
