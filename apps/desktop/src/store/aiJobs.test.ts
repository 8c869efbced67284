// The AI job queue's own bookkeeping: idle moments, the power gate's wait and closing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { AiJobQueue, POWER_RECHECK_MS, type AiJobHost, type AiJobSettings } from "./aiJobs";

const CLIP = { id: "c1", type: "text" } as Clip;

function world(settings: AiJobSettings = {}) {
  const gate: { idle: boolean; answer: (allowed: boolean) => void }[] = [];
  const idleRuns: ((idle: boolean) => void)[] = [];
  const enrich = vi.fn(async () => undefined);
  const host: AiJobHost = {
    settings: () => settings,
    storage: {
      getClip: async () => CLIP,
      getClipAiEnrichment: async () => null,
      deleteClipAiEnrichment: async () => undefined,
      saveAiFeedback: async () => undefined,
    },
    cachedClip: () => CLIP,
    enrich,
    onEnriched: async () => undefined,
    publish: async () => undefined,
    refreshSemanticIndex: async () => undefined,
    now: () => "2026-05-01T10:00:00.000Z",
    workAllowed: (idle) => new Promise((answer) => gate.push({ idle, answer })),
    requestIdle: (run) => void idleRuns.push(run),
  };
  return { queue: new AiJobQueue(host), gate, idleRuns, enrich };
}

const states = (queue: AiJobQueue) => queue.getSnapshot().map((job) => job.state);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("AiJobQueue", () => {
  it("only while idle, tells the gate the page was busy when the idle wait ran out", async () => {
    const { queue, gate, idleRuns, enrich } = world({ aiOnlyWhileIdle: true });
    queue.queue(CLIP.id);
    idleRuns.shift()!(false);
    await vi.waitFor(() => expect(gate.map((ask) => ask.idle)).toEqual([false]));
    gate.shift()!.answer(false);
    await vi.advanceTimersByTimeAsync(POWER_RECHECK_MS);
    expect(states(queue)).toEqual(["queued"]);
    idleRuns.shift()!(true);
    await vi.waitFor(() => expect(gate.map((ask) => ask.idle)).toEqual([true]));
    gate.shift()!.answer(true);
    await vi.waitFor(() => expect(enrich).toHaveBeenCalledTimes(1));
  });

  it.each([
    ["allowed", true],
    ["refused", false],
  ])("closed while the gate decides (%s), enriches nothing and waits no more", async (_n, ok) => {
    const { queue, gate, enrich } = world();
    queue.queue(CLIP.id);
    await vi.waitFor(() => expect(gate).toHaveLength(1));
    queue.close();
    gate.shift()!.answer(ok);
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(enrich).not.toHaveBeenCalled();
  });

  it.each(["queue", "rerun"] as const)(
    "a %s while the clip's job waits on the gate starts no second job",
    async (again) => {
      const { queue, gate, enrich } = world();
      queue.queue(CLIP.id);
      await vi.waitFor(() => expect(gate).toHaveLength(1));
      if (again === "queue") queue.queue(CLIP.id);
      else await queue.rerun(CLIP.id);
      await vi.advanceTimersByTimeAsync(0);
      expect(gate).toHaveLength(1);
      expect(states(queue)).toEqual(["queued"]);
      gate.shift()!.answer(true);
      await vi.waitFor(() => expect(states(queue)).toEqual([]));
      expect(enrich).toHaveBeenCalledTimes(1);
    },
  );
});
