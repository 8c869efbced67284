// Single-clip changes and Trash in the clip store: read afresh, no write when nothing changes,
// outbox rows only for clips that sync.
import { beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey, sealText } from "@tarno/core/crypto";
import { memoryBlobStore } from "../blobs/blobStore";
import { storeBlobRef } from "../blobs/blobRefs";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { FUTURE, PAST, makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "./clipRepo";
import { NOT_ON_DEVICE } from "./clipTypes";
import { testEngine } from "./testing/engine";

describe("changes of clips", () => {
  let group: GroupKey;
  let storage: MemoryStorage;
  let repo: ClipRepo;
  let blobs: ReturnType<typeof memoryBlobStore>;
  const outbox = () => storage.outboxSeqs().length;

  beforeEach(async () => {
    group = generateGroupKey();
    storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
    blobs = memoryBlobStore();
    repo = new ClipRepo({
      engine: testEngine(storage, blobs, group, { deviceId: "device00000a", counter: 10 }),
      surface: "main",
      desktop: false,
      now: () => new Date("2026-05-01T10:00:00.000Z"),
    });
    await repo.start();
  });

  it("writes no outbox row for a local-only clip, and one when it is released", async () => {
    await storage.upsertClip(makeClip(group, "c1", { meta: { localOnly: true } }));
    await repo.togglePin("c1");
    expect((await storage.getClip("c1"))?.pinned).toBe(true);
    expect(outbox()).toBe(0);
    await repo.setLocalOnly("c1", true);
    expect(outbox()).toBe(0);
    await repo.setLocalOnly("c1", false);
    expect(outbox()).toBe(1);
    expect((await storage.getClip("c1"))?.meta.localOnly).toBeUndefined();
    expect((await storage.getClip("c1"))?.fieldsClock.counter).toBeGreaterThan(10);
  });

  it("writes nothing for the expiry a clip already has", async () => {
    await storage.upsertClip(makeClip(group, "c1", { expiresAt: FUTURE }));
    const before = (await storage.getClip("c1"))!;
    await repo.setExpiry("c1", FUTURE);
    const after = (await storage.getClip("c1"))!;
    expect([after.updatedAt, after.fieldsClock]).toEqual([before.updatedAt, before.fieldsClock]);
    expect(outbox()).toBe(0);
    await repo.setExpiry("c1", null);
    expect((await storage.getClip("c1"))?.expiresAt).toBeUndefined();
  });

  it("keeps the very first title, and an edited body drops the blob, the HTML and the revisions", async () => {
    await storage.upsertClip(
      makeClip(group, "c1", {
        title: "First",
        html: sealText(group, "<b>x</b>"),
        blob: {
          id: "a".repeat(64),
          keyId: group.id,
          iv: "AAAAAAAAAAAAAAAA",
          bytes: 3,
          mime: "text/plain",
        },
      }),
    );
    await storage.saveClipRevision({
      id: "r1",
      clipId: "c1",
      title: "First",
      content: sealText(group, "old"),
      bytes: 3,
      reason: "conflict",
      createdAt: PAST,
    } as never);
    await repo.editClip("c1", { title: "Second" });
    await repo.editClip("c1", { title: "Third", body: "new body" });
    const clip = (await storage.getClip("c1"))!;
    expect(clip.title).toBe("Third");
    expect(clip.meta.originalTitle).toBe("First");
    expect(clip.blob).toBeUndefined();
    expect(clip.html).toBeUndefined();
    expect(storage.clipPlaintext(clip)).toBe("new body");
    expect(await storage.listClipRevisions("c1")).toEqual([]);
  });

  it("moves to Trash and back; an expired clip leaves Trash without joining the list", async () => {
    await storage.upsertClip(makeClip(group, "live"));
    await storage.upsertClip(makeClip(group, "old", { expiresAt: "2026-04-01T00:00:00.000Z" }));
    await repo.refresh();
    await repo.remove(["live", "old"]);
    expect(repo.items).toEqual([]);
    expect(
      repo
        .getTrashSnapshot()
        .map((card) => card.id)
        .sort(),
    ).toEqual(["live", "old"]);
    await repo.restore(["live", "old"]);
    expect(repo.items.map((card) => card.id)).toEqual(["live"]);
    expect(repo.getTrashSnapshot()).toEqual([]);
    expect((await storage.getClip("old"))?.deletedAt).toBeUndefined();
  });

  it("purges only what is in Trash but drops every given id from the Trash list", async () => {
    await storage.upsertClip(makeClip(group, "keep"));
    await storage.upsertClip(makeClip(group, "bin"));
    await repo.remove(["bin"]);
    await repo.purge(["keep", "bin"]);
    expect(await storage.getClip("keep")).not.toBeNull();
    expect(await storage.getClip("bin")).toBeNull();
    expect(repo.getTrashSnapshot()).toEqual([]);
  });

  it("shows Pinned or Unpinned after the display's pin, and Deleted after its delete", async () => {
    await storage.upsertClip(makeClip(group, "c1"));
    await repo.runHudAction("pin", "c1");
    await repo.runHudAction("pin", "c1");
    await repo.runHudAction("delete", "c1");
    expect(repo.announced.map((m) => m.title)).toEqual(["Pinned", "Unpinned", "Deleted"]);
  });

  it("reads texts of many clips, naming concealed ones and reading blob texts", async () => {
    const big = await storeBlobRef(
      blobs,
      group,
      new TextEncoder().encode("from a blob"),
      "text/plain",
    );
    await storage.upsertClip(makeClip(group, "a", { text: "first" }));
    await storage.upsertClip(
      makeClip(group, "b", { sensitive: true, meta: { sensitiveReason: "api-token" } }),
    );
    await storage.upsertClip(makeClip(group, "c", { text: "", blob: big }));
    await storage.upsertClip(makeClip(group, "d", { deletedAt: PAST }));
    expect(await repo.plaintextOfMany(["a", "b", "c", "d", "missing"])).toBe(
      "first\n\n[concealed api-token]\n\nfrom a blob",
    );
    await repo.refresh();
    expect((await repo.clipItems(["d", "a", "c"])).map((card) => card.id)).toEqual(["a", "c"]);
  });

  it("hands a paste the whole text of a clip kept in a blob, and fails rather than shorten it", async () => {
    const text = "BIG start marker\n" + "line of a long text\n".repeat(50) + "end marker";
    const big = await storeBlobRef(blobs, group, new TextEncoder().encode(text), "text/plain");
    await storage.upsertClip(
      makeClip(group, "big", { text: "", preview: "BIG start marker", blob: big }),
    );
    const gone = { ...big, id: "f".repeat(64) };
    await storage.upsertClip(makeClip(group, "gone", { text: "", blob: gone }));
    // Read from storage, then from the loaded clips.
    expect(await repo.plaintextOf("big")).toBe(text);
    await repo.refresh();
    expect(await repo.plaintextOf("big")).toBe(text);
    await expect(repo.plaintextOf("gone")).rejects.toThrow(NOT_ON_DEVICE);
    expect(await repo.plaintextOf("missing")).toBe("");
  });

  it("passes a picture added by hand even with picture capture off", async () => {
    await repo.updateSetting("captureImages", false);
    const bytes = Uint8Array.of(137, 80, 78, 71, 13, 10, 26, 10, 1, 2, 3);
    expect(
      await repo.addImageClip({ dataUrl: "data:image/png;base64,AAAA", bytes, mime: "image/png" }),
    ).toBe("saved");
    const [clip] = await storage.listClips();
    expect(clip).toMatchObject({ type: "image", meta: { sourceApp: "Tarno", bytes: 11 } });
  });

  it("keeps a conflict copy only of a snippet, and restoring it consumes it", async () => {
    const snippet = makeClip(group, "s1", { text: "Hi {{name}}", title: "Greeting" });
    const plain = makeClip(group, "p1", { text: "no placeholders" });
    await storage.upsertClip({ ...snippet, content: sealText(group, "Hello {{name}}!") });
    await storage.upsertClip(plain);
    await repo.recordConflictBackup(snippet, "from Laptop");
    await repo.recordConflictBackup(plain);
    expect(await repo.listRevisions("p1")).toEqual([]);
    const [revision] = await repo.listRevisions("s1");
    expect(revision).toMatchObject({ reason: "conflict", operation: "from Laptop", bytes: 11 });
    expect(repo.revisionText(revision!)).toBe("Hi {{name}}");
    await repo.restoreRevision("s1", revision!.id);
    expect(storage.clipPlaintext((await storage.getClip("s1"))!)).toBe("Hi {{name}}");
    expect(await repo.listRevisions("s1")).toEqual([]);
  });
});
