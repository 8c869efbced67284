// Order and failure behaviour of the serial queue and the semaphore.
import { afterEach, describe, expect, it, vi } from "vitest";
import { Semaphore } from "./semaphore";
import { SerialQueue } from "./serialQueue";

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.useRealTimers();
});

describe("SerialQueue", () => {
  it("runs tasks one after another in submission order, across awaits", async () => {
    const queue = new SerialQueue();
    const log: string[] = [];
    const first = deferred();
    const a = queue.run(async () => {
      log.push("a start");
      await first.promise;
      log.push("a end");
      return "a";
    });
    const b = queue.run(() => {
      log.push("b");
      return "b";
    });
    await flush();
    expect(log).toEqual(["a start"]);
    first.resolve();
    await expect(Promise.all([a, b])).resolves.toEqual(["a", "b"]);
    expect(log).toEqual(["a start", "a end", "b"]);
  });

  it("lets the next task run after one that throws, and gives the caller its error", async () => {
    const queue = new SerialQueue();
    const failing = queue.run(() => {
      throw new Error("capture failed");
    });
    const next = queue.run(async () => "next");
    await expect(failing).rejects.toThrow("capture failed");
    await expect(next).resolves.toBe("next");
  });

  it("calls onSlow once for a task still running, never for one that finished in time", async () => {
    vi.useFakeTimers();
    const queue = new SerialQueue();
    const slow = vi.fn();
    const fast = vi.fn();
    const gate = deferred();
    await queue.run(async () => "quick", { slowAfterMs: 100, onSlow: fast });
    const running = queue.run(() => gate.promise, { slowAfterMs: 100, onSlow: slow });
    await vi.advanceTimersByTimeAsync(99);
    expect(slow).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(500);
    expect(slow).toHaveBeenCalledTimes(1);
    gate.resolve();
    await running;
    await vi.advanceTimersByTimeAsync(1000);
    expect(fast).not.toHaveBeenCalled();
    expect(slow).toHaveBeenCalledTimes(1);
  });
});

describe("Semaphore", () => {
  it("runs at most max tasks and serves waiters first in, first out", async () => {
    const semaphore = new Semaphore(2);
    const gates = [deferred(), deferred(), deferred(), deferred()];
    const started: number[] = [];
    const runs = gates.map((gate, i) =>
      semaphore.run(async () => {
        started.push(i);
        await gate.promise;
        return i;
      }),
    );
    await flush();
    expect(started).toEqual([0, 1]);
    expect(semaphore.inFlight).toBe(2);
    gates[1]!.resolve();
    await flush();
    expect(started).toEqual([0, 1, 2]);
    expect(semaphore.inFlight).toBe(2);
    gates[0]!.reject(new Error("thumbnail failed"));
    await expect(runs[0]).rejects.toThrow("thumbnail failed");
    await flush();
    expect(started).toEqual([0, 1, 2, 3]);
    gates[2]!.resolve();
    gates[3]!.resolve();
    await expect(Promise.all(runs.slice(1))).resolves.toEqual([1, 2, 3]);
    expect(semaphore.inFlight).toBe(0);
  });

  it.each([0, -1, 1.5, Number.NaN])("refuses %s slots", (max) => {
    expect(() => new Semaphore(max)).toThrow(
      "A semaphore needs a whole number of slots, at least one.",
    );
  });
});
