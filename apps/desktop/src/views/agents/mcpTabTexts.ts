// The MCP tab's words: the setup prompt and snippet agents are given, each row's status, and the
// activity list's labels.
import type { AgentEntryState } from "../../agents/agentConfig";
import type { AgentDescriptor, McpActivityEntry } from "../../agents/agentTable";

declare const __TARNO_SKILL_INSTALL_COMMAND__: string | undefined;

/** The command that installs the memory skill, a setting of the build; empty leaves it out. */
export const SKILL_INSTALL_COMMAND: string =
  typeof __TARNO_SKILL_INSTALL_COMMAND__ === "string" ? __TARNO_SKILL_INSTALL_COMMAND__ : "";

export const PHRASES: Readonly<Record<string, string>> = {
  search_clips: "searched clips",
  get_recent_clips: "listed recent clips",
  get_clips_by_time: "listed clips by time",
  get_clips_by_category: "listed clips by type",
  list_collections: "listed collections",
  get_clip_content: "read a clip",
  create_clip: "saved a clip",
  update_clip: "edited a clip",
  delete_clip: "moved a clip to Trash",
  create_collection: "made a collection",
  add_clip_to_collection: "filed a clip",
  remove_clip_from_collection: "unfiled a clip",
  set_capture_paused: "paused or resumed capture",
};

/** The JSON an agent's settings need, for setting one up by hand. */
export function handSnippet(command: string): string {
  return JSON.stringify({ mcpServers: { tarno: { command, args: ["mcp"] } } }, null, 2);
}

/** The text an agent reads to connect itself. */
export function setupPrompt(command: string, skillCommand = SKILL_INSTALL_COMMAND): string {
  const args = JSON.stringify(["mcp"]);
  const lines = [
    "Connect yourself to Tarno, my clipboard manager, over MCP, so you can search my clips and save things I ask you to remember.",
    "",
    'Add a local stdio MCP server named "tarno" to your own user-level MCP configuration (not this project\'s):',
    `- command: ${command}`,
    `- args: ${args}`,
    "",
    "In a JSON config that is:",
    handSnippet(command),
    "",
    "In Codex's ~/.codex/config.toml it is:",
    "[mcp_servers.tarno]",
    `command = ${JSON.stringify(command)}`,
    `args = ${args}`,
    "startup_timeout_sec = 60",
    "",
    "Keep every other server and setting in that file exactly as it is. If you cannot edit your own configuration, tell me which file to change and what to add.",
    "Then tell me to restart you so the server loads. After the restart, check it works by listing my Tarno collections.",
  ];
  if (skillCommand !== "") {
    lines.push(`Optional: install the Tarno Memory skill with: ${skillCommand}`);
  }
  return lines.join("\n");
}

export interface AgentRow extends AgentDescriptor {
  path: string;
  installed: boolean;
  state: AgentEntryState;
}

export function statusText(
  row: AgentRow,
  error: string | null,
  connectedThisVisit: boolean,
): string {
  if (error !== null) return error;
  const state = row.state;
  switch (state.kind) {
    case "app":
      if (!state.current) {
        return "Connected to a Tarno install that is no longer here. Reconnect to use this one.";
      }
      return connectedThisVisit ? `Connected. ${row.restart}` : "Connected";
    case "cli":
      return "Set up with the old Tarno command-line tool, which no longer serves agents. Switch to connect it to Tarno.";
    case "unreadable":
      return state.reason;
    case "absent":
      return row.installed ? "Not connected" : "Not found on this computer";
  }
}

/** The row's button: none for an unreadable file. */
export function actionOf(
  state: AgentEntryState,
): { label: string; busy: string; connect: boolean } | null {
  switch (state.kind) {
    case "unreadable":
      return null;
    case "app":
      return state.current
        ? { label: "Remove", busy: "Removing…", connect: false }
        : { label: "Reconnect", busy: "Connecting…", connect: true };
    case "cli":
      return { label: "Switch", busy: "Connecting…", connect: true };
    case "absent":
      return { label: "Connect", busy: "Connecting…", connect: true };
  }
}

export function hiddenAgentsLabel(count: number): string {
  return `${count} more ${count === 1 ? "agent" : "agents"} Tarno can connect`;
}

/** "now", "5m", "1h 30m", "3h", "2d". */
export function ageText(at: string, now: Date): string {
  const minutes = Math.floor((now.getTime() - Date.parse(at)) / 60_000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) {
    const rest = minutes % 60;
    return hours < 2 && rest > 0 ? `${hours}h ${rest}m` : `${hours}h`;
  }
  return `${Math.floor(hours / 24)}d`;
}

export function activityLabel(entry: McpActivityEntry): string {
  return `${entry.agent} ${PHRASES[entry.tool] ?? entry.tool}`;
}

export function activityDetail(entry: McpActivityEntry, now: Date): string {
  if (!entry.ok) return "Refused or failed";
  const age = ageText(entry.at, now);
  return age === "now" ? "Just now" : `${age} ago`;
}
