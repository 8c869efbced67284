// One suite for the library's own operations (collections, bulk changes with undo, creation)
// over any storage: in memory, and the real encrypted database of the bridge harness.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import type { Clip } from "@tarno/core/clip";
import { makeClip } from "../../storage/testing/fixtures";
import { clipOpener } from "../../runtime/runtimeContext";
import { platform } from "../../platform/adapter";
import { RED_PIXEL } from "../../capture/testing/captureSuite";
import { ClipRepo } from "../clipRepo";
import type { LibraryChange } from "../libraryChanges";
import { REVEAL_REFUSED_NOTE } from "../mutations";
import type { LibraryWorld, LibraryWorldFactory } from "./libraryWorlds";
import { testEngine } from "./engine";

const id = (n: number) => `0190a000-0000-7000-8000-${String(n).padStart(12, "0")}`;

export function describeLibrarySuite(name: string, makeWorld: LibraryWorldFactory): void {
  // The encrypted database answers through a child process; a loaded machine slows it.
  describe(`${name}: library operations`, { timeout: 60_000 }, () => {
    let group: GroupKey;
    let world: LibraryWorld;
    let repo: ClipRepo;
    let now: Date;
    let changes: LibraryChange[];
    let pushes: number;

    const clip = (n: number, fields: Partial<Clip> & { text?: string } = {}) =>
      makeClip(group, id(n), {
        createdAt: `2026-01-01T00:00:${String(n % 60).padStart(2, "0")}.000Z`,
        ...fields,
      });
    const seed = async (...clips: Clip[]) => {
      await world.storage.upsertClips(clips);
      await repo.refresh();
    };
    const stored = async (n: number) => (await world.storage.getClip(id(n)))!;
    const outboxIds = async (kind = "clip") =>
      (await world.outbox()).filter((row) => row.kind === kind).map((row) => row.id);

    beforeEach(async () => {
      group = generateGroupKey();
      now = new Date("2026-05-01T10:00:00.000Z");
      changes = [];
      pushes = 0;
      world = await makeWorld({
        groupKey: () => group,
        decryptClip: clipOpener([group]),
        fullTextEnabled: () => true,
        schemaMaintenance: false,
      });
      repo = new ClipRepo({
        engine: testEngine(world.storage, world.blobStore, group),
        surface: "main",
        desktop: true,
        now: () => now,
        sync: { push: () => void (pushes += 1) },
        emit: async (event, payload) => {
          if (event === "tarno://library-change") changes.push(payload as LibraryChange);
        },
      });
      await repo.start();
    });

    afterEach(() => {
      vi.restoreAllMocks();
      repo.close();
      world.close();
    });

    describe("collections", () => {
      it("names copies by the copy rule, for collections and clips alike", async () => {
        const notes = await repo.createCollection("Notes copy");
        const copy = await repo.duplicateCollection(notes);
        expect((await world.storage.getCollection(copy!))?.name).toBe("Notes copy 2");
        await repo.deleteCollection(notes);
        await repo.deleteCollection(copy!);
        const untitled = await repo.createCollection("Untitled copy 3");
        const alone = await repo.duplicateCollection(untitled);
        expect((await world.storage.getCollection(alone!))?.name).toBe("Untitled copy");
        await seed(clip(1, { title: "Report copy" }));
        const dup = await repo.duplicateClip(id(1));
        expect((await world.storage.getClip(dup!))?.title).toBe("Report copy 2");
        expect(await repo.duplicateCollection("no-such-collection")).toBeNull();
      });

      it("orders new collections after the live ones, from 0 again when none is left", async () => {
        const a = await repo.createCollection("  First ");
        const b = await repo.createCollection("Second", "\u2B50", "#2563eb");
        expect((await world.storage.listCollections()).map((c) => [c.name, c.order])).toEqual([
          ["First", 0],
          ["Second", 1],
        ]);
        expect(repo.collections.map((c) => c.icon)).toEqual(["\u{1F5C2}", "\u2B50"]);
        await repo.deleteCollection(a);
        await repo.deleteCollection(b);
        const c = await repo.createCollection("Third");
        expect((await world.storage.getCollection(c))?.order).toBe(0);
        expect(changes.at(-1)).toMatchObject({ operation: "reset", ids: [] });
        expect(await outboxIds("collection")).toEqual([a, b, a, b, c]);
      });

      it("refuses a blank name, and renaming to blanks keeps the name", async () => {
        await expect(repo.createCollection("   ")).rejects.toThrow("A collection needs a name.");
        await expect(repo.createCollection("Work", "W")).rejects.toThrow(
          "A collection's icon must be one emoji.",
        );
        await expect(repo.createCollection("Work", "\u2B50", "red")).rejects.toThrow(
          "A collection's colour must be a CSS hex colour.",
        );
        expect(await world.storage.listCollections()).toEqual([]);
        const work = await repo.createCollection("Work");
        await repo.renameCollection(work, "   ");
        await repo.renameCollection("missing", "Other");
        expect((await world.storage.getCollection(work))?.name).toBe("Work");
        await repo.renameCollection(work, "  Office ");
        expect(repo.collections.map((c) => c.name)).toEqual(["Office"]);
        const before = (await world.outbox()).length;
        await repo.updateCollectionAppearance(work, "\u{1F5C2}", "#0d9488");
        expect((await world.outbox()).length).toBe(before);
        await repo.updateCollectionAppearance(work, "\u{1F525}", "#e11d48");
        expect(repo.collections[0]).toMatchObject({ icon: "\u{1F525}", color: "#e11d48" });
      });

      it("deleting one with 3 clips leaves the clips without it, and a tombstone", async () => {
        await seed(clip(1), clip(2), clip(3), clip(4));
        const work = await repo.createCollection("Work");
        for (const n of [1, 2, 3]) await repo.setClipCollection(id(n), work, true);
        expect(repo.collections).toMatchObject([{ id: work, count: 3 }]);
        await repo.deleteCollection(work);
        for (const n of [1, 2, 3]) {
          const c = await stored(n);
          expect(c.collectionIds).toEqual([]);
          expect(c.members[work]?.present).toBe(false);
          expect(c.deletedAt).toBeUndefined();
        }
        expect((await world.storage.getCollection(work))?.deletedAt).toBe(now.toISOString());
        expect(await world.storage.listCollections()).toEqual([]);
        expect(repo.collections).toEqual([]);
        expect(repo.items).toHaveLength(4);
      });

      it("a clip added to a local-only collection becomes local-only and gets no outbox row", async () => {
        await seed(clip(1), clip(2));
        const mine = await repo.createCollection("Mine");
        await repo.setCollectionLocalOnly(mine, true);
        await repo.setClipCollection(id(1), mine, true);
        expect((await stored(1)).meta.localOnly).toBe(true);
        expect((await stored(1)).collectionIds).toEqual([mine]);
        expect(await outboxIds()).toEqual([]);
        expect(changes.at(-1)).toMatchObject({ operation: "upsert", ids: [id(1)] });
        await repo.setClipCollection(id(1), mine, true);
        expect(changes.at(-1)).toMatchObject({ ids: [id(1)] });
        await repo.setClipCollection(id(2), "missing", true);
        expect((await stored(2)).collectionIds).toEqual([]);
      });

      it("a missing or deleted collection takes no clips and no changes", async () => {
        await seed(clip(1));
        const gone = await repo.createCollection("Gone");
        await repo.deleteCollection(gone);
        const record = await world.storage.getCollection(gone);
        const rows = await world.outbox();
        const published = changes.length;
        for (const target of ["missing", gone]) {
          await repo.setClipCollection(id(1), target, true);
          await repo.renameCollection(target, "Back");
          await repo.updateCollectionAppearance(target, "\u{1F525}", "#e11d48");
          await repo.setCollectionLocalOnly(target, true);
        }
        expect((await stored(1)).collectionIds).toEqual([]);
        expect((await stored(1)).members).toEqual({});
        expect(await world.storage.getCollection(gone)).toEqual(record);
        expect(await world.outbox()).toEqual(rows);
        expect(changes).toHaveLength(published);
      });

      it("local-only on marks the clips without outbox rows; off leaves them marked", async () => {
        await seed(clip(1), clip(2));
        const mine = await repo.createCollection("Mine");
        await repo.bulkSetCollection([id(1), id(2)], mine, true);
        const rows = (await outboxIds()).length;
        await repo.setCollectionLocalOnly(mine, true);
        expect((await outboxIds()).length).toBe(rows);
        expect(repo.collections[0]?.localOnly).toBe(true);
        await repo.setCollectionLocalOnly(mine, false);
        expect((await world.storage.getCollection(mine))?.localOnly).toBeUndefined();
        for (const n of [1, 2]) expect((await stored(n)).meta.localOnly).toBe(true);
        expect((await outboxIds()).length).toBe(rows);
      });

      it("a duplicate holds the same clips, expired ones included, past one page", async () => {
        const many = Array.from({ length: 205 }, (_, i) =>
          clip(i + 1, i === 0 ? { expiresAt: "2026-04-01T00:00:00.000Z" } : {}),
        );
        await seed(...many);
        const src = await repo.createCollection("Big", "\u{1F4CC}", "#7c3aed");
        await repo.bulkSetCollection(
          many.map((c) => c.id),
          src,
          true,
        );
        await repo.setCollectionLocalOnly(src, true);
        const copy = (await repo.duplicateCollection(src))!;
        const record = await world.storage.getCollection(copy);
        expect(record).toMatchObject({
          name: "Big copy",
          icon: "\u{1F4CC}",
          color: "#7c3aed",
          localOnly: true,
        });
        const members = await world.storage.listClips({ collectionId: copy, includeExpired: true });
        expect(members).toHaveLength(205);
        expect(repo.collections.find((c) => c.id === copy)?.count).toBe(204);
      });
    });

    describe("bulk changes", () => {
      it("pinning 3 with 1 already pinned pins 2; undo unpins those 2 only", async () => {
        await seed(clip(1), clip(2, { pinned: true }), clip(3));
        const result = await repo.bulkSetPinned([id(1), id(2), id(3), id(1)], true);
        expect(result).toMatchObject({ changed: 2, label: "Pinned 2 clips" });
        expect(result.note).toBeUndefined();
        expect(repo.items.filter((card) => card.pinned)).toHaveLength(3);
        expect(changes.at(-1)).toMatchObject({ operation: "upsert" });
        expect([...(changes.at(-1)?.ids ?? [])].sort()).toEqual([id(1), id(3)]);
        const undone = await result.revert!();
        expect(undone.label).toBe("Unpinned 2 clips");
        expect([
          (await stored(1)).pinned,
          (await stored(2)).pinned,
          (await stored(3)).pinned,
        ]).toEqual([false, true, false]);
      });

      it("expiry: nothing to change answers 0 without undo; undo puts back each clip's own", async () => {
        await seed(clip(1), clip(2), clip(3, { expiresAt: "2026-06-01T00:00:00.000Z" }));
        const none = await repo.bulkSetExpiry([id(1), id(2)], null);
        expect(none).toEqual({ changed: 0, label: "Expiry removed from 0 clips" });
        const set = await repo.bulkSetExpiry([id(1), id(3)], "2026-07-01T00:00:00.000Z");
        expect(set).toMatchObject({ changed: 2, label: "2 clips set to expire" });
        await set.revert!();
        expect((await stored(1)).expiresAt).toBeUndefined();
        expect((await stored(3)).expiresAt).toBe("2026-06-01T00:00:00.000Z");
      });

      it("adding 2 to a local-only collection, one already local-only, notes the one marked", async () => {
        await seed(clip(1), clip(2, { meta: { localOnly: true } }));
        const mine = await repo.createCollection("Mine");
        await repo.setCollectionLocalOnly(mine, true);
        const result = await repo.bulkSetCollection([id(1), id(2)], mine, true);
        expect(result).toMatchObject({
          changed: 2,
          label: "Added 2 clips to Mine",
          note: '1 clip stayed marked "this device only". Undo does not put private content back into sync.',
        });
        expect(changes.at(-1)?.operation).toBe("membership");
        expect(repo.collections[0]?.count).toBe(2);
        const undone = await result.revert!();
        expect(undone.label).toBe("Removed 2 clips from Mine");
        for (const n of [1, 2]) {
          expect((await stored(n)).collectionIds).toEqual([]);
          expect((await stored(n)).meta.localOnly).toBe(true);
        }
        expect(await outboxIds()).toEqual([]);
        expect(repo.collections[0]?.count).toBe(0);
      });

      it("a refused reveal changes nothing and says why, without undo", async () => {
        await seed(clip(1, { sensitive: true, title: "Concealed" }), clip(2, { sensitive: true }));
        const check = vi.spyOn(platform.platform, "authenticateSensitive").mockResolvedValue(false);
        const result = await repo.bulkSetSensitive([id(1), id(2)], false);
        expect(result).toEqual({
          changed: 0,
          label: "2 clips stayed concealed",
          note: REVEAL_REFUSED_NOTE,
        });
        expect(check).toHaveBeenCalledTimes(1);
        expect((await stored(1)).sensitive).toBe(true);
        check.mockResolvedValue(true);
        const shown = await repo.bulkSetSensitive([id(1)], false);
        expect(shown).toEqual({ changed: 1, label: "Revealed 1 clip" });
        expect((await stored(1)).title).toBe(`text of ${id(1)}`);
      });

      it("concealing cleans derived data, and says so when the clean-up fails", async () => {
        await seed(clip(1), clip(2));
        const done = await repo.bulkSetSensitive([id(1)], true);
        expect(done).toMatchObject({ changed: 1, label: "Concealed 1 clip" });
        expect(done.note).toMatch(/^Previews, AI data and edit history/);
        expect(done.revert).toBeUndefined();
        expect(await stored(1)).toMatchObject({ sensitive: true, preview: "", title: "Concealed" });
        // A concealed clip that is syncable keeps syncing: its peers mask their copies too.
        expect(await outboxIds()).toEqual([id(1)]);
        vi.spyOn(world.storage, "deleteClipAiEnrichment").mockRejectedValue(new Error("disk full"));
        const partial = await repo.bulkSetSensitive([id(2)], true);
        expect(partial).toMatchObject({ changed: 1, incomplete: true });
        expect(partial.note).toMatch(/could not be deleted yet/);
        expect((await stored(2)).sensitive).toBe(true);
      });

      it("keeping clips on this device notes those that had likely synced", async () => {
        await seed(clip(1), clip(2), clip(3, { meta: { localOnly: true } }));
        repo.pairedDeviceCount = 1;
        const result = await repo.bulkSetLocalOnly([id(1), id(2), id(3)]);
        expect(result).toEqual({
          changed: 2,
          label: "2 clips kept on this device only",
          note: "2 clips had already synced. This stops future changes leaving; it does not recall what already did.",
        });
        expect(await outboxIds()).toEqual([]);
      });

      it("1,234 clips go to Trash with a grouped count, and undo brings them back", async () => {
        const many = Array.from({ length: 1234 }, (_, i) => clip(i + 1));
        await seed(...many);
        const result = await repo.bulkRemove(
          many.map((c) => c.id),
          "en-US",
        );
        expect(result).toMatchObject({ changed: 1234, label: "1,234 clips moved to Trash" });
        expect(repo.items).toHaveLength(0);
        expect(changes.at(-1)?.operation).toBe("delete");
        await result.revert!();
        expect(repo.items).toHaveLength(1234);
        expect(await world.storage.listClips({ deletedOnly: true })).toEqual([]);
        expect((await repo.bulkRemove([id(1)])).label).toBe("Clip moved to Trash");
      });

      it("a storage failure rejects before anything is announced", async () => {
        await seed(clip(1), clip(2));
        const before = repo.items;
        const sent = changes.length;
        vi.spyOn(world.storage, "commitClipMutations").mockRejectedValue(
          new Error("database is full"),
        );
        await expect(repo.bulkSetPinned([id(1), id(2)], true)).rejects.toThrow("database is full");
        await expect(repo.bulkRemove([id(1)])).rejects.toThrow("database is full");
        expect(changes.length).toBe(sent);
        expect(repo.items).toBe(before);
        expect((await stored(1)).pinned).toBe(false);
      });
    });

    describe("light mode", () => {
      const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString();
      const library = (count: number) =>
        Array.from({ length: count }, (_, i) =>
          clip(i + 1, { createdAt: at(i + 1), pinned: i < 2 }),
        );
      const listSwitch = () => {
        const listeners = new Set<() => void>();
        return {
          on: true,
          active() {
            return this.on;
          },
          subscribe(listener: () => void) {
            listeners.add(listener);
            return () => listeners.delete(listener);
          },
          fail() {
            this.on = false;
            for (const listener of listeners) listener();
          },
        };
      };
      const open = async (surface: string, nativeList: ReturnType<typeof listSwitch> | null) => {
        const made = new ClipRepo({
          engine: testEngine(world.storage, world.blobStore, group),
          surface,
          desktop: true,
          now: () => now,
          nativeList,
          emit: async () => undefined,
        });
        await made.start();
        return made;
      };
      const until = (store: ClipRepo, done: () => boolean) =>
        new Promise<void>((resolve) => {
          if (done()) return resolve();
          const stop = store.subscribe(() => {
            if (!done()) return;
            stop();
            resolve();
          });
        });

      it.each([
        ["main", true, 100],
        ["main", false, 130],
        ["strip", false, 80],
        ["settings", null, 130],
      ] as const)("%s with the native list %s holds %i clips", async (surface, on, held) => {
        await world.storage.upsertClips(library(130));
        const list = on === null ? null : Object.assign(listSwitch(), { on });
        const store = await open(surface, list);
        expect(store.items).toHaveLength(held);
        expect(store.byId.size).toBe(held);
        // Pinned first, then the newest.
        expect(store.items.slice(0, 3).map((card) => card.id)).toEqual([id(2), id(1), id(130)]);
        store.close();
      });

      it("keeps at most 100 clips through changes, and takes the whole library when the list fails", async () => {
        await world.storage.upsertClips(library(130));
        const list = listSwitch();
        const store = await open("main", list);
        await world.storage.upsertClips([clip(131, { createdAt: at(131) })]);
        await store.refreshClipIds([id(131)]);
        expect(store.items).toHaveLength(100);
        expect(store.items[2]!.id).toBe(id(131));
        // The card pushed out of the list leaves the cache with it.
        expect(store.byId.has(id(32))).toBe(false);
        expect(store.byId.size).toBe(100);
        // A change to a clip outside the list leaves the list as it was.
        await world.storage.upsertClips([clip(10, { createdAt: at(10), title: "old" })]);
        await store.refreshClipIds([id(10)]);
        expect(store.items).toHaveLength(100);
        expect(store.byId.has(id(10))).toBe(false);
        await store.remove([id(131)]);
        expect(store.items.length).toBeLessThanOrEqual(100);

        // Views that need every clip ask storage for them.
        expect(store.light).toBe(true);
        expect(await store.libraryCards()).toHaveLength(130);

        list.fail();
        await until(store, () => store.items.length === 130);
        expect(store.light).toBe(false);
        expect(store.byId.size).toBe(130);
        store.close();
      });
    });

    describe("creation", () => {
      it("a web address becomes a link clip titled with its domain", async () => {
        const made = await repo.createManualClip({ content: "https://example.com/x" });
        expect(await world.storage.getClip(made)).toMatchObject({
          type: "link",
          title: "example.com",
          meta: { domain: "example.com", intentAction: "open", sourceDevice: "test-host" },
        });
        expect(await outboxIds()).toEqual([made]);
        expect(changes.at(-1)).toMatchObject({ operation: "upsert", ids: [made] });
        expect(pushes).toBeGreaterThan(0);
        expect(repo.items.map((card) => card.id)).toContain(made);
      });

      it.each([
        [{ content: "" }, { type: "text", title: "New text clip" }],
        [
          { content: "", type: "code" as const },
          { type: "code", title: "New code clip" },
        ],
        [{ content: "#ff0000" }, { type: "color", title: "#FF0000" }],
        [
          { content: "notes", title: "  Mine  " },
          { type: "text", title: "Mine" },
        ],
        [
          { content: "secret words", sensitive: true },
          { sensitive: true, title: "Concealed", preview: "" },
        ],
      ])("createManualClip(%j) makes %j", async (input, expected) => {
        const made = await repo.createManualClip(input);
        expect(await world.storage.getClip(made)).toMatchObject(expected);
      });

      it("a clip made into a local-only collection is local-only, with no outbox row", async () => {
        const mine = await repo.createCollection("Mine");
        await repo.setCollectionLocalOnly(mine, true);
        const made = await repo.createManualClip({
          content: "note",
          collectionIds: [mine, mine, "gone"],
        });
        expect(await world.storage.getClip(made)).toMatchObject({
          collectionIds: [mine],
          meta: { localOnly: true },
        });
        expect(await outboxIds()).toEqual([]);
      });

      it("createSnippet() stores the cursor placeholder titled New snippet", async () => {
        const made = await repo.createSnippet();
        const snippet = (await world.storage.getClip(made))!;
        expect(snippet).toMatchObject({
          type: "text",
          title: "New snippet",
          meta: { snippet: {} },
        });
        expect(world.storage.clipPlaintext(snippet)).toBe("{{cursor}}");
        expect(await repo.snippetsForExport()).toEqual([
          { title: "New snippet", content: "{{cursor}}" },
        ]);
      });

      it.each([
        ["a blank line of spaces", ["a", "   ", "b"]],
        ["an empty line", ["a", "", "b"]],
      ])("lines a, %s and b make 2 clips that replace the paste stack", async (_, lines) => {
        await world.storage.savePasteStack(["old"]);
        expect(await repo.createStackFromText(lines)).toBe(2);
        const stack = await world.storage.getPasteStack();
        const made = await world.storage.getClips(stack);
        expect(made.map((c) => [c.title, world.storage.clipPlaintext(c)])).toEqual([
          ["a", "a"],
          ["b", "b"],
        ]);
        expect(await repo.createStackFromText(["", " "])).toBe(0);
        expect(await world.storage.getPasteStack()).toEqual(stack);
      });

      it("imports snippets whole or not at all; an empty list writes nothing", async () => {
        expect(await repo.importSnippets([])).toBe(0);
        await expect(
          repo.importSnippets([{ title: "ok", content: "x" }, { title: "bad" } as never]),
        ).rejects.toThrow("Snippet 2 has no text.");
        expect(await world.storage.listClips()).toEqual([]);
        expect(await world.outbox()).toEqual([]);
        const entry = {
          title: "Sig",
          content: "Regards, {{name}}",
          folder: "Mail",
          abbreviation: ";sig",
        };
        expect(await repo.importSnippets([entry])).toBe(1);
        expect(await repo.snippetsForExport()).toEqual([entry]);
      });

      it("a duplicate drops counters and the abbreviation; concealed or missing clips give null", async () => {
        await seed(
          clip(1, {
            title: "Sig",
            type: "code",
            meta: {
              copyCount: 3,
              pasteCount: 2,
              language: "python",
              snippet: { abbreviation: ";s", folder: "F" },
            },
            collectionIds: ["c1"],
          }),
          clip(2, { sensitive: true }),
        );
        const dup = (await world.storage.getClip((await repo.duplicateClip(id(1)))!))!;
        expect(dup).toMatchObject({ type: "code", title: "Sig copy", collectionIds: ["c1"] });
        expect(dup.meta).toEqual({
          sourceDevice: "test-host",
          language: "python",
          snippet: { folder: "F" },
        });
        expect(await repo.duplicateClip(id(2))).toBeNull();
        expect(await repo.duplicateClip("missing")).toBeNull();
      });

      it("an image duplicate is an image sharing the blob", async () => {
        expect(
          await repo.addImageClip({
            dataUrl: "",
            bytes: RED_PIXEL,
            mime: "image/png",
            dimensions: "1x1",
          }),
        ).toBe("saved");
        const [image] = await world.storage.listClips();
        const dup = (await world.storage.getClip((await repo.duplicateClip(image!.id))!))!;
        expect(dup).toMatchObject({
          type: "image",
          blob: image!.blob,
          title: `${image!.title} copy`,
        });
        expect(dup.id).not.toBe(image!.id);
        expect(image!.meta.sourceApp).toBe("Tarno");
      });

      it("a generated clip follows a single loaded source's local-only mark", async () => {
        await seed(clip(1, { meta: { localOnly: true } }));
        const made = await repo.createTransformedClip(id(1), "UPPER", "Uppercase");
        expect(await world.storage.getClip(made)).toMatchObject({
          title: "Uppercase · generated",
          meta: {
            localOnly: true,
            generatedFrom: {
              sourceClipIds: [id(1)],
              operation: "Uppercase",
              model: "deterministic",
            },
          },
        });
        expect(await outboxIds()).toEqual([]);
      });
    });
  });
}
