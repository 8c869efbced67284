// One behaviour suite for every storage of the pages: each implementation (in memory, SQLite over
// any SQL transport) must pass the same cases, so later subsystems can test against either.
import { beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey, openText, sealText } from "@tarno/core/crypto";
import { pageLogEntries } from "../../errors/log";
import { clipOpener } from "../../runtime/runtimeContext";
import type { Clip } from "@tarno/core/clip";
import { clipRow, type OutboxBody, type ClipRevision } from "@tarno/core/records";
import type { PageStorage } from "../types";
import { FUTURE, makeClip, PAST, type HarnessFactory, type StorageHarness } from "./fixtures";

const BLOB_A = "a".repeat(64);
const BLOB_B = "b".repeat(64);
const BLOB_C = "c".repeat(64);

function body(id: string): OutboxBody {
  return { kind: "clip", clip: { id } };
}

export function describeStorageSuite(name: string, makeHarness: HarnessFactory): void {
  describe(`${name}: storage behaviour`, () => {
    let group: GroupKey;
    let old: GroupKey;
    let h: StorageHarness;
    let storage: PageStorage;
    const clip = (id: string, fields: Parameters<typeof makeClip>[2] = {}) =>
      makeClip(group, id, fields);

    beforeEach(async () => {
      group = generateGroupKey();
      old = generateGroupKey();
      h = await makeHarness({
        groupKey: () => group,
        decryptClip: clipOpener([group, old]),
        fullTextEnabled: () => true,
        schemaMaintenance: false,
      });
      storage = h.storage;
      await storage.init();
    });

    describe("content is plain text on disk and sealed in memory", () => {
      it("stores plain text, reads it back sealed under the current key, and opens older keys", async () => {
        await storage.upsertClip(
          clip("c1", { text: "plain one", html: sealText(old, "<b>x</b>") }),
        );
        const raw = await storage.exportInvalidClipRow("c1");
        expect([raw?.content, raw?.html]).toEqual(["plain one", "<b>x</b>"]);
        const read = (await storage.getClip("c1"))!;
        expect(read.content.keyId).toBe(group.id);
        expect(openText(group, JSON.parse(JSON.stringify(read.content)))).toBe("plain one");
        expect(openText(group, read.html!)).toBe("<b>x</b>");
      });

      it("reads an old sealed value unchanged and stores it as plain text when written again", async () => {
        const sealed = JSON.parse(JSON.stringify(sealText(old, "from before")));
        const row = clipRow(clip("c1"), JSON.stringify(sealed), null);
        await h.putRawClipRow(row);
        const read = (await storage.getClip("c1"))!;
        expect(read.content).toEqual(sealed);
        await storage.upsertClip(read);
        expect((await storage.exportInvalidClipRow("c1"))?.content).toBe("from before");
      });

      it("refuses to write content sealed under a key it does not hold", async () => {
        const stranger = { ...generateGroupKey(), id: "strangerKey" };
        await expect(
          storage.upsertClip(makeClip(stranger, "c1", { text: "lost" })),
        ).rejects.toThrow("clip encrypted under unavailable group key strangerKey");
        expect(await storage.getClip("c1")).toBeNull();
      });
    });

    it("keeps a row with broken JSON out of every read, reports it once and forgets it once mended", async () => {
      const good = clipRow(clip("bad"), "x", null);
      await h.putRawClipRow({ ...good, meta: "[]" });
      const warnings = () =>
        pageLogEntries().filter((e) => e.event === "storage.row.invalid" && e.fields.id === "bad");
      const before = warnings().length;
      expect(await storage.listClips({ includeDeleted: true, includeExpired: true })).toEqual([]);
      expect(await storage.getClip("bad")).toBeNull();
      expect(await storage.getClip("bad")).toBeNull();
      const listed = await storage.listInvalidClipRecords();
      expect(listed).toEqual([{ id: "bad", columns: ["meta"], detectedAt: expect.any(String) }]);
      expect(warnings().length - before).toBe(1);
      await storage.hardDelete(["bad"]);
      await h.putRawClipRow(good);
      expect(await storage.getClip("bad")).not.toBeNull();
      expect(await storage.listInvalidClipRecords()).toEqual([]);
    });

    it.each([
      ["a live clip", {}, true],
      ["an expired clip", { expiresAt: PAST }, false],
      ["a clip in the trash", { deletedAt: PAST }, false],
    ])(
      "a capture of %s writes the clip and its outbox rows; full-text row: %s",
      async (_, fields, indexed) => {
        await storage.commitCapture(clip("c1", { text: "first words" }), []);
        await storage.commitCapture(clip("c1", { text: "captured words", ...fields }), [
          body("c1"),
          body("c1"),
        ]);
        expect((await storage.exportInvalidClipRow("c1"))?.content).toBe("captured words");
        expect(await h.outboxSeqs()).toHaveLength(2);
        const row = await h.fullTextRow("c1");
        if (indexed)
          expect(row).toMatchObject({ body: "captured words", preview: "captured words" });
        else expect(row).toBeNull();
      },
    );

    it("leaves the body out of the full-text row of a sensitive clip or a blob clip", async () => {
      const blob = {
        id: BLOB_A,
        keyId: group.id,
        iv: "AAAAAAAAAAAAAAAA",
        bytes: 3,
        mime: "image/png",
      };
      await storage.commitClipMutations(
        [clip("s", { sensitive: true, text: "hunter2" }), clip("b", { type: "image", blob })],
        [],
      );
      expect(await h.fullTextRow("s")).toMatchObject({ body: "", preview: "" });
      expect(await h.fullTextRow("b")).toMatchObject({ body: "" });
    });

    describe("listing", () => {
      it("pages by id with afterId", async () => {
        await storage.upsertClips(["c", "a", "b"].map((id) => clip(id)));
        const first = await storage.listClips({ afterId: "", limit: 2 });
        expect(first.map((c) => c.id)).toEqual(["a", "b"]);
        const next = await storage.listClips({ afterId: "b", limit: 2 });
        expect(next.map((c) => c.id)).toEqual(["c"]);
      });

      it("lists the ids of a query in the order its clips list", async () => {
        await storage.upsertClips([
          clip("a"),
          clip("b", { pinned: true }),
          clip("c", { type: "link", text: "https://example.com/" }),
          clip("d", { deletedAt: PAST }),
        ]);
        for (const query of [{}, { types: ["link"] }, { includeDeleted: true }]) {
          const listed = (await storage.listClips(query)).map((c) => c.id);
          expect(await storage.listClipIds(query)).toEqual(listed);
        }
      });

      it("lists only the clips whose content is a blob", async () => {
        const blob = { id: BLOB_A, keyId: group.id, iv: "x", bytes: 1, mime: "image/png" };
        await storage.upsertClips([clip("a"), clip("b", { type: "image", blob }), clip("c")]);
        const listed = await storage.listClips({ withBlob: true, afterId: "", limit: 5 });
        expect(listed.map((c) => c.id)).toEqual(["b"]);
      });

      it("walks a collection by id, following membership changes", async () => {
        await storage.upsertClips(
          ["d", "a", "c", "b", "e"].map((id) =>
            clip(id, { collectionIds: [id === "b" ? "k2" : "k1"] }),
          ),
        );
        await storage.upsertClips([
          clip("c", { collectionIds: [] }),
          clip("e", { collectionIds: ["k1"], deletedAt: PAST }),
        ]);
        const walk = async (afterId: string, includeDeleted = false) =>
          (await storage.listClips({ collectionId: "k1", afterId, limit: 2, includeDeleted })).map(
            (c) => c.id,
          );
        expect(await walk("")).toEqual(["a", "d"]);
        expect(await walk("d")).toEqual([]);
        expect(await walk("a", true)).toEqual(["d", "e"]);
      });

      it("skips by offset, with or without a limit", async () => {
        const ids = Array.from({ length: 13 }, (_, i) => `id${String(i).padStart(2, "0")}`);
        await storage.upsertClips(ids.map((id) => clip(id)));
        expect(await storage.listClipSummaries({ offset: 10 })).toHaveLength(3);
        const page = await storage.listClipSummaries({ offset: 2, limit: 3 });
        expect(page.map((c) => c.id)).toEqual(["id10", "id09", "id08"]);
      });

      it("puts pinned clips first, then the most recently copied", async () => {
        await storage.upsertClips([
          clip("today", { createdAt: "2025-06-01T00:00:00.000Z" }),
          clip("pinned-old", { pinned: true, createdAt: "2021-01-01T00:00:00.000Z" }),
          clip("copied", {
            createdAt: "2022-01-01T00:00:00.000Z",
            meta: { lastCopiedAt: "2025-07-01T00:00:00.000Z" },
          }),
        ]);
        const order = (await storage.listClipSummaries()).map((c) => c.id);
        expect(order).toEqual(["pinned-old", "copied", "today"]);
      });

      it.each([
        [{}, ["live", "coll"]],
        [{ includeDeleted: true }, ["live", "coll", "trashed"]],
        [{ deletedOnly: true, includeDeleted: true }, ["trashed"]],
        [{ includeExpired: true }, ["live", "coll", "expired"]],
        [{ types: ["link"] }, ["coll"]],
        [{ collectionId: "k1" }, ["coll"]],
        [{ after: "2025-01-02T00:00:00.000Z" }, ["coll"]],
        [{ before: "2025-01-02T00:00:00.000Z" }, ["live"]],
      ])("filters with %j", async (query, expected) => {
        await storage.upsertClips([
          clip("live"),
          clip("coll", {
            type: "link",
            collectionIds: ["k1"],
            createdAt: "2025-02-01T00:00:00.000Z",
          }),
          clip("trashed", { deletedAt: PAST }),
          clip("expired", { expiresAt: PAST }),
        ]);
        const ids = (await storage.listClipSummaries(query)).map((c) => c.id).sort();
        expect(ids).toEqual([...expected].sort());
      });
    });

    it.each([
      ["only clip expired", [{ expiresAt: PAST }], false],
      ["only clip in the trash", [{ deletedAt: PAST }], false],
      ["a live clip", [{ expiresAt: FUTURE }], true],
      ["an expired clip and a live one", [{ expiresAt: PAST }, {}], true],
    ])("findByHash with %s", async (_, variants, found) => {
      await storage.upsertClips(
        variants.map((fields, i) => clip(`h${i}`, { ...fields, hash: "sha256:same" })),
      );
      const hit = await storage.findByHash("sha256:same");
      expect(hit !== null).toBe(found);
      const many = await storage.findByHashes(["sha256:same", "sha256:same"]);
      expect(many.length > 0).toBe(found);
    });

    it.each([
      [{}, ["live"]],
      [{ includeDeleted: true }, ["live", "trashed"]],
      [{ includeExpired: true }, ["expired", "live"]],
      [{ includeDeleted: true, includeExpired: true }, ["expired", "live", "trashed"]],
    ])("findByHashes with %o finds %o", async (options, expected) => {
      await storage.upsertClips([
        clip("live", { hash: "sha256:same" }),
        clip("trashed", { hash: "sha256:same", deletedAt: PAST }),
        clip("expired", { hash: "sha256:same", expiresAt: PAST }),
        clip("other", { hash: "sha256:other" }),
      ]);
      const found = await storage.findByHashes(["sha256:same"], options);
      expect(found.map((c) => c.id).sort()).toEqual(expected);
    });

    it.each([
      [5003, 5000, 4],
      [4000, 4000, 1],
    ])("trims an outbox of %i rows to %i, dropping the oldest", async (rows, left, firstSeq) => {
      await storage.enqueueOutboxMany(Array.from({ length: rows }, (_, i) => body(`c${i}`)));
      await storage.trimOutbox();
      const seqs = await h.outboxSeqs();
      expect([seqs.length, seqs[0]]).toEqual([left, firstSeq]);
    });

    it("prunes expired clips without an age, and old unpinned live clips with one", async () => {
      await storage.upsertClips([
        clip("expired", { expiresAt: PAST }),
        clip("expired-trashed", { expiresAt: PAST, deletedAt: PAST }),
        clip("old-pinned", { pinned: true, createdAt: "2000-01-01T00:00:00.000Z" }),
        clip("old", { createdAt: "2000-01-01T00:00:00.000Z" }),
        clip("old-trashed", { deletedAt: PAST, createdAt: "2000-01-01T00:00:00.000Z" }),
        clip("new", { createdAt: new Date().toISOString() }),
      ]);
      const all = () =>
        storage
          .listClipSummaries({ includeDeleted: true, includeExpired: true })
          .then((list) => list.map((c) => c.id).sort());
      expect(await storage.prune()).toBe(2);
      expect(await all()).toEqual(["new", "old", "old-pinned", "old-trashed"]);
      expect(await storage.prune({ maxAgeMs: 24 * 3600 * 1000 })).toBe(1);
      expect(await all()).toEqual(["new", "old-pinned", "old-trashed"]);
      expect(await storage.isPurged("old")).toBe(false);
    });

    it("deletes clips for good with their derived rows and records the purge", async () => {
      await storage.commitCapture(clip("d1"), []);
      await storage.saveClipThumbnails({
        clipId: "d1",
        list: { id: BLOB_A, keyId: group.id, iv: "x", bytes: 1, mime: "image/png" },
      });
      await storage.saveClipAiEnrichment({ clipId: "d1", labels: [], model: "m", updatedAt: PAST });
      await storage.deleteClips(["d1"]);
      expect(await storage.getClip("d1")).toBeNull();
      expect(await storage.getClipThumbnails("d1")).toBeNull();
      expect(await storage.getClipAiEnrichment("d1")).toBeNull();
      expect(await h.fullTextRow("d1")).toBeNull();
      expect(await storage.isPurged("d1")).toBe(true);
      expect(await storage.purgedAmong(["d1", "d2"])).toEqual(["d1"]);
      expect(await storage.purgedAmong([])).toEqual([]);
    });

    it("keeps the newest 500 AI feedback entries, one per clip and kind", async () => {
      for (let i = 0; i < 501; i++)
        await storage.saveAiFeedback({ clipId: `c${i}`, kind: "label" });
      expect(await storage.listAiFeedback()).toHaveLength(500);
      await storage.saveAiFeedback({ clipId: "c400", kind: "label", note: "again" });
      const list = await storage.listAiFeedback();
      expect(list[0]).toEqual({ clipId: "c400", kind: "label", note: "again" });
      expect(list.filter((e) => e.clipId === "c400")).toHaveLength(1);
    }, 30_000); // 502 writes, each a round trip to the real library when run on it

    it("keeps named records: absent ones read as their defaults, a second write replaces", async () => {
      expect(await storage.getKv("nothing")).toBeNull();
      expect([await storage.getPasteStack(), await storage.loadImagePixelHashes()]).toEqual([
        [],
        {},
      ]);
      await storage.setKv("k", { a: 1 });
      await storage.setKv("k", { a: 2 });
      expect(await storage.getKv("k")).toEqual({ a: 2 });
    });

    it("refuses a revision that is not a conflict and keeps one revision per clip", async () => {
      await storage.upsertClip(clip("r"));
      const revision = (id: string, reason: string, createdAt: string): ClipRevision => ({
        id,
        clipId: "r",
        title: "t",
        content: sealText(group, `rev ${id}`),
        bytes: 5,
        reason,
        createdAt,
      });
      await expect(storage.saveClipRevision(revision("e", "edit", PAST))).rejects.toThrow(
        "Only contested snippet safety values may be stored.",
      );
      expect(await storage.listClipRevisions("r")).toEqual([]);
      await storage.saveClipRevision(revision("v1", "conflict", PAST));
      await storage.saveClipRevision(revision("v2", "conflict", FUTURE));
      const kept = await storage.listClipRevisions("r");
      expect(kept.map((r) => [r.id, openText(group, r.content)])).toEqual([["v2", "rev v2"]]);
      // Another clip's revision under the same id is refused; neither clip loses its own.
      await storage.upsertClip(clip("s"));
      await expect(
        storage.saveClipRevision({ ...revision("v2", "conflict", FUTURE), clipId: "s" }),
      ).rejects.toThrow("UNIQUE constraint failed: clip_revisions.id");
      expect((await storage.listClipRevisions("r")).map((r) => r.id)).toEqual(["v2"]);
      expect(await storage.listClipRevisions("s")).toEqual([]);
    });

    it("cleans up the leftovers of a clip that became sensitive", async () => {
      await storage.upsertClip(clip("g"));
      await storage.saveClipAiEnrichment({
        clipId: "g",
        labels: ["x"],
        model: "m",
        updatedAt: PAST,
      });
      await storage.saveClipRevision({
        id: "gv",
        clipId: "g",
        title: "t",
        content: sealText(group, "v"),
        bytes: 1,
        reason: "conflict",
        createdAt: PAST,
      });
      await storage.upsertClip(clip("g", { sensitive: true }));
      expect(await storage.garbageCollectDerived()).toMatchObject({ enrichment: 1 });
      expect(await storage.listClipRevisions("g")).toEqual([]);
      expect(await storage.getClipAiEnrichment("g")).toBeNull();
    });

    it("round-trips collections, devices, thumbnails and enrichment", async () => {
      const clock = { counter: 3, deviceId: "devA" };
      await storage.upsertCollection({
        id: "k2",
        name: "B",
        icon: "i",
        color: "c",
        order: 2,
        updatedAt: PAST,
        clock,
      });
      await storage.upsertCollection({
        id: "k1",
        name: "A",
        icon: "i",
        color: "c",
        order: 1,
        updatedAt: PAST,
        clock,
        localOnly: true,
        description: "d",
      });
      await storage.upsertCollection({
        id: "k3",
        name: "C",
        icon: "i",
        color: "c",
        order: 0,
        updatedAt: PAST,
        deletedAt: PAST,
        clock,
      });
      expect((await storage.listCollections()).map((c) => c.id)).toEqual(["k1", "k2"]);
      expect(await storage.getCollection("k2")).toEqual({
        id: "k2",
        name: "B",
        icon: "i",
        color: "c",
        order: 2,
        updatedAt: PAST,
        clock,
      });
      const device = {
        id: "d",
        name: "N",
        platform: "linux",
        lastSeenAt: PAST,
        publicKey: "pk",
        paired: true,
        online: false,
        isCurrent: true,
        trustState: "trusted" as const,
      };
      await storage.upsertDevice(device);
      expect(await storage.listDevices()).toEqual([device]);
      const ref = { id: BLOB_A, keyId: group.id, iv: "iv", bytes: 2, mime: "image/png" };
      await storage.saveClipThumbnails({ clipId: "t", card: ref });
      expect(await storage.getClipThumbnailsMany(["t", "t", "none"])).toEqual([
        { clipId: "t", card: ref },
      ]);
      expect(await storage.getClipThumbnailsMany([])).toEqual([]);
      await storage.saveClipAiEnrichment({
        clipId: "t",
        labels: [],
        ocrConfidence: 0.5,
        model: "m",
        updatedAt: PAST,
      });
      expect(await storage.getClipAiEnrichment("t")).toEqual({
        clipId: "t",
        labels: [],
        ocrConfidence: 0.5,
        model: "m",
        updatedAt: PAST,
      });
    });

    it("answers the sync form in the order asked and lists sync ids by their rules", async () => {
      await storage.upsertClips([
        clip("b", { text: "bee", html: sealText(group, "<i>bee</i>") }),
        clip("a"),
        clip("eph", { ephemeral: true }),
        clip("local", { meta: { localOnly: true } }),
        clip("blob", { blob: { id: BLOB_A, keyId: group.id, iv: "iv", bytes: 1, mime: "x" } }),
      ]);
      const records = await storage.getClipRecords(["b", "missing", "a"]);
      expect(records.map((r) => r.id)).toEqual(["b", "a"]);
      expect([records[0]!.text, records[0]!.htmlText]).toEqual(["bee", "<i>bee</i>"]);
      expect(await storage.listSyncClipIds()).toEqual(["a", "b", "blob"]);
      expect(await storage.listSyncClipIds({ blobId: BLOB_A })).toEqual(["blob"]);
    });

    it("names the blobs of every stored row, rows that fail their checks included", async () => {
      const ref = (id: string) => ({ id, keyId: group.id, iv: "iv", bytes: 1, mime: "x" });
      await storage.upsertClip(clip("trashed", { deletedAt: PAST, blob: ref(BLOB_A) }));
      await h.putRawClipRow({
        ...clipRow(clip("broken", { blob: ref(BLOB_B) }), "x", null),
        members: "nope",
      });
      await storage.saveClipAiEnrichment({
        clipId: "e",
        labels: [],
        model: "m",
        updatedAt: PAST,
        link: { image: ref(BLOB_C) },
      });
      expect([...(await storage.referencedBlobIds())].sort()).toEqual([BLOB_A, BLOB_B, BLOB_C]);
    });

    it("converts inline sealed content, passing over and reporting what it cannot open", async () => {
      const stranger = { ...generateGroupKey(), id: "strangerKey" };
      const sealedJson = (key: GroupKey, text: string) => JSON.stringify(sealText(key, text));
      await h.putRawClipRow(
        clipRow(clip("m1"), sealedJson(old, "one"), sealedJson(old, "<p>one</p>")),
      );
      await h.putRawClipRow(clipRow(clip("m2"), sealedJson(stranger, "two"), null));
      await h.putRawClipRow(clipRow(clip("m3"), sealedJson(group, "three"), null));
      const report = await storage.migrateInlineContentToSqlCipher();
      expect([report.clips, report.skipped.map((s) => s.id)]).toEqual([2, ["m2"]]);
      const raw = await storage.exportInvalidClipRow("m1");
      expect([raw?.content, raw?.html]).toEqual(["one", "<p>one</p>"]);
      expect((await storage.exportInvalidClipRow("m3"))?.content).toBe("three");
    });

    it("counts and lists by age", async () => {
      const day = 24 * 3600 * 1000;
      await storage.upsertClips([
        clip("old", { createdAt: "2000-01-01T00:00:00.000Z" }),
        clip("old-pinned", { pinned: true, createdAt: "2000-01-01T00:00:00.000Z" }),
        clip("new", { createdAt: new Date().toISOString() }),
        clip("gone", { deletedAt: "2020-01-01T00:00:00.000Z" }),
      ]);
      expect(await storage.countOutsideRetention(day)).toBe(1);
      expect(await storage.listTrashedBefore("2020-01-01T00:00:00.000Z")).toEqual(["gone"]);
      expect(await storage.listTrashedBefore("2019-12-31T00:00:00.000Z")).toEqual([]);
      const usage = await storage.storageUsage();
      expect(usage.byType.text?.clips).toBe(4);
    });

    it("upserts many clips in chunks and reads them all back", async () => {
      const clips: Clip[] = Array.from({ length: 100 }, (_, i) =>
        clip(`u${String(i).padStart(3, "0")}`),
      );
      await storage.upsertClips(clips);
      const read = await storage.getClips(clips.map((c) => c.id));
      expect(read).toHaveLength(100);
      expect(await h.fullTextRow("u099")).not.toBeNull();
    });

    it.each([
      // [stored before, keys written, stored after]
      [undefined, { hudEnabled: true }, { hudEnabled: true }],
      [null, { theme: "dark" }, { theme: "dark" }],
      [
        {},
        { transferSaveDir: 'C:\\Users\\"Ann"\\Téléchargements' },
        { transferSaveDir: 'C:\\Users\\"Ann"\\Téléchargements' },
      ],
      [
        { theme: "dark", retentionDays: 30, transferSaveDir: "/tmp/in" },
        { retentionDays: 7, appShortcuts: { palette: "" }, transferSaveDir: undefined },
        { theme: "dark", retentionDays: 7, appShortcuts: { palette: "" } },
      ],
      [
        { windowsIntegration: { requireHello: true }, extra: "kept" },
        { windowsIntegration: { requireHello: false }, savedSearches: [{ id: "s1" }] },
        {
          windowsIntegration: { requireHello: false },
          extra: "kept",
          savedSearches: [{ id: "s1" }],
        },
      ],
    ])("writes settings keys alone into the stored record %#", async (before, keys, after) => {
      if (before !== undefined) await storage.saveSettings(before);
      await storage.saveSettingsKeys(keys);
      expect(await storage.getSettings()).toEqual(after);
    });

    it("refuses a key the settings record does not have and changes nothing", async () => {
      await storage.saveSettings({ theme: "dark" });
      await expect(storage.saveSettingsKeys({ hudEnabled: true, 'x".evil': 1 })).rejects.toThrow(
        '“x".evil” is not a Tarno setting.',
      );
      expect(await storage.getSettings()).toEqual({ theme: "dark" });
    });
  });
}
