// The agent host of the main window's page: it receives the agents' messages the core hands over
// ("mcp://message"), keeps one MCP session per proxy session (at most 32, the oldest closed
// first), refuses while the library is not open or agent access is off, answers through
// `mcp_host_reply`, and reports whether agent access is on (`mcp_record_serving`).
import { invokeNative } from "../errors/invokeNative";
import { logError, logWarn } from "../errors/log";
import { isDesktopHost, listen } from "../bridge";
import { currentSurface } from "../capture/payload";
import { pageClipRepo } from "../store/pageStore";
import { platform } from "../platform/adapter";
import type { ClipRepo } from "../store/clipRepo";
import type { McpActivityEntry } from "./agentTable";
import type { McpSession, McpToolHost } from "./mcpTools";

export const MAX_SESSIONS = 32;
export const ACTIVITY_KEPT = 50;
export const LIBRARY_WAIT_MS = 30_000;
export const STILL_OPENING = "Tarno is still opening your library. Try again in a moment.";
export const TURNED_OFF =
  "Tarno's MCP server is turned off. Turn it on in Tarno under Settings > MCP.";
export const COULD_NOT_ANSWER = "Tarno could not answer that request.";

export interface McpHostMessage {
  agent?: unknown;
  message?: unknown;
  requestId?: unknown;
  session?: unknown;
}

// ---- activity ------------------------------------------------------------------------------------

let activity: readonly McpActivityEntry[] = [];
const activityListeners = new Set<(list: readonly McpActivityEntry[]) => void>();

export function recordMcpActivity(entry: McpActivityEntry): void {
  activity = [entry, ...activity].slice(0, ACTIVITY_KEPT);
  for (const listener of [...activityListeners]) listener(activity);
}

export function getMcpActivity(): readonly McpActivityEntry[] {
  return activity;
}

export function subscribeMcpActivity(
  listener: (list: readonly McpActivityEntry[]) => void,
): () => void {
  activityListeners.add(listener);
  return () => activityListeners.delete(listener);
}

// ---- the host ------------------------------------------------------------------------------------

/** The request id of a JSON-RPC message, or undefined when it is not a request. */
export function requestIdOf(message: unknown): string | number | undefined {
  if (typeof message !== "object" || message === null) return undefined;
  const m = message as Record<string, unknown>;
  if (typeof m.method !== "string" || m.id === undefined || m.id === null) return undefined;
  return m.id as string | number;
}

const rpcError = (id: string | number | undefined, code: number, message: string) =>
  id === undefined ? null : { jsonrpc: "2.0", id, error: { code, message } };

export interface McpHostDeps {
  whenStarted(): Promise<void>;
  enabled(): boolean;
  createSession(agent: unknown, record: (entry: McpActivityEntry) => void): Promise<McpSession>;
  /** How long a message waits for the library; 30 s. */
  libraryWaitMs?: number;
}

/** The sessions and the gate, apart from the bridge, so tests drive them directly. */
export class McpHost {
  private readonly sessions = new Map<string, Promise<McpSession>>();

  constructor(private readonly deps: McpHostDeps) {}

  get sessionCount(): number {
    return this.sessions.size;
  }

  /** The reply to one payload: a JSON-RPC response, or null. */
  async handle(payload: McpHostMessage): Promise<unknown> {
    const id = requestIdOf(payload.message);
    const refusal = await this.gate();
    if (refusal) return rpcError(id, -32001, refusal);
    const key = String(payload.session);
    let session = this.sessions.get(key);
    if (!session) {
      if (this.sessions.size >= MAX_SESSIONS) {
        const [oldestKey, oldest] = this.sessions.entries().next().value!;
        this.sessions.delete(oldestKey);
        void closeWhenMade(oldest);
      }
      session = this.deps.createSession(payload.agent, recordMcpActivity);
      this.sessions.set(key, session);
    }
    return (await session).deliver(payload.message);
  }

  /** The reply to send back: a failure inside the page becomes -32603 for a request. */
  async reply(payload: McpHostMessage): Promise<unknown> {
    try {
      return await this.handle(payload);
    } catch (error) {
      logError("mcp.message.failed", { agent: String(payload.agent) }, error);
      return rpcError(requestIdOf(payload.message), -32603, COULD_NOT_ANSWER);
    }
  }

  /** The proxy's session ended; an unknown session does nothing. */
  close(session: unknown): void {
    const key = String(session);
    const found = this.sessions.get(key);
    if (!found) return;
    this.sessions.delete(key);
    void closeWhenMade(found);
  }

  private async gate(): Promise<string | null> {
    const wait = this.deps.libraryWaitMs ?? LIBRARY_WAIT_MS;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const started = await Promise.race([
      this.deps.whenStarted().then(
        () => true,
        () => false,
      ),
      new Promise<boolean>((resolve) => {
        timer = setTimeout(() => resolve(false), wait);
      }),
    ]);
    clearTimeout(timer);
    if (!started) return STILL_OPENING;
    return this.deps.enabled() ? null : TURNED_OFF;
  }
}

async function closeWhenMade(session: Promise<McpSession>): Promise<void> {
  try {
    await (await session).close();
  } catch {
    // A session that failed to start has nothing to close.
  }
}

/** What the tools reach of the page's clip store. */
export function repoToolHost(repo: ClipRepo): McpToolHost {
  return {
    settings: () => repo.settings,
    now: () => new Date(),
    storage: {
      getClips: (ids) => repo.libraryStorage().getClips(ids),
      listClips: (query) => repo.libraryStorage().listClips(query),
      getCollection: (id) => repo.libraryStorage().getCollection(id),
      listCollections: () => repo.libraryStorage().listCollections(),
    },
    search: (plan, limit) => repo.search(plan.text, { plan, limit }),
    vocabulary: () => repo.recallVocabulary(),
    createCollection: (name) => repo.createCollection(name),
    createManualClip: (input) => repo.createManualClip(input),
    editClip: (id, edit) => repo.editClip(id, edit),
    moveToTrash: (ids) => repo.bulkRemove(ids),
    setClipCollection: (clipId, collectionId, member) =>
      repo.setClipCollection(clipId, collectionId, member),
    fullText: (clip) => repo.fullTextOf(clip),
    setCapturePaused: (paused) => platform.capture.setPaused(paused),
  };
}

/** Reports `mcpEnabled` to the core whenever it differs from the last value reported. */
export function startServingReporter(
  repo: Pick<ClipRepo, "whenStarted" | "settings" | "subscribeSettings">,
  record: (serving: boolean) => Promise<unknown>,
): Promise<void> {
  let reported: boolean | null = null;
  const report = () => {
    const serving = repo.settings.mcpEnabled === true;
    if (serving === reported) return;
    reported = serving;
    record(serving).catch((error: unknown) => {
      reported = null;
      logWarn("mcp.serving.record.failed", { serving }, error);
    });
  };
  return repo.whenStarted().then(() => {
    report();
    repo.subscribeSettings(report);
  });
}

let started = false;

/** Starts the host once, in the main window's page inside the desktop app. */
export async function startMcpHost(): Promise<void> {
  if (started || !isDesktopHost() || currentSurface() !== "main") return;
  const repo = pageClipRepo();
  if (!repo) return;
  started = true;
  startServingReporter(repo, (serving) =>
    invokeNative("mcp_record_serving", { serving }, null, { announce: false }),
  ).catch((error: unknown) => logWarn("mcp.serving.record.failed", {}, error));
  let tools: Promise<typeof import("./mcpTools")> | null = null;
  const host = new McpHost({
    whenStarted: () => repo.whenStarted(),
    enabled: () => repo.settings.mcpEnabled === true,
    createSession: async (agent, record) => {
      tools ??= import("./mcpTools");
      return (await tools).createMcpSession(agent, record, repoToolHost(repo));
    },
  });
  try {
    listen<McpHostMessage>("mcp://message", (payload) => {
      void host
        .reply(payload)
        .then((reply) =>
          invokeNative(
            "mcp_host_reply",
            { requestId: payload.requestId, reply: reply ?? null },
            null,
            { announce: false },
          ),
        )
        .catch((error: unknown) => logWarn("mcp.reply.failed", {}, error));
    });
    listen<{ session?: unknown }>("mcp://close", (payload) => host.close(payload.session));
    await invokeNative("mcp_host_ready", {}, null, { announce: false });
  } catch (error) {
    logError("mcp.host.start.failed", {}, error);
  }
}
