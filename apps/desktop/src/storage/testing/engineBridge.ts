// An in-process SQLite engine behind the SQL transport, for tests: it binds, answers and fails
// the way the native database commands do, so the storage's real SQL runs against real tables.
import Database from "better-sqlite3";
import type {
  BatchResult,
  DatabaseStatement,
  ExecuteResult,
  SqlBridge,
  SqlRow,
} from "../sqlBridge";
import { SCHEMA_STATEMENTS } from "./schema";

const EXECUTE_RETURNED_ROWS = "Execute returned results - did you mean to call query?";

/** Parameter names in the order the engine numbers them: first appearance wins. */
function parameterNames(sql: string): string[] {
  const names: string[] = [];
  let i = 0;
  while (i < sql.length) {
    const c = sql[i]!;
    if (c === "'" || c === '"' || c === "`") {
      const close = sql.indexOf(c, i + 1);
      i = close < 0 ? sql.length : close + 1;
    } else if (c === "-" && sql[i + 1] === "-") {
      const close = sql.indexOf("\n", i);
      i = close < 0 ? sql.length : close + 1;
    } else if (c === "/" && sql[i + 1] === "*") {
      const close = sql.indexOf("*/", i + 2);
      i = close < 0 ? sql.length : close + 2;
    } else if (c === "$" || c === ":" || c === "@") {
      const match = /^[A-Za-z0-9_]+/.exec(sql.slice(i + 1));
      if (match) {
        if (!names.includes(match[0])) names.push(match[0]);
        i += 1 + match[0].length;
      } else i++;
    } else i++;
  }
  return names;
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

function bindable(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "number" || typeof value === "string") return value;
  if (
    Array.isArray(value) &&
    value.every((v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 255)
  ) {
    return Buffer.from(value as number[]);
  }
  return sortedJson(value);
}

function bindings(sql: string, params: readonly unknown[]): Record<string, unknown> | undefined {
  const names = parameterNames(sql);
  if (names.length !== params.length) {
    const got = params.length < names.length ? params.length : names.length + 1;
    throw new Error(
      `Wrong number of parameters passed to query. Got ${got}, needed ${names.length}`,
    );
  }
  if (names.length === 0) return undefined;
  return Object.fromEntries(names.map((name, i) => [name, bindable(params[i])]));
}

function jsonValue(value: unknown): unknown {
  if (Buffer.isBuffer(value)) return [...value];
  if (typeof value === "number" && !Number.isFinite(value)) return null;
  return value;
}

export interface EngineBridge extends SqlBridge {
  readonly db: Database.Database;
  close(): void;
}

/** A fresh in-memory database with the library's schema. */
export function engineBridge(): EngineBridge {
  const db = new Database(":memory:");
  for (const statement of SCHEMA_STATEMENTS) {
    try {
      db.exec(statement.sql);
    } catch (error) {
      if (!statement.optional) throw error;
    }
  }
  let revision = 0;

  const run = (sql: string, params: readonly unknown[]) => {
    const statement = db.prepare(sql);
    const bound = bindings(sql, params);
    if (statement.reader) {
      if (bound) statement.get(bound);
      else statement.get();
      throw new Error(EXECUTE_RETURNED_ROWS);
    }
    return bound ? statement.run(bound) : statement.run();
  };

  const isScript = (sql: string) =>
    sql.split(";").filter((piece) => piece.trim() !== "").length >= 2;

  return {
    db,
    close: () => db.close(),
    async select(sql, params): Promise<SqlRow[]> {
      const statement = db.prepare(sql);
      if (!statement.reader) throw new Error("attempt to write a readonly database");
      const bound = bindings(sql, params);
      const columns = statement.columns().map((column) => column.name);
      const rows = (
        bound ? statement.raw(true).all(bound) : statement.raw(true).all()
      ) as unknown[][];
      const order = [...new Set(columns)].sort();
      return rows.map((values) => {
        const byName = new Map<string, unknown>();
        columns.forEach((name, i) => byName.set(name, jsonValue(values[i])));
        return Object.fromEntries(order.map((name) => [name, byName.get(name)]));
      });
    },
    async execute(sql, params): Promise<ExecuteResult> {
      let rowsAffected = 0;
      if (params.length === 0 && isScript(sql)) db.exec(sql);
      else rowsAffected = run(sql, params).changes;
      revision += 1;
      const lastInsertId = Number(
        (db.prepare("SELECT last_insert_rowid() AS id").get() as { id: number }).id,
      );
      return { rowsAffected, lastInsertId, revision };
    },
    async executeBatch(statements: DatabaseStatement[]): Promise<BatchResult> {
      db.exec("BEGIN DEFERRED");
      let rowsAffected = 0;
      try {
        for (const statement of statements) {
          rowsAffected += run(statement.sql, statement.params).changes;
        }
        db.exec("COMMIT");
      } catch (error) {
        if (db.inTransaction) db.exec("ROLLBACK");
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
