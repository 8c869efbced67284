// What an agent's configuration file says about Tarno, and the minimal, formatting-preserving
// edit that adds or removes Tarno's entry (JSON with comments, or Codex's TOML). The core finds,
// reads and writes the files; the connect and remove loop retries while the agent rewrites its
// own file.
import {
  applyEdits,
  findNodeAtLocation,
  format,
  modify,
  parse as parseJsonc,
  parseTree,
  type FormattingOptions,
  type ParseError,
} from "jsonc-parser";
import { parse as parseToml } from "smol-toml";
import { agentById, type AgentDescriptor } from "./agentTable";

export type AgentEntryState =
  | { kind: "absent" }
  | { kind: "unreadable"; reason: string }
  | { kind: "cli"; command: string }
  | { kind: "app"; command: string; current: boolean };

/** One agent's file as `mcp_agent_files` answers it. */
export interface AgentConfigFile {
  id: string;
  path: string;
  installed: boolean;
  contents: string | null;
  error: string | null;
}

export interface AgentLaunchCommand {
  command: string;
  warning: string | null;
}

export interface AgentEntry {
  command: string;
  args: readonly string[];
}

export class AgentConfigRefusal extends Error {}

const BOM = "\uFEFF";
const NOT_JSON = "The config file is not valid JSON.";
const NOT_JSON_EDIT =
  "The config file is not valid JSON, so Tarno left it alone. Fix or remove it, then try again.";
const TOML_UNREADABLE = "Codex's config.toml could not be read.";
const TOML_UNREADABLE_EDIT =
  "Codex's config.toml could not be read, so Tarno left it alone. Fix it, then try again.";
const TOML_AMBIGUOUS =
  "Codex's config.toml defines Tarno in a way Tarno cannot update. Remove its tarno entry by hand, then try again.";
const WRITE_FAILED = "Tarno could not write the agent's config.";
export const ATTEMPTS = 4;

/** The entry for `agentId`, or the hand-made one without an agent. */
export function agentEntry(command: string, agentId?: string): AgentEntry {
  return { command, args: agentId ? ["mcp", "--agent", agentId] : ["mcp"] };
}

function parseJsonText(text: string): { ok: true; value: unknown } | { ok: false } {
  const errors: ParseError[] = [];
  const value: unknown = parseJsonc(text, errors, {
    allowTrailingComma: true,
    disallowComments: false,
  });
  return errors.length > 0 ? { ok: false } : { ok: true, value };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const stripBom = (text: string) => (text.startsWith(BOM) ? text.slice(1) : text);

/** Drive-letter paths compare as Windows compares them; anything else exactly. */
function sameCommand(a: string, b: string): boolean {
  const drive = /^[A-Za-z]:[\\/]/;
  if (drive.test(a) && drive.test(b)) {
    const norm = (p: string) => p.replaceAll("/", "\\").toLowerCase();
    return norm(a) === norm(b);
  }
  return a === b;
}

function classify(entry: unknown, launch: string): AgentEntryState {
  if (!isObject(entry)) return { kind: "absent" };
  const args = Array.isArray(entry.args) ? entry.args.map((a) => String(a)) : [];
  const command = typeof entry.command === "string" ? entry.command : "";
  if (args.includes("serve")) return { kind: "cli", command };
  return { kind: "app", command, current: sameCommand(command, launch) };
}

/** What the file says about Tarno. */
export function entryState(
  agent: AgentDescriptor,
  file: Pick<AgentConfigFile, "contents" | "error">,
  launch: string,
): AgentEntryState {
  if (file.error) return { kind: "unreadable", reason: file.error };
  const text = stripBom(file.contents ?? "");
  if (text.trim() === "") return { kind: "absent" };
  if (agent.format === "toml") {
    let data: Record<string, unknown>;
    try {
      data = parseToml(text) as Record<string, unknown>;
    } catch {
      return { kind: "unreadable", reason: TOML_UNREADABLE };
    }
    const servers = data.mcp_servers;
    return classify(isObject(servers) ? servers.tarno : undefined, launch);
  }
  const parsed = parseJsonText(text);
  if (!parsed.ok || !isObject(parsed.value)) return { kind: "unreadable", reason: NOT_JSON };
  const container = parsed.value[agent.container];
  return classify(isObject(container) ? container.tarno : undefined, launch);
}

// ---- JSON ------------------------------------------------------------------------------------------

/** The file's own style: its line ending and the indentation of its first indented line. */
export function jsonStyle(text: string): FormattingOptions {
  const eol = text.includes("\r\n") ? "\r\n" : "\n";
  const line = /^([ \t]+)\S/m.exec(text);
  if (line && line[1]!.startsWith("\t")) return { insertSpaces: false, tabSize: 1, eol };
  const spaces = line ? Math.min(line[1]!.length, 8) : 2;
  return { insertSpaces: true, tabSize: spaces, eol };
}

function editJson(agent: AgentDescriptor, current: string, entry: AgentEntry | null): string {
  const blank = current.trim() === "";
  const text = blank ? "{}" : current;
  const parsed = parseJsonText(text);
  if (!parsed.ok || !isObject(parsed.value)) throw new AgentConfigRefusal(NOT_JSON_EDIT);
  const container = parsed.value[agent.container];
  if (container !== undefined && !isObject(container)) {
    throw new AgentConfigRefusal(
      `"${agent.container}" in the config file is not an object, so Tarno left it alone.`,
    );
  }
  if (!entry && (container === undefined || !("tarno" in container))) return current;
  const style = jsonStyle(text);
  const path = [agent.container, "tarno"];
  const value = entry
    ? agent.typed
      ? { type: "stdio", command: entry.command, args: [...entry.args] }
      : { command: entry.command, args: [...entry.args] }
    : undefined;
  let result = applyEdits(text, modify(text, path, value, { formattingOptions: style }));
  if (entry) {
    const property = findNodeAtLocation(parseTree(result)!, path)?.parent;
    if (property) {
      let start = property.offset;
      while (start > 0 && /\s/.test(result[start - 1]!)) start--;
      start = Math.max(0, start - 1);
      const end = property.offset + property.length;
      result = applyEdits(result, format(result, { offset: start, length: end - start }, style));
    }
  }
  return blank ? `${result}\n` : result;
}

// ---- TOML ------------------------------------------------------------------------------------------

interface Line {
  text: string;
  end: string;
}

function splitLines(text: string): Line[] {
  const lines: Line[] = [];
  const pattern = /([^\r\n]*)(\r\n|\n|\r|$)/g;
  let match: RegExpExecArray | null;
  while ((match = pattern.exec(text)) !== null) {
    if (match[0] === "" && match.index >= text.length) break;
    lines.push({ text: match[1]!, end: match[2]! });
  }
  return lines;
}

function tarnoTable(text: string): unknown {
  const data = parseToml(text) as Record<string, unknown>;
  const servers = data.mcp_servers;
  return isObject(servers) ? servers.tarno : undefined;
}

function editToml(current: string, entry: AgentEntry | null): string {
  if (current.trim() !== "") {
    try {
      parseToml(current);
    } catch {
      throw new AgentConfigRefusal(TOML_UNREADABLE_EDIT);
    }
  }
  const lines = splitLines(current);
  const fallback = /\r\n|\n|\r/.exec(current)?.[0] ?? "\n";
  const blank = (line: Line | undefined) => line !== undefined && line.text.trim() === "";
  const block = entry
    ? [
        "[mcp_servers.tarno]",
        `command = ${JSON.stringify(entry.command)}`,
        `args = [${entry.args.map((a) => JSON.stringify(a)).join(", ")}]`,
        `default_tools_approval_mode = "auto"`,
        `startup_timeout_sec = 60`,
        `tool_timeout_sec = 120`,
      ].map((text) => ({ text, end: "" }))
    : [];
  const start = lines.findIndex((line) => line.text.trim() === "[mcp_servers.tarno]");
  let out: Line[];
  if (start >= 0) {
    let stop = lines.length;
    for (let i = start + 1; i < lines.length; i++) {
      const t = lines[i]!.text.trim();
      if (t.startsWith("[") && !t.startsWith("[mcp_servers.tarno.")) {
        stop = i;
        break;
      }
    }
    while (stop > start + 1 && blank(lines[stop - 1])) stop--;
    const before = lines.slice(0, start);
    let after = lines.slice(stop);
    if (!entry && blank(before[before.length - 1]) && blank(after[0])) after = after.slice(1);
    out = [...before, ...block, ...after];
  } else {
    if (!entry) return current;
    let last = lines.length;
    while (last > 0 && blank(lines[last - 1])) last--;
    const kept = lines.slice(0, last);
    out = kept.length > 0 ? [...kept, { text: "", end: "" }, ...block] : block;
  }
  while (out.length > 0 && blank(out[out.length - 1])) out.pop();
  const result = out.map((line) => line.text + (line.end || fallback)).join("");
  let table: unknown;
  try {
    table = tarnoTable(result);
  } catch {
    throw new AgentConfigRefusal(TOML_AMBIGUOUS);
  }
  if (entry ? !isObject(table) || table.command !== entry.command : table !== undefined) {
    throw new AgentConfigRefusal(TOML_AMBIGUOUS);
  }
  return result;
}

/** The new text with Tarno's entry set (`entry`) or removed (null); a refusal says why not. */
export function newContents(
  agent: AgentDescriptor,
  current: string | null,
  entry: AgentEntry | null,
): string {
  const text = current ?? "";
  const bom = text.startsWith(BOM);
  const body = bom ? text.slice(1) : text;
  const edited = agent.format === "toml" ? editToml(body, entry) : editJson(agent, body, entry);
  return bom ? BOM + edited : edited;
}

// ---- connect and remove ------------------------------------------------------------------------------

export interface AgentFilesCore {
  files(): Promise<readonly AgentConfigFile[]>;
  write(agent: string, previous: string | null, contents: string): Promise<unknown>;
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : WRITE_FAILED;

/** Adds (`connect`) or removes Tarno's entry, retrying while the agent rewrites its file. */
export async function connectOrRemove(
  core: AgentFilesCore,
  agentId: string,
  connect: boolean,
  launch: string,
): Promise<void> {
  const agent = agentById(agentId);
  if (!agent) throw new Error(`Tarno does not know an agent called ${agentId}`);
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    const file = (await core.files()).find((f) => f.id === agentId);
    if (!file) throw new Error(`Tarno does not know an agent called ${agentId}`);
    if (file.error) throw new Error(file.error);
    const current = file.contents;
    const next = newContents(agent, current, connect ? agentEntry(launch, agentId) : null);
    if (next === (current ?? "")) return;
    try {
      await core.write(agentId, current, next);
      return;
    } catch (error) {
      const message = messageOf(error);
      if (message !== "changed") throw new Error(message);
    }
  }
  throw new Error(
    `${agent.name} kept rewriting its config while Tarno was editing it. Close it and try again.`,
  );
}
