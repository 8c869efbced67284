// The MCP tab over a scripted core: what shows while agent access is off, agent rows and their
// actions, the hidden agents, the activity list and the copied texts.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { AgentConfigFile } from "../../agents/agentConfig";
import type { McpActivityEntry } from "../../agents/agentTable";
import { createStandInStore, installClipStore } from "../../store/clipStore";
import { McpTab, type McpTabServices } from "./McpTab";
import { handSnippet, setupPrompt } from "./mcpTabTexts";

const TARNO = "/opt/tarno/tarno";
const NOW = new Date("2026-12-18T12:00:00.000Z");
// The stand-in store types only the keys every window reads.
const ON = { mcpEnabled: true } as never;

function scripted(
  files: Record<string, Partial<AgentConfigFile>>,
  activity: McpActivityEntry[] = [],
) {
  const calls: string[] = [];
  const copied: string[] = [];
  const disk = new Map(Object.entries(files));
  const services: McpTabServices = {
    serverCommand: async () => {
      calls.push("command");
      return { command: TARNO, warning: null };
    },
    agentFiles: async () => {
      calls.push("files");
      return [
        "claude",
        "claude-desktop",
        "codex",
        "cursor",
        "gemini",
        "windsurf",
        "vscode",
        "kimi",
      ].map((id) => ({
        id,
        path: `/home/${id}`,
        installed: false,
        contents: null,
        error: null,
        ...disk.get(id),
      }));
    },
    writeAgentFile: async (agent, _previous, contents) => {
      disk.set(agent, { ...disk.get(agent), contents });
    },
    copyText: async (text) => void copied.push(text),
    activity: () => activity,
    subscribeActivity: () => () => undefined,
    now: () => NOW,
    skillCommand: "",
  };
  return { services, calls, copied };
}

const rowOf = (name: string) => screen.getByText(name).closest(".mcp-agent-row") as HTMLElement;

describe("the MCP tab", () => {
  afterEach(() => installClipStore(createStandInStore()));

  it("shows only the first switch and reads no agent files while agent access is off", () => {
    installClipStore(createStandInStore({ settings: { mcpEnabled: false } as never }));
    const { services, calls } = scripted({});
    render(<McpTab services={services} />);
    expect(screen.getByText("Let AI agents use Tarno")).toBeTruthy();
    expect(screen.queryByText("What agents can do")).toBeNull();
    expect(calls).toEqual([]);
  });

  it("shows rows, connects Claude Code with its restart hint and hides what is not here", async () => {
    installClipStore(createStandInStore({ settings: ON }));
    const { services } = scripted({
      claude: { installed: true },
      cursor: { installed: true, contents: "{ nope" },
      codex: { installed: true },
      gemini: { installed: true },
      windsurf: { installed: true },
      vscode: { installed: true },
    });
    render(<McpTab services={services} />);
    await screen.findByText("Claude Code");
    expect(rowOf("Cursor").textContent).toContain("The config file is not valid JSON.");
    expect(rowOf("Cursor").querySelector("button")).toBeNull();
    expect(screen.getByText("2 more agents Tarno can connect")).toBeTruthy();
    fireEvent.click(rowOf("Claude Code").querySelector("button")!);
    await waitFor(() =>
      expect(rowOf("Claude Code").textContent).toContain(
        "Connected. Start a new Claude Code session.",
      ),
    );
    expect(rowOf("Claude Code").querySelector("button")!.textContent).toBe("Remove");
  });

  it("says one more agent in the singular and lists refused calls", async () => {
    installClipStore(createStandInStore({ settings: ON }));
    const installed = { installed: true };
    const { services } = scripted(
      {
        claude: installed,
        "claude-desktop": installed,
        codex: installed,
        cursor: installed,
        gemini: installed,
        windsurf: installed,
        vscode: installed,
      },
      [
        { at: "2026-12-18T11:59:40.000Z", agent: "Codex", tool: "create_clip", ok: false },
        { at: "2026-12-18T10:30:00.000Z", agent: "Claude Code", tool: "create_clip", ok: true },
      ],
    );
    render(<McpTab services={services} />);
    expect(await screen.findByText("1 more agent Tarno can connect")).toBeTruthy();
    expect(screen.getByText("Codex saved a clip").closest(".settings-row")!.textContent).toContain(
      "Refused or failed",
    );
    expect(
      screen.getByText("Claude Code saved a clip").closest(".settings-row")!.textContent,
    ).toContain("1h 30m ago");
    expect(screen.queryByText("Tarno Memory skill")).toBeNull();
  });

  it("copies the setup prompt", async () => {
    installClipStore(createStandInStore({ settings: ON }));
    const { services, copied } = scripted({});
    render(<McpTab services={services} />);
    const button = await screen.findByRole("button", { name: "Copy prompt" });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    act(() => void fireEvent.click(button));
    expect(copied).toEqual([setupPrompt(TARNO, "")]);
    expect(button.textContent).toBe("Copied");
  });
});

describe("the copied texts", () => {
  it("are the snippet and the prompt, byte for byte", () => {
    expect(handSnippet("/t")).toBe(
      '{\n  "mcpServers": {\n    "tarno": {\n      "command": "/t",\n      "args": [\n        "mcp"\n      ]\n    }\n  }\n}',
    );
    expect(setupPrompt("/t", "install-skill")).toBe(
      [
        "Connect yourself to Tarno, my clipboard manager, over MCP, so you can search my clips and save things I ask you to remember.",
        "",
        'Add a local stdio MCP server named "tarno" to your own user-level MCP configuration (not this project\'s):',
        "- command: /t",
        '- args: ["mcp"]',
        "",
        "In a JSON config that is:",
        handSnippet("/t"),
        "",
        "In Codex's ~/.codex/config.toml it is:",
        "[mcp_servers.tarno]",
        'command = "/t"',
        'args = ["mcp"]',
        "startup_timeout_sec = 60",
        "",
        "Keep every other server and setting in that file exactly as it is. If you cannot edit your own configuration, tell me which file to change and what to add.",
        "Then tell me to restart you so the server loads. After the restart, check it works by listing my Tarno collections.",
        "Optional: install the Tarno Memory skill with: install-skill",
      ].join("\n"),
    );
  });
});
