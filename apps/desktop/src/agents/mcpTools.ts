// One MCP session of an agent: the server identity and instructions, the thirteen tools over the
// clip store, the gates re-applied before every message, the rule that decides which clips an
// agent may ever see, and one activity entry per call. Loaded by the host on first use.
import { McpServer, type RegisteredTool } from "@modelcontextprotocol/sdk/server/mcp.js";
import { InMemoryTransport } from "@modelcontextprotocol/sdk/inMemory.js";
import type { JSONRPCMessage } from "@modelcontextprotocol/sdk/types.js";
import { z } from "zod";
import type { Clip, ClipType } from "@tarno/core/clip";
import type { Collection } from "@tarno/core/records";
import { deterministicSearchPlan, type SearchVocabulary } from "@tarno/core/search";
import { APP_VERSION } from "../foundations/version";
import type { ClipListQuery, PageStorage } from "../storage/types";
import { agentName, type McpActivityEntry } from "./agentTable";

export const MCP_INSTRUCTIONS =
  "Tarno is the user's clipboard history and durable memory. Use it only for user-approved memory and clipboard recall. Search first (search_clips, get_recent_clips, get_clips_by_time), treat titles and previews as summaries, and call get_clip_content only for a clip you need in full. To save, store a concise, self-contained result rather than a transcript, in any named collection, several collections, or none (create_clip takes collection names and creates missing ones). Search before saving, and use update_clip rather than saving a near-duplicate. Sensitive, password-type, and ephemeral clips are intentionally unavailable; never try to bypass that boundary.";

export const NOT_VISIBLE = "No clip with that id, or it is one agents cannot see.";
export const WRITE_OFF =
  "Saving and changing clips is turned off for agents in Tarno's MCP settings.";
export const CONTENT_OFF =
  "Reading full clip text is turned off for agents in Tarno's MCP settings.";
const NOT_HERE =
  "This clip's full text is not on this computer, so only its title and preview can be read. It may still be on its way from another device.";

/** What the tools reach of the library, the settings and capture. */
export interface McpToolHost {
  settings(): { readonly mcpAllowContent?: boolean; readonly mcpAllowWrite?: boolean };
  now(): Date;
  storage: Pick<PageStorage, "getClips" | "listClips" | "getCollection" | "listCollections">;
  /** The clip store's search with a plan; cards carry `matchedByMeaning`. */
  search(
    plan: ReturnType<typeof deterministicSearchPlan>,
    limit: number,
  ): Promise<readonly { id: string; matchedByMeaning?: boolean }[]>;
  vocabulary(): SearchVocabulary;
  createCollection(name: string): Promise<string>;
  createManualClip(input: {
    content: string;
    title?: string;
    type?: ClipType;
    sensitive: boolean;
    collectionIds: readonly string[];
    meta: { sourceApp: string };
  }): Promise<string>;
  editClip(id: string, edit: { title?: string; body?: string }): Promise<void>;
  moveToTrash(ids: readonly string[]): Promise<unknown>;
  setClipCollection(clipId: string, collectionId: string, member: boolean): Promise<void>;
  /** The clip's whole text, or null when this device cannot open it. */
  fullText(clip: Clip): Promise<string | null>;
  setCapturePaused(paused: boolean): Promise<{ paused: boolean }>;
}

export interface McpSession {
  deliver(message: unknown): Promise<unknown>;
  close(): Promise<void>;
}

// ---- visibility and summaries ------------------------------------------------------------------

export function isAgentVisible(clip: Clip, nowIso: string): boolean {
  if (clip.deletedAt || clip.sensitive || clip.ephemeral || clip.type === "password") return false;
  return !(clip.expiresAt && clip.expiresAt <= nowIso);
}

const copiedAtOf = (clip: Clip) => clip.meta.lastCopiedAt ?? clip.createdAt;

function summary(clip: Clip, matchedByMeaning = false): Record<string, unknown> {
  return {
    id: clip.id,
    type: clip.type,
    title: clip.title,
    preview: clip.preview,
    ...(clip.pinned ? { pinned: true } : {}),
    ...(clip.collectionIds.length > 0 ? { collectionIds: [...clip.collectionIds] } : {}),
    ...(clip.meta.sourceApp ? { sourceApp: clip.meta.sourceApp } : {}),
    copiedAt: copiedAtOf(clip),
    createdAt: clip.createdAt,
    ...(matchedByMeaning ? { matchedBy: "meaning" } : {}),
  };
}

const listing = (clips: readonly Record<string, unknown>[]) => ({
  clips,
  count: clips.length,
});

// ---- the routines ------------------------------------------------------------------------------

class Routines {
  constructor(private readonly host: McpToolHost) {}

  async visible(ids: readonly string[]): Promise<Clip[]> {
    if (ids.length === 0) return [];
    const found = new Map((await this.host.storage.getClips(ids)).map((c) => [c.id, c]));
    const nowIso = this.host.now().toISOString();
    return ids.flatMap((id) => {
      const clip = found.get(id);
      return clip && isAgentVisible(clip, nowIso) ? [clip] : [];
    });
  }

  async one(id: string): Promise<Clip> {
    const [clip] = await this.visible([id.trim()]);
    if (!clip) throw new Error(NOT_VISIBLE);
    return clip;
  }

  async recent(filter: ClipListQuery, n: number): Promise<Clip[]> {
    const pinned = await this.host.storage.listClips({ ...filter, pinned: true, limit: 200 });
    const rest = await this.host.storage.listClips({
      ...filter,
      limit: Math.min(3 * n, 300) + pinned.length,
    });
    const byId = new Map<string, Clip>();
    for (const clip of [...pinned, ...rest]) byId.set(clip.id, clip);
    const sorted = [...byId.values()].sort((a, b) => {
      const x = copiedAtOf(a);
      const y = copiedAtOf(b);
      return x < y ? 1 : x > y ? -1 : 0;
    });
    return (await this.visible(sorted.map((c) => c.id))).slice(0, n);
  }

  async collectionByName(name: string) {
    const trimmed = name.trim();
    if (trimmed === "") throw new Error("A collection needs a name.");
    const wanted = trimmed.toLowerCase();
    const live = await this.host.storage.listCollections();
    const found = live.find((c) => !c.deletedAt && c.name.trim().toLowerCase() === wanted);
    if (found) return { id: found.id, name: found.name, created: false };
    const id = await this.host.createCollection(trimmed);
    return { id, name: trimmed, created: true };
  }

  async collectionById(id: string): Promise<string> {
    const found = await this.host.storage.getCollection(id.trim());
    if (!found || found.deletedAt) {
      throw new Error(
        `No collection with id ${id}. Use list_collections, or pass a name in collections to create one.`,
      );
    }
    return found.id;
  }

  writeGate(): void {
    if (this.host.settings().mcpAllowWrite === false) throw new Error(WRITE_OFF);
  }

  contentGate(): void {
    if (this.host.settings().mcpAllowContent === false) throw new Error(CONTENT_OFF);
  }
}

// ---- time bounds ---------------------------------------------------------------------------------

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;
const DATE_TIME = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?([Zz]|[+-]\d{2}(:?\d{2})?)?$/;

/** A bound as an ISO 8601 UTC text; a date alone is local midnight (the next one for an end). */
export function timeBound(
  value: string | undefined,
  end: boolean,
): { iso: string; dateTime: boolean } | null {
  const trimmed = (value ?? "").trim();
  if (trimmed === "") return null;
  if (DATE_ONLY.test(trimmed)) {
    const [y, m, d] = trimmed.split("-").map(Number) as [number, number, number];
    const day = new Date(y, m - 1, d + (end ? 1 : 0));
    if (!Number.isNaN(day.getTime()) && day.getFullYear() >= 0) {
      return { iso: day.toISOString(), dateTime: false };
    }
  } else if (DATE_TIME.test(trimmed)) {
    const at = Date.parse(trimmed);
    if (!Number.isNaN(at)) return { iso: new Date(at).toISOString(), dateTime: true };
  }
  throw new Error(
    `"${trimmed}" is not an ISO-8601 date or time. Use a form like 2026-10-16 or 2026-10-16T09:00:00Z.`,
  );
}

// ---- the tools -----------------------------------------------------------------------------------

type Group = "read" | "content" | "write";
type Hints = "read" | "create" | "idempotent" | "destructive";

const HINTS: Record<Hints, Record<string, boolean>> = {
  read: { readOnlyHint: true, openWorldHint: false },
  create: {
    readOnlyHint: false,
    destructiveHint: false,
    idempotentHint: false,
    openWorldHint: false,
  },
  idempotent: {
    readOnlyHint: false,
    destructiveHint: false,
    idempotentHint: true,
    openWorldHint: false,
  },
  destructive: {
    readOnlyHint: false,
    destructiveHint: true,
    idempotentHint: true,
    openWorldHint: false,
  },
};

const limit = () =>
  z.number().int().min(1).max(100).optional().describe("Most clips to return. Default 20.");
const clipId = () => z.string().min(1).describe("A clip id from a search or listing.");
const CATEGORIES = [
  "text",
  "link",
  "code",
  "color",
  "email",
  "phone",
  "address",
  "image",
  "file",
  "tracking",
] as const;
const MAX_TEXT = 8 * 1024 * 1024;

interface ToolSpec {
  name: string;
  title: string;
  description: string;
  group: Group;
  hints: Hints;
  input: z.ZodRawShape;
  run(args: Record<string, unknown>): Promise<unknown>;
}

function toolSpecs(host: McpToolHost, agent: string): ToolSpec[] {
  const r = new Routines(host);
  const n = (value: unknown) => (typeof value === "number" ? value : 20);
  return [
    {
      name: "search_clips",
      title: "Search clips",
      description:
        "Find clips the way Tarno's own search does: by words in them and, when the person has turned it on, by meaning. Results are summaries; use get_clip_content for a clip's full text.",
      group: "read",
      hints: "read",
      input: {
        query: z.string().min(1).describe('What to look for, such as "offline sync decision".'),
        limit: limit(),
      },
      run: async ({ query, limit: given }) => {
        const wanted = n(given);
        const content = host.settings().mcpAllowContent !== false;
        const plan = deterministicSearchPlan(String(query), {
          now: host.now(),
          vocabulary: host.vocabulary(),
        });
        const cards = await host.search(plan, content ? Math.min(2 * wanted, 200) : 200);
        const byMeaning = new Set(cards.filter((c) => c.matchedByMeaning).map((c) => c.id));
        let clips = await r.visible(cards.map((c) => c.id));
        if (!content) {
          const words = plan.text
            .toLowerCase()
            .split(/\s+/)
            .map((w) => w.replace(/^["']+|["']+$/g, ""))
            .filter((w) => w !== "");
          clips = clips.filter((clip) => {
            if (byMeaning.has(clip.id)) return false;
            const seen = `${clip.title}\n${clip.preview}`.toLowerCase();
            return words.every((w) => seen.includes(w));
          });
        }
        return listing(clips.slice(0, wanted).map((c) => summary(c, byMeaning.has(c.id))));
      },
    },
    {
      name: "get_recent_clips",
      title: "Recent clips",
      description:
        "The clips copied or saved most recently, newest first. Titles and previews only.",
      group: "read",
      hints: "read",
      input: { limit: limit() },
      run: async ({ limit: given }) =>
        listing((await r.recent({}, n(given))).map((c) => summary(c))),
    },
    {
      name: "get_clips_by_time",
      title: "Clips by time",
      description:
        "Clips first copied or saved within a time range, newest first. Bounds are ISO-8601 dates or times; a date alone covers that whole day in the person's time zone.",
      group: "read",
      hints: "read",
      input: {
        from: z
          .string()
          .optional()
          .describe("Inclusive start, such as 2026-10-16 or 2026-10-16T09:00:00Z."),
        to: z
          .string()
          .optional()
          .describe("Inclusive end, such as 2026-10-16 or 2026-10-16T18:00:00Z."),
        limit: limit(),
      },
      run: async ({ from, to, limit: given }) => {
        const after = timeBound(from as string | undefined, false);
        const before = timeBound(to as string | undefined, true);
        const filter: ClipListQuery = {
          ...(after ? { after: after.iso } : {}),
          ...(before
            ? {
                before: before.dateTime
                  ? new Date(Date.parse(before.iso) + 1).toISOString()
                  : before.iso,
              }
            : {}),
        };
        return listing((await r.recent(filter, n(given))).map((c) => summary(c)));
      },
    },
    {
      name: "get_clips_by_category",
      title: "Clips by type",
      description:
        "Clips of one type, newest first. Password and ephemeral clips are never returned.",
      group: "read",
      hints: "read",
      input: { category: z.enum(CATEGORIES).describe("The clip type."), limit: limit() },
      run: async ({ category, limit: given }) =>
        listing((await r.recent({ types: [String(category)] }, n(given))).map((c) => summary(c))),
    },
    {
      name: "list_collections",
      title: "List collections",
      description: "Every collection, with its id.",
      group: "read",
      hints: "read",
      input: {},
      run: async () => {
        const live = (await host.storage.listCollections())
          .filter((c: Collection) => !c.deletedAt)
          .sort((a, b) => a.order - b.order);
        const collections = live.map((c) => ({
          id: c.id,
          name: c.name,
          icon: c.icon,
          ...(c.localOnly ? { localOnly: true } : {}),
        }));
        return { collections, count: collections.length };
      },
    },
    {
      name: "get_clip_content",
      title: "Read clip",
      description:
        "The full text of one clip you found by search or listing. Sensitive, password-type, and ephemeral clips are always refused, and pictures have no text to give.",
      group: "content",
      hints: "read",
      input: { id: clipId() },
      run: async ({ id }) => {
        r.contentGate();
        const clip = await r.one(String(id));
        if (clip.type === "image" || clip.type === "file") {
          const kind = clip.type === "image" ? "picture" : "file";
          throw new Error(
            `This is a ${kind} clip; its title and preview are all Tarno gives agents.`,
          );
        }
        const content = await host.fullText(clip);
        if (content === null) throw new Error(NOT_HERE);
        return {
          id: clip.id,
          type: clip.type,
          title: clip.title,
          content,
          copiedAt: copiedAtOf(clip),
          createdAt: clip.createdAt,
        };
      },
    },
    {
      name: "create_clip",
      title: "Save clip",
      description:
        "Save text as a new clip, synced to the person's devices. File it with collection names (created when missing) or existing collection ids, or leave both out for an unfiled clip. Set sensitive only for credentials or private material the person asked to store: it is saved concealed and no agent can read it back.",
      group: "write",
      hints: "create",
      input: {
        text: z
          .string()
          .min(1)
          .max(MAX_TEXT)
          .describe("A concise, self-contained fact, decision, command or result."),
        title: z
          .string()
          .max(200)
          .optional()
          .describe("A short title. Defaults to the first line."),
        type: z
          .enum(["text", "code"])
          .optional()
          .describe("code for commands and code, shown with syntax highlighting."),
        collections: z
          .array(z.string().min(1))
          .max(20)
          .optional()
          .describe(
            "Collection names to file it in. Missing ones are created; matching ignores case.",
          ),
        collectionIds: z
          .array(z.string().min(1))
          .max(20)
          .optional()
          .describe("Existing collection ids, from list_collections."),
        sensitive: z.boolean().optional(),
      },
      run: async (args) => {
        r.writeGate();
        const ids = await Promise.all(
          ((args.collectionIds as string[] | undefined) ?? []).map((id) => r.collectionById(id)),
        );
        const collectionIds: string[] = [];
        for (const id of ids) if (!collectionIds.includes(id)) collectionIds.push(id);
        const names = args.collections as string[] | undefined;
        const collections = [];
        for (const name of names ?? []) {
          const found = await r.collectionByName(name);
          collections.push(found);
          if (!collectionIds.includes(found.id)) collectionIds.push(found.id);
        }
        const sensitive = args.sensitive === true;
        const id = await host.createManualClip({
          content: String(args.text),
          ...(typeof args.title === "string" ? { title: args.title } : {}),
          ...(typeof args.type === "string" ? { type: args.type as ClipType } : {}),
          sensitive,
          collectionIds,
          meta: { sourceApp: agent },
        });
        return { id, collectionIds, ...(names ? { collections } : {}), sensitive };
      },
    },
    {
      name: "update_clip",
      title: "Edit clip",
      description:
        "Replace the text or title of an existing text clip, for memory that has changed. The previous text is not kept.",
      group: "write",
      hints: "destructive",
      input: {
        id: clipId(),
        text: z.string().min(1).max(MAX_TEXT).optional().describe("The new text."),
        title: z.string().min(1).max(200).optional().describe("The new title."),
      },
      run: async ({ id, text, title }) => {
        r.writeGate();
        if (text === undefined && title === undefined)
          throw new Error("Give text, title, or both.");
        const clip = await r.one(String(id));
        if (clip.blob || clip.type === "image" || clip.type === "file") {
          throw new Error(`Only text clips can be edited, and this is a ${clip.type} clip.`);
        }
        await host.editClip(clip.id, {
          ...(typeof text === "string" ? { body: text } : {}),
          ...(typeof title === "string" ? { title } : {}),
        });
        const [after] = await r.visible([clip.id]);
        return { id: clip.id, title: after?.title ?? title };
      },
    },
    {
      name: "delete_clip",
      title: "Move clip to Trash",
      description:
        "Move a clip to Trash on every device. The person can restore it from Trash until it expires.",
      group: "write",
      hints: "destructive",
      input: { id: clipId() },
      run: async ({ id }) => {
        r.writeGate();
        const clip = await r.one(String(id));
        await host.moveToTrash([clip.id]);
        return { id: clip.id, movedToTrash: true };
      },
    },
    {
      name: "create_collection",
      title: "Create collection",
      description:
        "Get or create a collection by name. Returns the existing one when the name already exists, ignoring case.",
      group: "write",
      hints: "idempotent",
      input: { name: z.string().min(1).max(100) },
      run: async ({ name }) => {
        r.writeGate();
        return r.collectionByName(String(name));
      },
    },
    {
      name: "add_clip_to_collection",
      title: "Add clip to collection",
      description:
        "File an existing clip in a collection, by collection id or by name (created when missing).",
      group: "write",
      hints: "idempotent",
      input: {
        clipId: clipId(),
        collectionId: z.string().optional().describe("An existing collection id."),
        collection: z
          .string()
          .optional()
          .describe("A collection name, used when collectionId is not given."),
      },
      run: async ({ clipId: id, collectionId, collection }) => {
        r.writeGate();
        const clip = await r.one(String(id));
        let target: string;
        if (typeof collectionId === "string" && collectionId !== "") {
          target = await r.collectionById(collectionId);
        } else if (typeof collection === "string" && collection !== "") {
          target = (await r.collectionByName(collection)).id;
        } else {
          throw new Error("Give collectionId or collection.");
        }
        const changed = !clip.collectionIds.includes(target);
        if (changed) await host.setClipCollection(clip.id, target, true);
        return { clipId: clip.id, collectionId: target, changed };
      },
    },
    {
      name: "remove_clip_from_collection",
      title: "Remove clip from collection",
      description: "Take a clip out of a collection. The clip itself stays.",
      group: "write",
      hints: "destructive",
      input: { clipId: clipId(), collectionId: z.string().min(1) },
      run: async ({ clipId: id, collectionId }) => {
        r.writeGate();
        const clip = await r.one(String(id));
        const target = String(collectionId);
        const changed = clip.collectionIds.includes(target);
        if (changed) await host.setClipCollection(clip.id, target, false);
        return { clipId: clip.id, collectionId: target, changed };
      },
    },
    {
      name: "set_capture_paused",
      title: "Pause or resume capture",
      description: "Pause or resume Tarno saving what is copied.",
      group: "write",
      hints: "idempotent",
      input: { paused: z.boolean() },
      run: async ({ paused }) => {
        r.writeGate();
        const state = await host.setCapturePaused(paused === true);
        return { paused: state.paused };
      },
    },
  ];
}

export const MCP_TOOL_NAMES = [
  "search_clips",
  "get_recent_clips",
  "get_clips_by_time",
  "get_clips_by_category",
  "list_collections",
  "get_clip_content",
  "create_clip",
  "update_clip",
  "delete_clip",
  "create_collection",
  "add_clip_to_collection",
  "remove_clip_from_collection",
  "set_capture_paused",
] as const;

// ---- the session ---------------------------------------------------------------------------------

const messageText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function isRequest(message: unknown): message is { id: string | number; method: string } {
  if (typeof message !== "object" || message === null) return false;
  const m = message as Record<string, unknown>;
  return typeof m.method === "string" && m.id !== undefined && m.id !== null;
}

/** A session for one proxy connection of `agentId`; `record` receives each tool call's entry. */
export async function createMcpSession(
  agentId: unknown,
  record: (entry: McpActivityEntry) => void,
  host: McpToolHost,
): Promise<McpSession> {
  const agent = agentName(agentId);
  const server = new McpServer(
    { name: "tarno", title: "Tarno", version: APP_VERSION },
    { instructions: MCP_INSTRUCTIONS, capabilities: { tools: {} } },
  );
  const gated: { tool: RegisteredTool; group: Group }[] = [];
  for (const spec of toolSpecs(host, agent)) {
    const tool = server.registerTool(
      spec.name,
      {
        title: spec.title,
        description: spec.description,
        inputSchema: spec.input,
        annotations: { title: spec.title, ...HINTS[spec.hints] },
      },
      async (args: Record<string, unknown>) => {
        try {
          const result = await spec.run(args ?? {});
          record({ at: host.now().toISOString(), agent, tool: spec.name, ok: true });
          return { content: [{ type: "text" as const, text: JSON.stringify(result, null, 2) }] };
        } catch (error) {
          record({ at: host.now().toISOString(), agent, tool: spec.name, ok: false });
          return { isError: true, content: [{ type: "text" as const, text: messageText(error) }] };
        }
      },
    );
    if (spec.group !== "read") gated.push({ tool, group: spec.group });
  }
  const applyGates = () => {
    const settings = host.settings();
    for (const { tool, group } of gated) {
      const on =
        group === "write" ? settings.mcpAllowWrite !== false : settings.mcpAllowContent !== false;
      if (on !== tool.enabled) {
        if (on) tool.enable();
        else tool.disable();
      }
    }
  };
  applyGates();

  const [ours, theirs] = InMemoryTransport.createLinkedPair();
  const waiting = new Map<string, ((reply: unknown) => void)[]>();
  ours.onmessage = (message: JSONRPCMessage) => {
    const m = message as Record<string, unknown>;
    // Notifications and requests of the server's own are dropped.
    if ("method" in m || m.id === undefined) return;
    const key = JSON.stringify(m.id);
    const queue = waiting.get(key);
    const resolve = queue?.shift();
    if (queue && queue.length === 0) waiting.delete(key);
    resolve?.(message);
  };
  await server.connect(theirs);
  await ours.start();
  let closed = false;

  return {
    async deliver(message) {
      if (closed) return null;
      applyGates();
      if (!isRequest(message)) {
        await ours.send(message as JSONRPCMessage);
        return null;
      }
      const key = JSON.stringify(message.id);
      const reply = new Promise<unknown>((resolve) => {
        const queue = waiting.get(key) ?? [];
        queue.push(resolve);
        waiting.set(key, queue);
      });
      await ours.send(message as JSONRPCMessage);
      return reply;
    },
    async close() {
      if (closed) return;
      closed = true;
      for (const queue of waiting.values()) for (const resolve of queue) resolve(null);
      waiting.clear();
      await server.close();
    },
  };
}
