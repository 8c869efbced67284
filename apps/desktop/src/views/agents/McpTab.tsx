// Settings › MCP: agent access, the agents found on this computer, what agents may do, a setup
// text for any other agent, and what agents did recently.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import {
  connectOrRemove,
  entryState,
  type AgentConfigFile,
  type AgentLaunchCommand,
} from "../../agents/agentConfig";
import { AGENTS, type McpActivityEntry } from "../../agents/agentTable";
import { getMcpActivity, subscribeMcpActivity } from "../../agents/mcpHost";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { platform } from "../../platform/adapter";
import { Banner, Row, Section } from "../settings/rows";
import "./mcp.css";
import { useSettingsRecord } from "../settings/record";
import {
  actionOf,
  activityDetail,
  activityLabel,
  handSnippet,
  hiddenAgentsLabel,
  setupPrompt,
  SKILL_INSTALL_COMMAND,
  statusText,
  type AgentRow,
} from "./mcpTabTexts";

export interface McpTabServices {
  serverCommand(): Promise<AgentLaunchCommand>;
  agentFiles(): Promise<readonly AgentConfigFile[]>;
  writeAgentFile(agent: string, previous: string | null, contents: string): Promise<unknown>;
  copyText(text: string): Promise<unknown>;
  activity(): readonly McpActivityEntry[];
  subscribeActivity(listener: () => void): () => void;
  now(): Date;
  skillCommand: string;
}

export function mcpTabServices(): McpTabServices {
  return {
    serverCommand: () =>
      invokeNative<AgentLaunchCommand>("mcp_server_command", {}, NO_PREVIEW, { announce: false }),
    agentFiles: () =>
      invokeNative<AgentConfigFile[]>("mcp_agent_files", {}, NO_PREVIEW, { announce: false }),
    writeAgentFile: (agent, previous, contents) =>
      invokeNative("mcp_write_agent_file", { agent, previous, contents }, NO_PREVIEW, {
        announce: false,
      }),
    copyText: (text) => platform.clipboard.copyText(text),
    activity: getMcpActivity,
    subscribeActivity: subscribeMcpActivity,
    now: () => new Date(),
    skillCommand: SKILL_INSTALL_COMMAND,
  };
}

interface Loaded {
  command: string;
  warning: string | null;
  agents: AgentRow[];
}

const LOAD_FAILED = "Tarno could not check which agents are on this computer.";

export function McpTab({ services = mcpTabServices() }: { services?: McpTabServices }) {
  const [settings, write] = useSettingsRecord();
  const enabled = settings.mcpEnabled === true;
  const [model, setModel] = useState<Loaded | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [actionError, setActionError] = useState<{ agent: string; message: string } | null>(null);
  const [connected, setConnected] = useState<ReadonlySet<string>>(new Set());
  const [showAll, setShowAll] = useState(false);
  const [showSnippet, setShowSnippet] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const activity = useSyncExternalStore(services.subscribeActivity, services.activity);

  const load = useCallback(async () => {
    try {
      const [launch, files] = await Promise.all([services.serverCommand(), services.agentFiles()]);
      const agents = AGENTS.map((agent) => {
        const file = files.find((f) => f.id === agent.id);
        return {
          ...agent,
          path: file?.path ?? "",
          installed: file?.installed ?? false,
          state: file ? entryState(agent, file, launch.command) : ({ kind: "absent" } as const),
        };
      });
      setModel({ command: launch.command, warning: launch.warning, agents });
      setLoadError(null);
    } catch (error) {
      setLoadError(
        error instanceof Error ? error.message : typeof error === "string" ? error : LOAD_FAILED,
      );
    }
  }, [services]);

  useEffect(() => {
    if (!enabled) return;
    void load();
    const again = () => void load();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [enabled, load]);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = (which: string, text: string) => {
    void services.copyText(text).catch(() => undefined);
    setCopied(which);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(null), 2000);
  };

  const act = async (row: AgentRow, connect: boolean) => {
    if (!model) return;
    setBusy(row.id);
    setActionError(null);
    try {
      await connectOrRemove(
        { files: services.agentFiles, write: services.writeAgentFile },
        row.id,
        connect,
        model.command,
      );
      setConnected((set) => {
        const next = new Set(set);
        if (connect) next.add(row.id);
        else next.delete(row.id);
        return next;
      });
      await load();
    } catch (error) {
      setActionError({
        agent: row.id,
        message: error instanceof Error ? error.message : String(error),
      });
    } finally {
      setBusy(null);
    }
  };

  const visible = useMemo(
    () => model?.agents.filter((a) => showAll || a.installed || a.state.kind !== "absent") ?? [],
    [model, showAll],
  );
  const hidden = (model?.agents.length ?? 0) - visible.length;
  const now = services.now();

  return (
    <>
      <Section>
        <Row
          label="Let AI agents use Tarno"
          detail="Agents such as Claude and Codex can search your clips and save what you ask them to remember. They never see concealed clips or passwords."
          toggle={{ on: enabled, onChange: (on) => void write("mcpEnabled", on) }}
        />
      </Section>
      {enabled && (
        <>
          {model?.warning && (
            <Banner tone="warning" title="Move Tarno first" detail={model.warning} />
          )}
          {loadError !== null && (
            <Banner tone="warning" title="Agents could not be checked" detail={loadError}>
              <Button variant="secondary" onClick={() => void load()}>
                Try again
              </Button>
            </Banner>
          )}
          <Section title="Agents on this computer">
            {!model && <Row label="Looking for agents…" />}
            {visible.map((row) => {
              const action = actionOf(row.state);
              const here = row.state.kind === "app" && row.state.current;
              const error = actionError?.agent === row.id ? actionError.message : null;
              return (
                <div className="mcp-agent-row" key={row.id} data-agent={row.id}>
                  <Icon
                    name={
                      here
                        ? "check-circle"
                        : row.state.kind === "unreadable"
                          ? "alert-triangle"
                          : "link"
                    }
                    className={here ? "mcp-agent-icon mcp-agent-synced" : "mcp-agent-icon"}
                  />
                  <Row
                    label={row.name}
                    detail={statusText(row, error, connected.has(row.id))}
                    control={
                      action ? (
                        <Button
                          variant={action.connect ? "secondary" : "ghost"}
                          disabled={busy !== null}
                          onClick={() => void act(row, action.connect)}
                        >
                          {busy === row.id ? action.busy : action.label}
                        </Button>
                      ) : undefined
                    }
                  />
                </div>
              );
            })}
            {model && hidden > 0 && (
              <Row
                label={hiddenAgentsLabel(hidden)}
                detail="Not found on this computer, but you can connect them anyway"
                onChoose={() => setShowAll(true)}
              />
            )}
          </Section>
          <Section title="What agents can do">
            <Row
              label="Read full text"
              detail="Open a clip's whole text and find words past its preview. Off, agents see titles and previews only."
              toggle={{
                on: settings.mcpAllowContent !== false,
                onChange: (on) => void write("mcpAllowContent", on),
              }}
            />
            <Row
              label="Save and change clips"
              detail="Save new clips, edit and file them, and move them to Trash. Agents that ask before acting, such as Codex, still ask you."
              toggle={{
                on: settings.mcpAllowWrite !== false,
                onChange: (on) => void write("mcpAllowWrite", on),
              }}
            />
          </Section>
          <Section title="Any other agent">
            <Row
              label="Copy a setup prompt"
              detail="Paste it into any AI agent and it connects itself to Tarno."
              control={
                <Button
                  variant="secondary"
                  disabled={!model}
                  onClick={() =>
                    model && copy("prompt", setupPrompt(model.command, services.skillCommand))
                  }
                >
                  {copied === "prompt" ? "Copied" : "Copy prompt"}
                </Button>
              }
            />
            <Row
              label="Set up by hand"
              detail="Add a stdio MCP server named tarno to the agent's settings, then restart it."
              control={
                <Button variant="secondary" onClick={() => setShowSnippet((s) => !s)}>
                  {showSnippet ? "Hide" : "Show"}
                </Button>
              }
            />
            {showSnippet && model && (
              <div className="mcp-snippet">
                <pre>
                  <code>{handSnippet(model.command)}</code>
                </pre>
                <Button
                  variant="secondary"
                  onClick={() => copy("snippet", handSnippet(model.command))}
                >
                  {copied === "snippet" ? "Copied" : "Copy"}
                </Button>
              </div>
            )}
            {services.skillCommand !== "" && (
              <Row
                label="Tarno Memory skill"
                detail="Optional. Teaches agents when to save and how to keep memory tidy. Run this in a terminal."
                control={
                  <Button variant="secondary" onClick={() => copy("skill", services.skillCommand)}>
                    {copied === "skill" ? "Copied" : "Copy command"}
                  </Button>
                }
              />
            )}
          </Section>
          {activity.length > 0 && (
            <Section title="Recent activity">
              <div className="mcp-activity" role="list">
                {activity.slice(0, 8).map((entry, index) => (
                  <div
                    className="mcp-activity"
                    role="listitem"
                    key={`${entry.at}-${index}`}
                    aria-label={`${activityLabel(entry)}, ${activityDetail(entry, now)}`}
                  >
                    <Row label={activityLabel(entry)} detail={activityDetail(entry, now)} />
                  </div>
                ))}
              </div>
            </Section>
          )}
        </>
      )}
    </>
  );
}
