// The pages' language-model client against a fake shell: streams keep their own events, aborts
// and silence end them as the callers expect, and one download tracker per page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeHandler, FakeShell } from "../test/fakeShell";

type Client = typeof import("./transformModel");

const STOPPED_BEFORE = "The transform model stopped before it finished. Try again.";

// A fresh page: the tracker is module state, and the bridge and shell must be the same copies.
async function page(handlers: Record<string, FakeHandler> = {}) {
  vi.resetModules();
  const { fakeShell } = await import("../test/fakeShell");
  const shell = fakeShell({ llm_transform: () => null, llm_cancel: () => null, ...handlers });
  const llm: Client = await import("./transformModel");
  return { shell, llm };
}

function requestIds(shell: FakeShell): string[] {
  return shell.calls
    .filter((c) => c.command === "llm_transform")
    .map((c) => (c.args as { id: string }).id);
}

async function waitForRequests(shell: FakeShell, n: number): Promise<string[]> {
  await vi.waitFor(() => expect(requestIds(shell)).toHaveLength(n));
  return requestIds(shell);
}

async function drain(stream: AsyncIterable<string>): Promise<{ pieces: string[]; error?: string }> {
  const pieces: string[] = [];
  try {
    for await (const piece of stream) pieces.push(piece);
    return { pieces };
  } catch (error) {
    return { pieces, error: (error as Error).message };
  }
}

let shell: FakeShell | undefined;
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  shell?.restore();
  shell = undefined;
  localStorage.clear();
});

describe("streams", () => {
  it("keep their own tokens, and an error of no request ends both", async () => {
    const p = await page();
    shell = p.shell;
    const a = drain(p.llm.transformModel.transform("first", { id: "summarize" }));
    const b = drain(p.llm.transformModel.transform("second", { id: "explain" }));
    const [idA, idB] = await waitForRequests(p.shell, 2);
    p.shell.deliver("llm://event", { kind: "ready" });
    p.shell.deliver("llm://event", { kind: "token", id: idA, text: "a1" });
    p.shell.deliver("llm://event", { kind: "token", id: idB, text: "b1" });
    p.shell.deliver("llm://event", { kind: "token", id: "someone-else", text: "zz" });
    p.shell.deliver("llm://event", { kind: "error", id: "", message: STOPPED_BEFORE });
    expect(await a).toEqual({ pieces: ["a1"], error: STOPPED_BEFORE });
    expect(await b).toEqual({ pieces: ["b1"], error: STOPPED_BEFORE });
    const sent = p.shell.calls.find((c) => c.command === "llm_transform")!.args;
    expect(sent).toMatchObject({ id: idA, maxOutputTokens: 320 });
  });

  it("end quietly on abort, after what arrived, and tell the worker by id", async () => {
    const p = await page({ llm_cancel: () => Promise.reject(new Error("gone")) });
    shell = p.shell;
    const controller = new AbortController();
    const run = drain(p.llm.transformModel.transform("text", { id: "explain" }, controller.signal));
    const [id] = await waitForRequests(p.shell, 1);
    p.shell.deliver("llm://event", { kind: "token", id, text: "Part" });
    p.shell.deliver("llm://event", { kind: "token", id, text: "ial" });
    controller.abort();
    expect(await run).toEqual({ pieces: ["Part", "ial"] });
    expect(p.shell.calls.filter((c) => c.command === "llm_cancel").map((c) => c.args)).toEqual([
      { id },
    ]);
  });

  it("hand out a done's last tokens; a cancelled done nobody asked for is an error", async () => {
    const p = await page();
    shell = p.shell;
    const whole = drain(p.llm.transformModel.transform("one", { id: "explain" }));
    const cut = drain(p.llm.transformModel.transform("two", { id: "explain" }));
    const [idWhole, idCut] = await waitForRequests(p.shell, 2);
    for (const text of ["A", "B", "C"]) {
      p.shell.deliver("llm://event", { kind: "token", id: idWhole, text });
    }
    p.shell.deliver("llm://event", { kind: "done", id: idWhole, cancelled: false });
    p.shell.deliver("llm://event", { kind: "token", id: idCut, text: "half" });
    p.shell.deliver("llm://event", { kind: "done", id: idCut, cancelled: true });
    expect(await whole).toEqual({ pieces: ["A", "B", "C"] });
    expect(await cut).toEqual({
      pieces: ["half"],
      error: "The transform was interrupted. Try again.",
    });
  });

  it("give up after 120 s of silence, counted from the last event", async () => {
    vi.useFakeTimers();
    const p = await page();
    shell = p.shell;
    let outcome: { pieces: string[]; error?: string } | null = null;
    void drain(p.llm.transformModel.transform("text", { id: "explain" })).then(
      (o) => (outcome = o),
    );
    await vi.advanceTimersByTimeAsync(0);
    const [id] = requestIds(p.shell);
    await vi.advanceTimersByTimeAsync(119_000);
    p.shell.deliver("llm://event", { kind: "token", id, text: "slow" });
    await vi.advanceTimersByTimeAsync(119_000);
    expect(outcome).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(outcome).toEqual({
      pieces: ["slow"],
      error: "The transform model stopped responding. Try again.",
    });
  });
});

describe("outside the app and the backend choice", () => {
  it("answers the fallbacks and sends nothing", async () => {
    vi.resetModules();
    const llm: Client = await import("./transformModel");
    expect(() => llm.transformModel.transform("x", { id: "summarize" })).toThrow(
      "Transforms need the desktop app.",
    );
    await expect(llm.startModelDownload()).rejects.toThrow(
      "The transform model needs the desktop app.",
    );
    expect(await llm.transformModel.status()).toBe("unsupported");
    expect(await llm.listModels()).toMatchObject({ selected: "balanced", models: [] });
  });

  it("counts an unknown stored backend as unset, and the system model as absent here", async () => {
    const p = await page({ llm_status: () => "ready", llm_model_id: () => "SmolLM2" });
    shell = p.shell;
    localStorage.setItem("tarno.llm-backend", "cloud");
    expect(p.llm.getLlmBackend()).toBe("local-model");
    expect(await p.llm.transformModel.model()).toBe("SmolLM2");
    localStorage.setItem("tarno.llm-backend", "apple-intelligence");
    expect(await p.llm.transformModel.status()).toBe("unsupported");
    expect(await p.llm.transformModel.model()).toBeNull();
    expect(p.shell.commands()).not.toContain("apple_intelligence_status");
  });
});

describe("the download tracker", () => {
  let active = true;
  let status = "needs-download";
  beforeEach(() => {
    vi.useFakeTimers();
    active = true;
    status = "needs-download";
  });
  const handlers = (): Record<string, FakeHandler> => ({
    llm_model_bytes: () => 100_000_000,
    llm_download_model: () => null,
    llm_status: () => status,
    llm_models: () => ({
      selected: "lite",
      models: [],
      downloadStatus: { active, received: 10, total: 100_000_000, verifying: false },
    }),
  });

  it("starts one download however often it is asked", async () => {
    const p = await page(handlers());
    shell = p.shell;
    const events: string[] = [];
    p.llm.subscribeModelDownload((e) => events.push(e.phase));
    await Promise.all([p.llm.startModelDownload(), p.llm.startModelDownload()]);
    await p.llm.startModelDownload();
    expect(p.shell.commands().filter((c) => c === "llm_download_model")).toHaveLength(1);
    expect(events[0]).toBe("progress");
  });

  it("tells a late subscriber the running download, or the stored error", async () => {
    const p = await page(handlers());
    shell = p.shell;
    p.llm.subscribeModelDownload(() => undefined);
    p.shell.deliver("llm-model://progress", { phase: "progress", received: 5, total: 9 });
    p.shell.deliver("llm-model://progress", { phase: "verifying" });
    const later: unknown[] = [];
    p.llm.subscribeModelDownload((e) => later.push(e));
    expect(later).toEqual([{ phase: "progress", received: 5, total: 9 }, { phase: "verifying" }]);
    p.shell.deliver("llm-model://progress", { phase: "error", message: "Disk full." });
    const last: unknown[] = [];
    p.llm.subscribeModelDownload((e) => last.push(e));
    expect(last).toEqual([{ phase: "error", message: "Disk full." }]);
  });

  it("lets no poll asked for before a refusal bring the download back", async () => {
    active = false;
    const held: (() => void)[] = [];
    const p = await page({
      ...handlers(),
      llm_download_model: () => {
        active = true;
        return null;
      },
      llm_models: () => {
        const answer = {
          selected: "balanced",
          models: [],
          downloadStatus: { active, received: 0, total: 1_100_000_000, verifying: false },
        };
        return active ? new Promise((resolve) => held.push(() => resolve(answer))) : answer;
      },
    });
    shell = p.shell;
    const events: string[] = [];
    p.llm.subscribeModelDownload((e) => events.push(e.phase));
    await p.llm.startModelDownload();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    // The core refuses at once; the poll sent while it was still starting answers afterwards.
    active = false;
    const refusal = { phase: "error", message: "This model is not available in this build yet." };
    p.shell.deliver("llm-model://progress", refusal);
    held.forEach((answer) => answer());
    await vi.advanceTimersByTimeAsync(2_000);
    expect(events).toEqual(["progress", "error"]);
    const late: unknown[] = [];
    p.llm.subscribeModelDownload((e) => late.push(e));
    expect(late).toEqual([refusal]);
  });

  it.each([
    ["ready", "done"],
    ["needs-download", "cancelled"],
  ])("decides a missed end by the model's status %s: %s", async (after, outcome) => {
    const p = await page(handlers());
    shell = p.shell;
    const events: string[] = [];
    p.llm.subscribeModelDownload((e) => events.push(e.phase));
    await p.llm.startModelDownload();
    active = false;
    status = after;
    await vi.advanceTimersByTimeAsync(500);
    expect(events.at(-1)).toBe(outcome);
    const polls = p.shell.commands().filter((c) => c === "llm_models").length;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.shell.commands().filter((c) => c === "llm_models")).toHaveLength(polls);
  });
});
