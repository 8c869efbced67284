// The models view over a fake core and the page's real download tracker: a download the core
// refuses ends for good, whatever the polls sent before the refusal answer afterwards.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { SUPPORT_MODEL_RELEASE } from "@tarno/core/models";
import type { FakeHandler, FakeShell } from "../../test/fakeShell";
import { ModelsSettings, type ModelsSettingsServices } from "./ModelsSettings";

const REFUSED = "This model is not available in this build yet.";
const PRESETS = [
  ["lite", "Lite", 100_000_000],
  ["balanced", "Balanced", 1_100_000_000],
] as const;

// A fresh page: the tracker is module state, and the bridge and shell must be the same copies.
async function page(handlers: Record<string, FakeHandler>) {
  vi.resetModules();
  const { fakeShell } = await import("../../test/fakeShell");
  const shell = fakeShell(handlers);
  const llm = await import("../../llm/transformModel");
  const services: ModelsSettingsServices = {
    installer: {
      status: async () => ({
        root: "/models",
        installed: true,
        installedFiles: 8,
        requiredFiles: 8,
        installedRelease: SUPPORT_MODEL_RELEASE,
      }),
      ensure: async () => undefined,
      diskUsage: async () => ({ root: "/models", groups: { embeddings: 1, ocr: 1, llm: 0 } }),
      verify: async () => [],
      remove: async () => undefined,
      rollbackStatus: async () => ({ embeddings: false, ocr: false, llm: false }),
      backup: async () => false,
      rollback: async () => undefined,
    },
    outsideDiskUsage: { root: "", groups: { embeddings: 0, ocr: 0, llm: 0 } },
    aiModelInfo: async () => ({}),
    resetAiModelInfo: () => undefined,
    llm,
    index: null,
  };
  return { shell, services };
}

// Every promise chain that waits on no timer runs to its end.
const settle = () => act(() => new Promise<void>((resolve) => setImmediate(resolve)));

let shell: FakeShell | undefined;
afterEach(() => {
  vi.useRealTimers();
  shell?.restore();
  shell = undefined;
});

it("ends a refused download for good and lets another preset be chosen", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  let active = false;
  let selected = "balanced";
  // Answers of polls asked while the core runs the download, kept until the test lets them go.
  const held: (() => void)[] = [];
  const p = await page({
    llm_status: () => "needs-download",
    llm_model_bytes: () => 1_100_000_000,
    llm_hardware_profile: () => ({
      memoryBytes: 8e9,
      gpus: [],
      accelerationAvailable: false,
      backend: "CPU",
    }),
    llm_download_model: () => {
      active = true;
      return null;
    },
    llm_select_model: (call) => {
      selected = (call.args as { id: string }).id;
      return null;
    },
    llm_models: () => {
      const answer = {
        selected,
        models: PRESETS.map(([id, label, bytes]) => ({
          id,
          label,
          detail: label,
          parameters: "1B",
          bytes,
          estimatedRamBytes: bytes,
          license: "Apache-2.0",
          installed: false,
        })),
        downloadStatus: { active, received: 0, total: 1_100_000_000, verifying: false },
      };
      return active ? new Promise((resolve) => held.push(() => resolve(answer))) : answer;
    },
  });
  shell = p.shell;
  render(<ModelsSettings services={p.services} settings={{ aiTransformsEnabled: true }} />);
  await settle();
  const card = within(screen.getByRole("region", { name: "Local transform model" }));
  fireEvent.click(card.getByRole("button", { name: /^Download/ }));
  await settle();
  // The tracker's poll after the start and the view's next poll both reach the running download.
  await act(() => vi.advanceTimersByTimeAsync(500));
  await settle();
  expect(held).toHaveLength(2);

  active = false;
  act(() => p.shell.deliver("llm-model://progress", { phase: "error", message: REFUSED }));
  await act(async () => {
    held.forEach((answer) => answer());
    await new Promise<void>((resolve) => setImmediate(resolve));
  });
  expect(screen.getByRole("alert").textContent).toBe(REFUSED);
  expect(card.queryByText("Downloading")).toBeNull();
  const lite = card.getByRole("radio", { name: /Lite/ });
  expect(lite).toHaveProperty("disabled", false);

  fireEvent.click(lite);
  await settle();
  expect(p.shell.calls.filter((c) => c.command === "llm_select_model").map((c) => c.args)).toEqual([
    { id: "lite" },
  ]);
  expect(card.getByRole("radio", { name: /Lite/ }).getAttribute("aria-checked")).toBe("true");
});
