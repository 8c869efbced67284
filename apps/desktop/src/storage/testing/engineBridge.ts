// An in-process SQLite engine behind the SQL transport, for tests: it binds, answers and fails
// the way the native database commands do, so the storage's real SQL runs against real tables.
// The engine is SQLite compiled to WebAssembly (FTS5 and the JSON functions built in), so a fresh
// clone runs these tests without compiling a native module.
import sqlite3InitModule from "@sqlite.org/sqlite-wasm";
import type {
  BatchResult,
  DatabaseStatement,
  ExecuteResult,
  SqlBridge,
  SqlRow,
} from "../sqlBridge";
import { SCHEMA_STATEMENTS } from "./schema";

type Sqlite3 = Awaited<ReturnType<typeof sqlite3InitModule>>;
type Database = InstanceType<Sqlite3["oo1"]["DB"]>;
type Statement = ReturnType<Database["prepare"]>;

const EXECUTE_RETURNED_ROWS = "Execute returned results - did you mean to call query?";
const INT64_LIMIT = 2 ** 63;

let engine: Promise<Sqlite3> | undefined;
/** One module per test file: instantiating the WebAssembly costs tens of milliseconds. */
function loadEngine(): Promise<Sqlite3> {
  engine ??= sqlite3InitModule({ print: () => {}, printErr: () => {} });
  return engine;
}

function sortedJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(",")}]`;
  if (typeof value === "object" && value !== null) {
    const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) =>
      a < b ? -1 : a > b ? 1 : 0,
    );
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${sortedJson(v)}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

function isByteArray(value: unknown): value is number[] {
  return (
    Array.isArray(value) &&
    value.every((v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 255)
  );
}

function jsonValue(value: unknown): unknown {
  if (value instanceof Uint8Array) return [...value];
  // The pages read replies with JSON.parse, which turns a wide integer into the nearest number.
  if (typeof value === "bigint") return Number(value);
  if (typeof value === "number" && !Number.isFinite(value)) return null;
  return value;
}

export interface EngineBridge extends SqlBridge {
  close(): void;
}

/** A fresh in-memory database with the library's schema. */
export async function engineBridge(): Promise<EngineBridge> {
  const sqlite3 = await loadEngine();
  const { capi } = sqlite3;
  const db = new sqlite3.oo1.DB(":memory:");
  const handle = db.pointer!;

  /** The engine's own sentence, without the wrapper's code prefix, as the native commands answer. */
  const engineError = (error: unknown): Error =>
    error instanceof sqlite3.SQLite3Error
      ? new Error(capi.sqlite3_errmsg(handle))
      : (error as Error);

  for (const statement of SCHEMA_STATEMENTS) {
    try {
      db.exec(statement.sql);
    } catch (error) {
      if (!statement.optional) throw engineError(error);
    }
  }
  let revision = 0;

  // The engine has it; its type declarations lack it.
  const parameterName = (
    capi as unknown as {
      sqlite3_bind_parameter_name: (
        s: NonNullable<Statement["pointer"]>,
        i: number,
      ) => string | null;
    }
  ).sqlite3_bind_parameter_name;
  const bind = (statement: Statement, params: readonly unknown[]) => {
    const needed = statement.parameterCount;
    if (params.length !== needed) {
      const got = params.length < needed ? params.length : needed + 1;
      throw new Error(`Wrong number of parameters passed to query. Got ${got}, needed ${needed}`);
    }
    const pointer = statement.pointer!;
    // As the core does: "$2" takes the second value wherever it first appears.
    const slots = Array.from({ length: needed }, (_, i) => {
      const name = parameterName(pointer, i + 1);
      const number = name && /^[$?:@]\d+$/.test(name) ? Number(name.slice(1)) : i + 1;
      if (number < 1 || number > params.length) {
        throw new Error(
          `Wrong number of parameters passed to query. Got ${params.length}, needed ${Math.max(number, needed)}`,
        );
      }
      return number;
    });
    slots.forEach((number, i) => {
      const index = i + 1;
      const value = params[number - 1];
      if (value === null || value === undefined) statement.bind(index, null);
      else if (typeof value === "boolean") capi.sqlite3_bind_int(pointer, index, value ? 1 : 0);
      else if (typeof value === "number") {
        // A whole number travels as a JSON integer and binds as INTEGER within 64 bits.
        if (Number.isInteger(value) && Math.abs(value) < INT64_LIMIT)
          capi.sqlite3_bind_int64(pointer, index, BigInt(value));
        else capi.sqlite3_bind_double(pointer, index, value);
      } else if (typeof value === "string") statement.bind(index, value);
      else if (isByteArray(value)) statement.bindAsBlob(index, new Uint8Array(value));
      else statement.bind(index, sortedJson(value));
    });
  };

  /** Compiles the first statement of `sql`, runs `body` and always finalizes. */
  const withStatement = <T>(sql: string, body: (statement: Statement) => T): T => {
    let statement: Statement | undefined;
    try {
      statement = db.prepare(sql);
      return body(statement);
    } catch (error) {
      throw engineError(error);
    } finally {
      statement?.finalize();
    }
  };

  const run = (sql: string, params: readonly unknown[]): number =>
    withStatement(sql, (statement) => {
      bind(statement, params);
      if (statement.step()) throw new Error(EXECUTE_RETURNED_ROWS);
      return capi.sqlite3_changes(handle);
    });

  const isScript = (sql: string) =>
    sql.split(";").filter((piece) => piece.trim() !== "").length >= 2;

  const exec = (sql: string) => {
    try {
      db.exec(sql);
    } catch (error) {
      throw engineError(error);
    }
  };

  return {
    close: () => db.close(),
    async select(sql, params): Promise<SqlRow[]> {
      // The reader's connection is query-only: a write fails there with the engine's own text.
      exec("PRAGMA query_only = 1");
      try {
        return withStatement(sql, (statement) => {
          bind(statement, params);
          const columns = statement.getColumnNames();
          const order = [...new Set(columns)].sort();
          const rows: SqlRow[] = [];
          while (statement.step()) {
            const byName = new Map<string, unknown>();
            columns.forEach((name, i) => byName.set(name, jsonValue(statement.get(i))));
            rows.push(Object.fromEntries(order.map((name) => [name, byName.get(name)])));
          }
          return rows;
        });
      } finally {
        exec("PRAGMA query_only = 0");
      }
    },
    async execute(sql, params): Promise<ExecuteResult> {
      let rowsAffected = 0;
      if (params.length === 0 && isScript(sql)) exec(sql);
      else rowsAffected = run(sql, params);
      revision += 1;
      const lastInsertId = Number(capi.sqlite3_last_insert_rowid(handle));
      return { rowsAffected, lastInsertId, revision };
    },
    async executeBatch(statements: DatabaseStatement[]): Promise<BatchResult> {
      exec("BEGIN DEFERRED");
      let rowsAffected = 0;
      try {
        for (const statement of statements) rowsAffected += run(statement.sql, statement.params);
        exec("COMMIT");
      } catch (error) {
        // A failed statement may already have ended the transaction; that rollback's failure is moot.
        try {
          db.exec("ROLLBACK");
        } catch {
          /* not inside a transaction any more */
        }
        throw error;
      }
      revision += 1;
      return { rowsAffected, revision };
    },
    async revision() {
      return revision;
    },
  };
}
