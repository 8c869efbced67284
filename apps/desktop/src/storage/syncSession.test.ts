// Two sessions over the in-memory storage, joined by a pipe that seals every message into a
// frame: announcements, ranges within the window, the acknowledgement watch, restarts, live
// ranges and holes.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import type { SyncMessage } from "@tarno/core/sync";
import { makeClip } from "./testing/fixtures";
import { Pipe, capture, kinds, memoryDevice, type Device } from "./testing/syncPipe";

const A = "origin-aaaa1";
const B = "origin-bbbb1";

const ranges = (messages: readonly SyncMessage[]) =>
  messages.filter((m) => m.t === "range") as (SyncMessage & {
    after: number;
    upTo: number;
    records: unknown[];
    answer?: true;
    done?: true;
  })[];

describe("SyncSession", () => {
  let group: GroupKey;
  let a: Device;
  let b: Device;

  async function fill(d: Device, n: number, prefix = "c"): Promise<void> {
    for (let i = 0; i < n; i += 1) await capture(d, makeClip(group, `${prefix}${i}`));
  }

  beforeEach(async () => {
    group = generateGroupKey();
    a = await memoryDevice(group, A);
    b = await memoryDevice(group, B);
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it("exchanges two announcements each and no range when both hold the same", async () => {
    await fill(a, 3);
    const read = await a.replica.readRange(A, 0, 3, 200);
    await b.replica.applyRange({ origin: A, after: 0, upTo: 3, records: read.records });
    const pipe = new Pipe(a, b);
    await pipe.open();
    await pipe.settle();
    expect(kinds(pipe.a.sent)).toEqual(["have", "have"]);
    expect(kinds(pipe.b.sent)).toEqual(["have", "have"]);
    expect(pipe.a.session.inspect().converged).toBe(true);
    expect(pipe.b.session.inspect().converged).toBe(true);
  });

  it("sends 450 records in ranges of at most 200, never more than 2 unacknowledged", async () => {
    await fill(a, 450);
    const pipe = new Pipe(a, b);
    await pipe.open();
    await pipe.settle();
    const sent = ranges(pipe.a.sent);
    expect(sent.map((r) => [r.after, r.upTo])).toEqual([
      [0, 200],
      [200, 400],
      [400, 450],
    ]);
    expect(pipe.a.peakInFlight).toBe(2);
    expect(await b.storage.syncVector()).toEqual(await a.storage.syncVector());
    expect((await b.storage.listClips()).length).toBe(450);
    expect(pipe.a.session.inspect()).toMatchObject({ converged: true, inFlight: 0 });
    expect(pipe.b.session.inspect().converged).toBe(true);
  });

  it("sends again from the peer's announced vector after 60 s without acknowledgements", async () => {
    vi.useFakeTimers();
    await fill(a, 450);
    const pipe = new Pipe(a, b);
    await pipe.open();
    pipe.b.held = true;
    await pipe.settle(); // A hears B and sends two ranges that never arrive
    expect(ranges(pipe.a.sent).map((r) => r.after)).toEqual([0, 200]);
    await vi.advanceTimersByTimeAsync(59_999);
    await pipe.a.session.whenIdle();
    expect(ranges(pipe.a.sent)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await pipe.a.session.whenIdle();
    expect(ranges(pipe.a.sent).map((r) => r.after)).toEqual([0, 200, 0, 200]);
    pipe.b.inbox.length = 0;
    pipe.b.held = false;
    await vi.advanceTimersByTimeAsync(60_000);
    await pipe.settle();
    expect((await b.storage.listClips()).length).toBe(450);
  });

  it("forgets its counters when the peer starts a new session", async () => {
    await fill(a, 5);
    const pipe = new Pipe(a, b);
    await pipe.open();
    await pipe.settle();
    expect(pipe.a.session.inspect().rangesSent).toBe(1);
    const before = pipe.a.session.inspect().peerSid;
    pipe.restart("b");
    await pipe.b.session.open();
    await pipe.settle();
    const after = pipe.a.session.inspect();
    expect(after.peerSid).not.toBe(before);
    expect(after).toMatchObject({
      rangesSent: 0,
      rangesReceived: 0,
      sentUpTo: {},
      converged: true,
    });
  });

  it("sends twenty quick changes made with the window full as one live range of the last 16", async () => {
    await fill(a, 450);
    const pipe = new Pipe(a, b);
    await pipe.open();
    // A hears B and fills its window; B's acknowledgements are held back.
    pipe.b.held = true;
    await pipe.settle();
    pipe.a.held = true;
    pipe.b.held = false;
    await pipe.settle();
    expect(ranges(pipe.a.sent)).toHaveLength(2);
    await fill(a, 20, "quick");
    await pipe.a.session.localChanged();
    const live = ranges(pipe.a.sent)[2]!;
    expect([live.after, live.upTo, live.records.length]).toEqual([454, 470, 16]);
    pipe.a.held = false;
    await pipe.settle();
    expect(await b.storage.syncVector()).toEqual(await a.storage.syncVector());
    expect((await b.storage.listClips()).length).toBe(470);
  });

  it("asks for holes 5, 6 and 30 with one want of 5 to 6", async () => {
    await fill(a, 30);
    await b.replica.noteHoles(A, [5, 6, 30]);
    const pipe = new Pipe(a, b);
    await pipe.open();
    await pipe.settle();
    const wants = pipe.b.sent.filter((m) => m.t === "want");
    expect(wants[0]).toEqual({ t: "want", origin: A, after: 4, upTo: 6 });
    // Each answer is followed by the next want, until every hole is answered.
    expect(wants).toContainEqual({ t: "want", origin: A, after: 29, upTo: 30 });
    expect(await b.replica.holesFor("anyone", 10)).toEqual([]);
  });

  it("ignores a want of more than 10,000 numbers and answers 450 in several ranges", async () => {
    await fill(a, 450);
    const pipe = new Pipe(a, b);
    await pipe.open();
    await pipe.settle();
    const before = pipe.a.sent.length;
    await pipe.a.session.receive({ t: "want", origin: A, after: 0, upTo: 10_001 });
    await pipe.a.session.whenIdle();
    expect(pipe.a.sent.length).toBe(before);
    await pipe.a.session.receive({ t: "want", origin: A, after: 0, upTo: 450 });
    await pipe.a.session.whenIdle();
    const answers = ranges(pipe.a.sent.slice(before));
    expect(answers.map((r) => [r.after, r.upTo, r.answer, r.done ?? false])).toEqual([
      [0, 200, true, false],
      [200, 400, true, false],
      [400, 450, true, true],
    ]);
  });
});
