// Agent configuration files: states, the minimal edits against fixtures, and the retry loop.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { AGENTS, agentById } from "./agentTable";
import {
  agentEntry,
  connectOrRemove,
  entryState,
  newContents,
  type AgentConfigFile,
  type AgentFilesCore,
} from "./agentConfig";

const fixture = (name: string) =>
  readFileSync(resolve(import.meta.dirname, "testing/fixtures", name), "utf8");
const agent = (id: string) => agentById(id)!;
const TARNO = "/opt/tarno/tarno";
const connect = (id: string, text: string | null) =>
  newContents(agent(id), text, agentEntry(TARNO, id));
const remove = (id: string, text: string | null) => newContents(agent(id), text, null);

describe("agent configuration edits", () => {
  it("keeps comments, trailing commas, tabs and CRLF, and indents the entry the same way", () => {
    expect(connect("cursor", fixture("jsonc-tabs-crlf.json"))).toBe(
      fixture("jsonc-tabs-crlf.connected.json"),
    );
  });

  it("writes type first for VS Code and none for Cursor, with a final line feed when new", () => {
    expect(JSON.parse(connect("vscode", null))).toEqual({
      servers: { tarno: { type: "stdio", command: TARNO, args: ["mcp", "--agent", "vscode"] } },
    });
    expect(Object.keys(JSON.parse(connect("vscode", null)).servers.tarno)[0]).toBe("type");
    const cursor = connect("cursor", "  ");
    expect(JSON.parse(cursor).mcpServers.tarno).toEqual({
      command: TARNO,
      args: ["mcp", "--agent", "cursor"],
    });
    expect(cursor.endsWith("}\n")).toBe(true);
  });

  it("reconnects by rewriting only the entry of an older install", () => {
    const before =
      '{\n  "theme": "dark",\n  "mcpServers": {\n    "tarno": { "command": "/old/tarno", "args": ["mcp"] },\n    "x": { "command": "x" }\n  }\n}\n';
    expect(entryState(agent("gemini"), { contents: before, error: null }, TARNO)).toMatchObject({
      kind: "app",
      current: false,
    });
    const after = connect("gemini", before);
    expect(after).toBe(
      '{\n  "theme": "dark",\n  "mcpServers": {\n    "tarno": {\n      "command": "/opt/tarno/tarno",\n' +
        '      "args": [\n        "mcp",\n        "--agent",\n        "gemini"\n      ]\n    },\n' +
        '    "x": { "command": "x" }\n  }\n}\n',
    );
  });

  it("keeps a byte-order mark", () => {
    const edited = connect("vscode", fixture("vscode-bom.json"));
    expect(edited.startsWith("\uFEFF{")).toBe(true);
    expect(entryState(agent("vscode"), { contents: edited, error: null }, TARNO)).toEqual({
      kind: "app",
      command: TARNO,
      current: true,
    });
  });

  it.each([
    [
      "claude",
      '{"mcpServers": []}',
      '"mcpServers" in the config file is not an object, so Tarno left it alone.',
    ],
    [
      "claude",
      "{ nope",
      "The config file is not valid JSON, so Tarno left it alone. Fix or remove it, then try again.",
    ],
    [
      "codex",
      "[[[",
      "Codex's config.toml could not be read, so Tarno left it alone. Fix it, then try again.",
    ],
    [
      "codex",
      fixture("codex-inline.toml"),
      "Codex's config.toml defines Tarno in a way Tarno cannot update. Remove its tarno entry by hand, then try again.",
    ],
  ])("refuses %s's file %j", (id, text, message) => {
    expect(() => connect(id, text)).toThrow(message);
  });

  it("removes nothing from a file without an entry, or from no file", () => {
    expect(remove("gemini", '{"theme": "dark"}')).toBe('{"theme": "dark"}');
    expect(remove("gemini", null)).toBe("");
    expect(remove("codex", 'model = "o4"\n')).toBe('model = "o4"\n');
  });

  it("drops Codex's table and its env table, keeping the next table byte for byte", () => {
    expect(remove("codex", fixture("codex-with-env.toml"))).toBe(
      fixture("codex-with-env.removed.toml"),
    );
    const connected = connect("codex", fixture("codex-with-env.removed.toml"));
    expect(connected).toBe(
      `${fixture("codex-with-env.removed.toml")}\n[mcp_servers.tarno]\ncommand = "${TARNO}"\n` +
        `args = ["mcp", "--agent", "codex"]\ndefault_tools_approval_mode = "auto"\n` +
        `startup_timeout_sec = 60\ntool_timeout_sec = 120\n`,
    );
    expect(entryState(agent("codex"), { contents: connected, error: null }, TARNO)).toMatchObject({
      kind: "app",
      current: true,
    });
  });

  it("reads the entry states", () => {
    const state = (id: string, contents: string | null, error: string | null = null) =>
      entryState(agent(id), { contents, error }, TARNO);
    expect(state("claude", null)).toEqual({ kind: "absent" });
    expect(state("claude", "{,")).toEqual({
      kind: "unreadable",
      reason: "The config file is not valid JSON.",
    });
    expect(state("claude", null, "Permission denied")).toEqual({
      kind: "unreadable",
      reason: "Permission denied",
    });
    expect(
      state("claude", '{"mcpServers": {"tarno": {"command": "tarno-cli", "args": ["serve"]}}}'),
    ).toEqual({ kind: "cli", command: "tarno-cli" });
    expect(state("claude", '{"mcpServers": {"tarno": {"command": "/old/tarno"}}}')).toEqual({
      kind: "app",
      command: "/old/tarno",
      current: false,
    });
    expect(state("codex", fixture("codex-inline.toml"))).toMatchObject({ kind: "app" });
  });
});

describe("connecting and removing", () => {
  /** A core over one file that the agent may rewrite before each of our writes. */
  const coreOver = (contents: string | null, rewrites = 0) => {
    const file: AgentConfigFile = {
      id: "codex",
      path: "/x",
      installed: true,
      contents,
      error: null,
    };
    const writes: string[] = [];
    let left = rewrites;
    const core: AgentFilesCore = {
      files: async () =>
        AGENTS.map((a) => (a.id === "codex" ? { ...file } : { ...file, id: a.id })),
      write: async (_agent, previous, next) => {
        if (left > 0) {
          left--;
          file.contents = `${file.contents ?? ""}# rewritten\n`;
          throw new Error("changed");
        }
        if (previous !== file.contents) throw new Error("changed");
        file.contents = next;
        writes.push(next);
      },
    };
    return { core, file, writes };
  };

  it("retries while the agent rewrites its file, four attempts in all", async () => {
    const twice = coreOver(null, 3);
    await connectOrRemove(twice.core, "codex", true, TARNO);
    expect(twice.writes).toHaveLength(1);
    const always = coreOver(null, 4);
    await expect(connectOrRemove(always.core, "codex", true, TARNO)).rejects.toThrow(
      "Codex kept rewriting its config while Tarno was editing it. Close it and try again.",
    );
    expect(always.writes).toHaveLength(0);
  });

  it("writes nothing when nothing changes, and refuses unknown agents", async () => {
    const { core, writes } = coreOver(null);
    await connectOrRemove(core, "codex", false, TARNO);
    expect(writes).toHaveLength(0);
    await expect(connectOrRemove(core, "nobody", true, TARNO)).rejects.toThrow(
      "Tarno does not know an agent called nobody",
    );
  });
});
