// The agent host and its tool set, driven by the MCP SDK's own client over a clip store on the
// in-memory storage.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import type { Transport } from "@modelcontextprotocol/sdk/shared/transport.js";
import type { JSONRPCMessage } from "@modelcontextprotocol/sdk/types.js";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import type { Clip } from "@tarno/core/clip";
import { makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "../store/clipRepo";
import { memoryLibraryWorld, type LibraryWorld } from "../store/testing/libraryWorlds";
import { closeSuiteWorld, openSuiteWorld, suiteRepoOptions } from "../store/testing/suiteWorld";
import { getMcpActivity, McpHost, repoToolHost, startServingReporter, TURNED_OFF } from "./mcpHost";
import { createMcpSession, MCP_INSTRUCTIONS, MCP_TOOL_NAMES, type McpToolHost } from "./mcpTools";

const id = (n: number) => `0190c000-0000-7000-8000-${String(n).padStart(12, "0")}`;
const READ_TOOLS = MCP_TOOL_NAMES.slice(0, 5);

/** A client transport that hands each message to the host as the core would. */
class HostTransport implements Transport {
  onmessage?: (message: JSONRPCMessage) => void;
  onclose?: () => void;
  onerror?: (error: Error) => void;
  constructor(
    private readonly host: McpHost,
    private readonly session: string,
    private readonly agent = "claude",
  ) {}
  async start() {}
  async close() {
    this.host.close(this.session);
    this.onclose?.();
  }
  async send(message: JSONRPCMessage) {
    const reply = await this.host.handle({ session: this.session, agent: this.agent, message });
    if (reply) this.onmessage?.(reply as JSONRPCMessage);
  }
}

describe("the MCP tool set", { timeout: 30_000 }, () => {
  let group: GroupKey;
  let world: LibraryWorld;
  let repo: ClipRepo;
  let toolHost: McpToolHost;
  let host: McpHost;
  const repos: ClipRepo[] = [];

  const seed = async (...clips: Clip[]) => {
    await world.storage.upsertClips(clips);
    await repo.refresh();
  };
  const clip = (n: number, fields: Partial<Clip> & { text?: string } = {}) =>
    makeClip(group, id(n), { createdAt: "2026-05-01T09:00:00.000Z", ...fields });
  const connect = async (session = "s1", agent = "claude") => {
    const client = new Client({ name: "test", version: "1" });
    await client.connect(new HostTransport(host, session, agent));
    return client;
  };
  const call = async (client: Client, name: string, args: Record<string, unknown> = {}) => {
    const result = (await client.callTool({ name, arguments: args })) as {
      isError?: boolean;
      content: { text: string }[];
    };
    const text = result.content[0]!.text;
    return result.isError ? { error: text } : (JSON.parse(text) as Record<string, unknown>);
  };
  const listed = async (client: Client) => (await client.listTools()).tools.map((t) => t.name);
  const setting = (key: string, value: boolean) => repo.updateSetting(key as never, value as never);

  beforeEach(async () => {
    group = generateGroupKey();
    world = await openSuiteWorld(memoryLibraryWorld, group, () => new Date());
    repo = new ClipRepo(suiteRepoOptions(world, group, () => new Date()));
    repos.push(repo);
    await repo.start();
    await setting("mcpEnabled", true);
    toolHost = repoToolHost(repo);
    host = new McpHost({
      whenStarted: () => repo.whenStarted(),
      enabled: () => repo.settings.mcpEnabled === true,
      createSession: (agent, record) => createMcpSession(agent, record, toolHost),
    });
  });

  afterEach(() => closeSuiteWorld(repos, world));

  it("introduces itself and lists the thirteen tools in order with their hints", async () => {
    const client = await connect();
    expect(client.getServerVersion()).toMatchObject({ name: "tarno", title: "Tarno" });
    expect(client.getInstructions()).toBe(MCP_INSTRUCTIONS);
    const tools = (await client.listTools()).tools;
    expect(tools.map((t) => t.name)).toEqual([...MCP_TOOL_NAMES]);
    const byName = new Map(tools.map((t) => [t.name, t]));
    expect(byName.get("search_clips")!.annotations).toEqual({
      title: "Search clips",
      readOnlyHint: true,
      openWorldHint: false,
    });
    expect(byName.get("delete_clip")!.annotations).toMatchObject({
      destructiveHint: true,
      idempotentHint: true,
    });
    expect(byName.get("get_recent_clips")!.inputSchema.properties).toMatchObject({
      limit: { type: "integer", minimum: 1, maximum: 100 },
    });
  });

  it("applies the gates at every message, without reconnecting", async () => {
    const client = await connect();
    await setting("mcpAllowWrite", false);
    expect(await listed(client)).not.toContain("create_clip");
    await setting("mcpAllowContent", false);
    expect(await listed(client)).toEqual([...READ_TOOLS]);
    await setting("mcpAllowWrite", true);
    await setting("mcpAllowContent", true);
    expect(await listed(client)).toEqual([...MCP_TOOL_NAMES]);
  });

  it("refuses with -32001 while agent access is off", async () => {
    await setting("mcpEnabled", false);
    const message = { jsonrpc: "2.0", id: 7, method: "tools/list" };
    expect(await host.handle({ session: "x", agent: "claude", message })).toEqual({
      jsonrpc: "2.0",
      id: 7,
      error: { code: -32001, message: TURNED_OFF },
    });
    const notification = { jsonrpc: "2.0", method: "notifications/initialized" };
    expect(await host.handle({ session: "x", message: notification })).toBeNull();
  });

  it("answers -32603 when the page fails, and nothing for a notification", async () => {
    host = new McpHost({
      whenStarted: async () => undefined,
      enabled: () => true,
      createSession: async () => {
        throw new Error("broken");
      },
    });
    const message = { jsonrpc: "2.0", id: "a", method: "tools/list" };
    expect(await host.reply({ session: "s", message })).toEqual({
      jsonrpc: "2.0",
      id: "a",
      error: { code: -32603, message: "Tarno could not answer that request." },
    });
    expect(await host.reply({ session: "t", message: { method: "notifications/x" } })).toBeNull();
  });

  it("reports agent access to the core once per change", async () => {
    const reported: boolean[] = [];
    await startServingReporter(repo, async (serving) => void reported.push(serving));
    await setting("mcpEnabled", false);
    await setting("mcpAllowWrite", false);
    await setting("mcpEnabled", true);
    expect(reported).toEqual([true, false, true]);
  });

  it("closes the first session when a 33rd arrives", async () => {
    const closed: string[] = [];
    host = new McpHost({
      whenStarted: async () => undefined,
      enabled: () => true,
      createSession: async (agent) => ({
        deliver: async () => null,
        close: async () => void closed.push(String(agent)),
      }),
    });
    for (let n = 1; n <= 33; n++) {
      await host.handle({ session: `s${n}`, agent: `a${n}`, message: {} });
    }
    expect(closed).toEqual(["a1"]);
    expect(host.sessionCount).toBe(32);
  });

  it("files a clip once under names that differ only in case, and finds it", async () => {
    const client = await connect("s1", "nobody");
    const saved = await call(client, "create_clip", {
      text: "offline sync decision",
      collections: ["Work", "work"],
    });
    const collections = await world.storage.listCollections();
    expect(collections.map((c) => c.name)).toEqual(["Work"]);
    expect(saved.collectionIds).toEqual([collections[0]!.id]);
    const found = await call(client, "search_clips", { query: "offline sync" });
    expect(found).toMatchObject({ count: 1, clips: [{ id: saved.id, sourceApp: "An AI agent" }] });
    expect(getMcpActivity()[0]).toMatchObject({ agent: "An AI agent", tool: "search_clips" });
  });

  it("refuses a deleted collection id and writes nothing", async () => {
    const gone = await repo.createCollection("Gone");
    await repo.deleteCollection(gone);
    const client = await connect();
    const before = (await world.storage.listClips({})).length;
    expect(await call(client, "create_clip", { text: "x", collectionIds: [gone] })).toEqual({
      error: `No collection with id ${gone}. Use list_collections, or pass a name in collections to create one.`,
    });
    expect((await world.storage.listClips({})).length).toBe(before);
    expect(getMcpActivity()[0]).toMatchObject({ tool: "create_clip", ok: false });
  });

  it("edits only text clips and hides what an agent saved as sensitive", async () => {
    await seed(clip(1, { type: "image", text: "data:image/png;base64,AA==", title: "Image" }));
    const client = await connect();
    expect(await call(client, "update_clip", { id: id(1), text: "new" })).toEqual({
      error: "Only text clips can be edited, and this is a image clip.",
    });
    const secret = await call(client, "create_clip", { text: "hunter2 token", sensitive: true });
    expect(await call(client, "get_clip_content", { id: secret.id })).toEqual({
      error: "No clip with that id, or it is one agents cannot see.",
    });
  });

  it("keeps words past the preview and meaning matches away while full text is off", async () => {
    const long = `${"a".repeat(45)} hiddenword`;
    await seed(
      clip(1, { text: `visible ${long}`, preview: "visible", title: "visible" }),
      clip(2, { text: "meaningful", title: "meaningful", preview: "meaningful" }),
    );
    await setting("mcpAllowContent", false);
    const meaning: McpToolHost = {
      ...toolHost,
      search: async () => [{ id: id(2), matchedByMeaning: true }, { id: id(1) }],
    };
    host = new McpHost({
      whenStarted: async () => undefined,
      enabled: () => true,
      createSession: (agent, record) => createMcpSession(agent, record, meaning),
    });
    const client = await connect();
    expect(await call(client, "search_clips", { query: "hiddenword" })).toEqual({
      clips: [],
      count: 0,
    });
    expect(await call(client, "search_clips", { query: "visible" })).toMatchObject({ count: 1 });
  });

  it("keeps a date-only query's range while full text is off", async () => {
    const today = new Date();
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1, 12);
    await seed(
      clip(1, { createdAt: yesterday.toISOString(), text: "from yesterday" }),
      clip(2, { createdAt: new Date(yesterday.getTime() - 3 * 86_400_000).toISOString() }),
    );
    await setting("mcpAllowContent", false);
    const client = await connect();
    const found = await call(client, "search_clips", { query: "yesterday" });
    expect((found.clips as { id: string }[]).map((c) => c.id)).toEqual([id(1)]);
  });

  it("reads time bounds as local dates or exact instants", async () => {
    const lastSecond = new Date(2026, 9, 16, 23, 59, 59);
    const nextDay = new Date(2026, 9, 17, 0, 0, 0);
    await seed(
      clip(1, { createdAt: lastSecond.toISOString() }),
      clip(2, { createdAt: nextDay.toISOString() }),
      clip(3, { createdAt: "2026-10-16T18:00:00.000Z" }),
      clip(4, { createdAt: "2026-10-16T18:00:00.001Z" }),
    );
    const client = await connect();
    const ids = async (args: Record<string, unknown>) =>
      ((await call(client, "get_clips_by_time", args)).clips as { id: string }[]).map((c) => c.id);
    const byDate = await ids({ to: "2026-10-16" });
    expect(byDate).toContain(id(1));
    expect(byDate).not.toContain(id(2));
    const byTime = await ids({ from: "2026-10-16T17:00:00Z", to: "2026-10-16T18:00:00Z" });
    expect(byTime).toEqual([id(3)]);
    expect(await call(client, "get_clips_by_time", { from: "16/10/2026" })).toEqual({
      error:
        '"16/10/2026" is not an ISO-8601 date or time. Use a form like 2026-10-16 or 2026-10-16T09:00:00Z.',
    });
  });
});
