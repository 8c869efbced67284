// Changes that device sync brings in: one refresh per burst, one blob clean-up per 5 s, and the
// newest clip from another device copied when it is fresh.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { memoryBlobStore, type BlobStoreClient } from "../blobs/blobStore";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { makeClip } from "../storage/testing/fixtures";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { ClipRepo } from "./clipRepo";
import { testEngine } from "./testing/engine";

describe("remote changes", () => {
  let group: GroupKey;
  let storage: MemoryStorage;
  let blobs: BlobStoreClient;
  let repo: ClipRepo;
  let shell: FakeShell;
  const now = new Date("2026-05-01T10:00:00.000Z");
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    shell = fakeShell({ copy_text: () => null, database_revision: () => 1 });
    group = generateGroupKey();
    storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
    blobs = memoryBlobStore();
    repo = new ClipRepo({
      engine: testEngine(storage, blobs, group, { deviceId: "thisdevice00", counter: 0 }),
      surface: "main",
      desktop: false,
      now: () => now,
    });
    await repo.start();
  });

  afterEach(() => {
    repo.close();
    shell.restore();
    vi.useRealTimers();
  });

  const copies = () => shell.calls.filter((c) => c.command === "copy_text").map((c) => c.args);

  it("copies the newest clip captured elsewhere under a minute ago, not an older one or its own", async () => {
    await storage.upsertClip(
      makeClip(group, "fresh", { text: "from the phone", createdAt: ago(59_000) }),
    );
    await storage.upsertClip(makeClip(group, "stale", { text: "too old", createdAt: ago(61_000) }));
    await repo.handleRemoteChanges(
      [{ kind: "clip", id: "stale", createdAt: ago(61_000) }],
      "phone",
    );
    await repo.handleRemoteChanges(
      [{ kind: "clip", id: "fresh", createdAt: ago(59_000) }],
      "thisdevice00",
    );
    expect(copies()).toEqual([]);
    await repo.handleRemoteChanges(
      [
        { kind: "clip", id: "stale", createdAt: ago(61_000) },
        { kind: "clip", id: "fresh", createdAt: ago(59_000) },
      ],
      "phone",
    );
    expect(copies()).toEqual([{ text: "from the phone", html: null }]);
    repo.setAutoCopyRemoteEnabled(false);
    await repo.handleRemoteChanges(
      [{ kind: "clip", id: "fresh", createdAt: ago(59_000) }],
      "phone",
    );
    expect(copies()).toHaveLength(1);
  });

  it("refreshes a burst once after 120 ms and cleans blobs once for two purges within 5 s", async () => {
    const list = vi.spyOn(blobs, "list");
    await storage.upsertClip(makeClip(group, "a"));
    await repo.handleRemoteChanges([{ kind: "purge", id: "x" }], "phone");
    await vi.advanceTimersByTimeAsync(1_000);
    await repo.handleRemoteChanges(
      [
        { kind: "purge", id: "y" },
        { kind: "clip", id: "a" },
      ],
      "phone",
    );
    expect(repo.items).toEqual([]);
    await vi.advanceTimersByTimeAsync(120);
    // The refresh decrypts with the real Web Crypto, which ends outside the faked clock.
    await vi.waitFor(() => expect(repo.items.map((card) => card.id)).toEqual(["a"]), {
      timeout: 10_000,
    });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(list).toHaveBeenCalledTimes(1);
  });
});
