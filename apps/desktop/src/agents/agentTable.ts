// The agent applications Tarno can connect, in the order the MCP tab lists them; the core knows
// the same ids in the same order and finds their files.

export type AgentFormat = "json" | "toml";

export interface AgentDescriptor {
  readonly id: string;
  readonly name: string;
  readonly format: AgentFormat;
  /** The top-level object of a JSON file that holds server entries. */
  readonly container: string;
  /** The JSON entry also carries `type: "stdio"`. */
  readonly typed: boolean;
  /** What to do after connecting so the agent loads the server. */
  readonly restart: string;
}

export const AGENTS: readonly AgentDescriptor[] = [
  {
    id: "claude",
    name: "Claude Code",
    format: "json",
    container: "mcpServers",
    typed: true,
    restart: "Start a new Claude Code session.",
  },
  {
    id: "claude-desktop",
    name: "Claude desktop app",
    format: "json",
    container: "mcpServers",
    typed: false,
    restart: "Quit Claude completely, from its tray or menu bar icon, then open it again.",
  },
  {
    id: "codex",
    name: "Codex",
    format: "toml",
    container: "mcpServers",
    typed: false,
    restart: "Start a new Codex session.",
  },
  {
    id: "cursor",
    name: "Cursor",
    format: "json",
    container: "mcpServers",
    typed: false,
    restart: "Restart Cursor.",
  },
  {
    id: "gemini",
    name: "Gemini CLI",
    format: "json",
    container: "mcpServers",
    typed: false,
    restart: "Start Gemini CLI again.",
  },
  {
    id: "windsurf",
    name: "Windsurf",
    format: "json",
    container: "mcpServers",
    typed: false,
    restart: "Restart Windsurf.",
  },
  {
    id: "vscode",
    name: "VS Code",
    format: "json",
    container: "servers",
    typed: true,
    restart: "Reload the VS Code window.",
  },
  {
    id: "kimi",
    name: "Kimi Code",
    format: "json",
    container: "mcpServers",
    typed: false,
    restart: "Start Kimi Code again.",
  },
];

export const UNKNOWN_AGENT_NAME = "An AI agent";

export function agentById(id: unknown): AgentDescriptor | undefined {
  return AGENTS.find((agent) => agent.id === id);
}

/** The name activity and saved clips carry for a session's agent id. */
export function agentName(id: unknown): string {
  return agentById(id)?.name ?? UNKNOWN_AGENT_NAME;
}

/** One tool call that reached its handler. */
export interface McpActivityEntry {
  readonly at: string;
  readonly agent: string;
  readonly tool: string;
  readonly ok: boolean;
}
