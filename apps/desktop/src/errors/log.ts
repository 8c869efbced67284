// The pages' logger: a 750-entry page log, the console, and forwarding to the core's two rings
// (error entries as support lines, capture and sync traces as diagnostic lines).
import { bridgeInvoker, isDesktopHost, type JsonCommandName } from "../bridge";
import { errorCategoryOf, type ErrorCategory } from "./categories";
import { redactIdentifiers, redactSecrets } from "./redact";

export type LogLevel = "debug" | "info" | "warn" | "error";
export type LogFields = Record<string, unknown>;

export interface LogEntry {
  at: string;
  level: LogLevel;
  event: string;
  category?: ErrorCategory;
  fields: LogFields;
}

export type LogSink = (entry: LogEntry) => void;
export type Logger = (
  level: LogLevel,
  event: string,
  fields?: LogFields,
  error?: unknown,
) => LogEntry;

export const PAGE_LOG_LIMIT = 750;

/** Builds entries (category from the error, secrets redacted) and hands each to `sink`. */
export function makeLogger(
  sink: LogSink,
  clock: () => string = () => new Date().toISOString(),
): Logger {
  return (level, event, fields = {}, error) => {
    const category = error === undefined || error === null ? undefined : errorCategoryOf(error);
    const given = category ? { ...fields, errorCategory: category } : fields;
    const entry: LogEntry = {
      at: clock(),
      level,
      event,
      ...(category ? { category } : {}),
      fields: redactSecrets(given) as LogFields,
    };
    sink(entry);
    return entry;
  };
}

const pageLog: LogEntry[] = [];

export function pageLogEntries(): LogEntry[] {
  return pageLog.map((entry) => ({ ...entry, fields: { ...entry.fields } }));
}

// Values JSON has no form for (big integers) are written as text instead of failing the line.
function plainJson(_key: string, value: unknown): unknown {
  return typeof value === "bigint" ? value.toString() : value;
}

/** One support line: "[tarno:ts <ms>] <event> fields=<json>", identifiers redacted as well. */
export function formatSupportLine(entry: LogEntry): string {
  const parsed = Date.parse(entry.at);
  const ms = Number.isFinite(parsed) ? Math.trunc(parsed) : 0;
  const fields = {
    at: entry.at,
    level: entry.level,
    ...(entry.category !== undefined ? { category: entry.category } : {}),
    ...(redactIdentifiers(entry.fields) as LogFields),
  };
  return `[tarno:ts ${ms}] ${entry.event.replace(/[\r\n]/g, "_")} fields=${JSON.stringify(fields, plainJson)}`;
}

type Forward = "none" | "support" | "trace";

// Straight to the bridge: `invokeNative` logs through this module, and a failed forward is
// never a notice.
function forward(command: JsonCommandName, args: object): void {
  if (!isDesktopHost()) return;
  try {
    bridgeInvoker()?.(command, args).catch(() => {});
  } catch {
    // Logging never fails its caller.
  }
}

function writeToConsole(entry: LogEntry): void {
  const method =
    entry.level === "error"
      ? "error"
      : entry.level === "warn"
        ? "warn"
        : entry.level === "info"
          ? "info"
          : "debug";
  try {
    console[method](`[tarno] ${entry.event}`, { at: entry.at, ...entry.fields });
  } catch {
    // A console that throws must not break the caller.
  }
}

function sinkFor(kind: Forward): LogSink {
  return (entry) => {
    pageLog.push(entry);
    if (pageLog.length > PAGE_LOG_LIMIT) pageLog.splice(0, pageLog.length - PAGE_LOG_LIMIT);
    writeToConsole(entry);
    if (kind === "support") {
      forward("record_support_line", { line: formatSupportLine(entry) });
    } else if (kind === "trace") {
      forward("log_capture_debug", {
        event: entry.event,
        fields: { at: entry.at, level: entry.level, ...entry.fields },
      });
    }
  };
}

const localLogger = makeLogger(sinkFor("none"));
const supportLogger = makeLogger(sinkFor("support"));
const traceLogger = makeLogger(sinkFor("trace"));

export function logDebug(event: string, fields: LogFields = {}): void {
  localLogger("debug", event, fields);
}

export function logInfo(event: string, fields: LogFields = {}): void {
  localLogger("info", event, fields);
}

export function logWarn(event: string, fields: LogFields = {}, error?: unknown): void {
  localLogger("warn", event, fields, error);
}

/** Also sent to the core's support-line ring. */
export function logError(event: string, fields: LogFields = {}, error?: unknown): void {
  supportLogger("error", event, fields, error);
}

function trace(event: string, fields: LogFields, error: unknown): void {
  traceLogger(error === undefined || error === null ? "debug" : "warn", event, fields, error);
}

/** The capture pipeline's trace, also written to the core's diagnostic log. */
export function traceCapture(event: string, fields: LogFields = {}, error?: unknown): void {
  trace(event, fields, error);
}

/** The sync engine's trace, also written to the core's diagnostic log. */
export function traceSync(event: string, fields: LogFields = {}, error?: unknown): void {
  trace(event, fields, error);
}

/** The settings record's changes between windows, also written to the core's diagnostic log. */
export function traceSettings(event: string, fields: LogFields = {}): void {
  trace(event, fields, undefined);
}

/** The language-model panels' trace, also written to the core's diagnostic log. */
export function traceTransform(event: string, fields: LogFields = {}, error?: unknown): void {
  trace(event, fields, error);
}
