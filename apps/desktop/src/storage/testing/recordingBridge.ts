// A transport wrapper for tests: records every call and can fail or stall the next ones.
import type { DatabaseStatement, SqlBridge } from "../sqlBridge";

export type CallKind = "select" | "execute" | "executeBatch";

export interface RecordedSql {
  kind: CallKind;
  statements: DatabaseStatement[];
}

export interface RecordingBridge extends SqlBridge {
  calls: RecordedSql[];
  /** The next `times` calls of this kind fail with `message`. */
  failNext(kind: CallKind, message: string, times: number): void;
  /** Calls of this kind never answer from now on. */
  stall(kind: CallKind): void;
}

export function recordingBridge(inner: SqlBridge): RecordingBridge {
  const failures: { kind: CallKind; message: string; left: number }[] = [];
  const stalled = new Set<CallKind>();
  const calls: RecordedSql[] = [];
  const gate = async (kind: CallKind, statements: DatabaseStatement[]) => {
    calls.push({ kind, statements });
    if (stalled.has(kind)) await new Promise<never>(() => {});
    const failure = failures.find((f) => f.kind === kind && f.left > 0);
    if (failure) {
      failure.left -= 1;
      throw new Error(failure.message);
    }
  };
  return {
    calls,
    failNext: (kind, message, times) => failures.push({ kind, message, left: times }),
    stall: (kind) => stalled.add(kind),
    async select(sql, params) {
      await gate("select", [{ sql, params }]);
      return inner.select(sql, params);
    },
    async execute(sql, params) {
      await gate("execute", [{ sql, params }]);
      return inner.execute(sql, params);
    },
    async executeBatch(statements) {
      await gate("executeBatch", statements);
      return inner.executeBatch(statements);
    },
    revision: () => inner.revision(),
  };
}
