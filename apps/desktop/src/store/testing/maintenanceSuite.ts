// One suite for the library's upkeep and type changes over any storage, on a fixed clock: in
// memory, and the real encrypted database of the bridge harness.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { contentHash, type Clip } from "@tarno/core/clip";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo, type ClipRepoOptions } from "../clipRepo";
import { UNAVAILABLE_AI, type AiSeams } from "../clipTypes";
import { FINGERPRINT_BLOCK } from "../dedupe";
import type { LibraryWorld, LibraryWorldFactory } from "./libraryWorlds";
import { closeSuiteWorld, openSuiteWorld, suiteRepoOptions } from "./suiteWorld";

const id = (n: number) => `0190b000-0000-7000-8000-${String(n).padStart(12, "0")}`;
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

export function describeMaintenanceSuite(name: string, makeWorld: LibraryWorldFactory): void {
  describe(`${name}: upkeep and type changes`, { timeout: 60_000 }, () => {
    let group: GroupKey;
    let world: LibraryWorld;
    let repo: ClipRepo;
    let now: Date;
    let ai: AiSeams;
    const repos: ClipRepo[] = [];

    const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
    const clip = (n: number, fields: Partial<Clip> & { text?: string } = {}) =>
      makeClip(group, id(n), { createdAt: ago(DAY), updatedAt: ago(DAY), ...fields });
    const textClip = (n: number, text: string, fields: Partial<Clip> = {}) =>
      clip(n, { text, hash: contentHash(fields.type ?? "text", text), ...fields });
    const seed = async (...clips: Clip[]) => {
      await world.storage.upsertClips(clips);
      await repo.refresh();
    };
    const exists = async (n: number) => (await world.storage.getClip(id(n))) !== null;
    const stored = async (n: number) => (await world.storage.getClip(id(n)))!;
    const openRepo = async (extra: Partial<ClipRepoOptions> = {}) => {
      const made = new ClipRepo({
        ...suiteRepoOptions(world, group, () => now),
        ai: { ...UNAVAILABLE_AI, classifyText: (text) => ai.classifyText(text) },
        ...extra,
      });
      repos.push(made);
      await made.start();
      return made;
    };

    beforeEach(async () => {
      group = generateGroupKey();
      now = new Date("2026-05-01T10:00:00.000Z");
      ai = { ...UNAVAILABLE_AI };
      world = await openSuiteWorld(makeWorld, group, () => now);
      repo = await openRepo();
    });

    afterEach(() => {
      vi.restoreAllMocks();
      closeSuiteWorld(repos, world);
    });

    describe("Trash, expiry and retention", () => {
      it("sweeps what was trashed 720 hours ago and keeps what was trashed 719 hours ago", async () => {
        await seed(
          clip(1, { deletedAt: ago(720 * HOUR) }),
          clip(2, { deletedAt: ago(719 * HOUR) }),
        );
        await repo.refreshTrash();
        expect(await repo.sweepExpiredTrash()).toBe(1);
        expect([await exists(1), await exists(2)]).toEqual([false, true]);
        expect(repo.getTrashSnapshot().map((card) => card.id)).toEqual([id(2)]);
        now = new Date(now.getTime() + HOUR);
        expect(await repo.sweepExpiredTrash()).toBe(1);
        expect(await exists(2)).toBe(false);
      });

      it.each([
        // [retention days, the clips that remain]
        [0, [1, 3, 4]],
        [7, [3, 4]],
      ])("with retention %i days, prune keeps %o", async (days, kept) => {
        await seed(
          // Old, unpinned, copied again yesterday: retention goes by creation.
          clip(1, { createdAt: ago(30 * DAY), meta: { lastCopiedAt: ago(DAY) } }),
          // Expired: gone whatever the retention, also from Trash.
          clip(2, { expiresAt: ago(1) }),
          // Pinned and old.
          clip(3, { createdAt: ago(30 * DAY), pinned: true }),
          // Recent.
          clip(4, { createdAt: ago(2 * DAY) }),
          clip(5, { deletedAt: ago(HOUR), expiresAt: ago(60_000) }),
        );
        expect(await repo.clipsOutsideRetention(days)).toBe(days === 0 ? 0 : 1);
        // Changing the setting prunes at once.
        await repo.updateSetting("retentionDays", days);
        const left: number[] = [];
        for (const n of [1, 2, 3, 4, 5]) if (await exists(n)) left.push(n);
        expect(left).toEqual(kept);
      });

      it("moves every clip of a library longer than one page there, the newest ids newest", async () => {
        // List order (newest first) is then the reverse of id order, which the pages walk by.
        const many = Array.from({ length: 450 }, (_, n) =>
          clip(n + 1, { createdAt: ago((450 - n) * 1000) }),
        );
        await seed(...many);
        expect(await repo.clearAll()).toHaveLength(450);
        expect(await world.storage.listClips({ limit: 1 })).toEqual([]);
      });

      it("moves everything not in Trash there, expired clips included, and counts usage", async () => {
        await seed(
          clip(1, { text: "abc" }),
          clip(2, { expiresAt: ago(1), text: "hello" }),
          clip(3, { deletedAt: ago(HOUR) }),
        );
        expect((await repo.clearAll()).sort()).toEqual([id(1), id(2)]);
        expect(repo.items).toEqual([]);
        const usage = await repo.storageUsage();
        expect(usage.byType.text?.clips).toBe(3);
        expect(usage.totalBytes).toBeGreaterThan(0);
        expect(await repo.cleanupStorage()).toMatchObject({ blobs: 0 });
      });
    });

    describe("duplicate merge", () => {
      it("merges identical texts into the oldest with the newest recency and summed copies", async () => {
        const text = "the same words";
        await seed(
          textClip(1, text, { createdAt: ago(3 * HOUR), meta: { copyCount: 1 } }),
          textClip(2, text, {
            createdAt: ago(2 * HOUR),
            meta: { copyCount: 2 },
            pinned: true,
          }),
          textClip(3, text, { createdAt: ago(HOUR), meta: { lastCopiedAt: ago(60_000) } }),
          textClip(4, "another text"),
        );
        expect(await repo.dedupeLibrary()).toEqual({ groups: 1, removed: 2, merged: 1 });
        const keeper = await stored(1);
        expect(keeper.meta).toMatchObject({ copyCount: 4, lastCopiedAt: ago(60_000) });
        expect(keeper.pinned).toBe(true);
        expect([await exists(2), await exists(3), await exists(4)]).toEqual([false, false, true]);
        expect((await world.outbox()).map((row) => row.id)).toContain(id(1));
      });

      it("folds three copies into the oldest, pinned and in the newest's collection, with purges", async () => {
        const text = "three copies";
        await seed(
          textClip(1, text, { createdAt: ago(3 * HOUR) }),
          textClip(2, text, { createdAt: ago(2 * HOUR) }),
          textClip(3, text, { createdAt: ago(HOUR), pinned: true, collectionIds: ["X"] }),
        );
        expect(await repo.dedupeLibrary()).toEqual({ groups: 1, removed: 2, merged: 1 });
        const survivor = await stored(1);
        expect([survivor.pinned, survivor.collectionIds]).toEqual([true, ["X"]]);
        expect(await world.storage.purgedAmong([id(1), id(2), id(3)])).toEqual([id(2), id(3)]);
      });

      it("does nothing when duplicates are kept apart by the settings", async () => {
        await seed(textClip(1, "twice"), textClip(2, "twice", { createdAt: ago(HOUR) }));
        await repo.updateSetting("duplicateBehavior", "ignore-window");
        expect(await repo.dedupeLibrary()).toEqual({ groups: 0, removed: 0, merged: 0 });
        expect([await exists(1), await exists(2)]).toEqual([true, true]);
      });

      it("device sync's keeper rule: the survivor takes the loser's later copy", async () => {
        await seed(textClip(1, "shared", { meta: { copyCount: 2 } }));
        const loser = textClip(2, "shared", { meta: { lastCopiedAt: ago(60_000) } });
        expect(await repo.keepSurvivor(id(1), loser)).toBe(true);
        expect((await stored(1)).meta).toMatchObject({ copyCount: 3, lastCopiedAt: ago(60_000) });
        expect(await repo.keepSurvivor(id(1), loser)).toBe(false);
      });

      it("never joins a copy that stays on this device with one that syncs", async () => {
        const text = "kept apart";
        await seed(
          textClip(1, text, { createdAt: ago(2 * HOUR), meta: { localOnly: true } }),
          textClip(2, text, { createdAt: ago(HOUR) }),
          textClip(3, text, { createdAt: ago(30 * 60_000), meta: { localOnly: true } }),
        );
        expect(await repo.dedupeLibrary()).toMatchObject({ groups: 1, removed: 1 });
        expect([await exists(1), await exists(2), await exists(3)]).toEqual([true, true, false]);
      });

      it("joins screenshots of two devices within the hour, one device's copies by pixels only", async () => {
        const print = (shift: number) => new Uint8Array(FINGERPRINT_BLOCK).fill(100 + shift);
        const shot = (n: number, device: string, minutes: number, pixels: string, fp: number) => ({
          clip: clip(n, {
            type: "image",
            hash: `sha256:${String(n).repeat(64).slice(0, 64)}`,
            createdAt: ago(5 * HOUR - minutes * 60_000),
            meta: { sourceDevice: device, dimensions: "1920x1080", mime: "image/png" },
          }),
          pixels,
          fp,
        });
        const shots = [
          shot(1, "laptop", 0, "p1", 0),
          shot(2, "phone", 20, "p2", 2),
          // Same picture again on the phone with equal pixels: merges by pixel hash.
          shot(3, "phone", 25, "p2", 2),
          // Same phone, looks alike, other pixels: the device sets overlap, so no join.
          shot(4, "phone", 30, "p4", 1),
          // Another device but two hours later: never compared.
          shot(5, "tablet", 150, "p5", 0),
          // Another device within the hour, another picture: compared, not joined.
          shot(6, "desk", 40, "p6", 30),
        ];
        const byId = new Map(shots.map((s) => [s.clip.id, s]));
        vi.spyOn(repo, "imagePixelHashOf").mockImplementation(async (c) => byId.get(c.id)?.pixels);
        vi.spyOn(repo, "imageFingerprintOf").mockImplementation(async (c) =>
          print(byId.get(c.id)!.fp),
        );
        await seed(...shots.map((s) => s.clip));
        const result = await repo.dedupeLibrary();
        expect(result).toMatchObject({ groups: 1, removed: 2 });
        const left: number[] = [];
        for (const n of [1, 2, 3, 4, 5, 6]) if (await exists(n)) left.push(n);
        expect(left).toEqual([1, 4, 5, 6]);
        expect(repo.maintenance().lastComparisons).toBe(4);
      });
    });

    describe("repair passes and settings", () => {
      it("re-checks code once: a failed pass runs at the next start, a finished one never", async () => {
        await seed(
          textClip(1, "Just a friendly note about lunch.", {
            type: "code",
            hash: contentHash("code", "Just a friendly note about lunch."),
            meta: { language: "python" },
          }),
        );
        const list = vi.spyOn(world.storage, "listClips");
        list.mockRejectedValueOnce(new Error("database is locked"));
        expect(await repo.maintenance().retypeMisreadCode()).toBe(false);
        expect((await world.storage.getSettings())?.codeTypesRechecked).toBeUndefined();
        const next = await openRepo();
        expect(await next.maintenance().retypeMisreadCode()).toBe(true);
        const fixed = await stored(1);
        expect(fixed.type).toBe("text");
        expect(fixed.meta.language).toBeUndefined();
        expect(fixed.hash).toBe(contentHash("text", "Just a friendly note about lunch."));
        // The page's own refreshes list clips too; the pass is what must not run again.
        const third = await openRepo();
        const pass = third.maintenance() as unknown as { recheckCode(): Promise<number> };
        const recheck = vi.spyOn(pass, "recheckCode");
        expect(await third.maintenance().retypeMisreadCode()).toBe(false);
        expect(recheck).not.toHaveBeenCalled();
      });

      it("clears snippet marks another app's copy made, keeps real snippets", async () => {
        // More marked clips than one page of the pass holds.
        const many = Array.from({ length: 210 }, (_, i) =>
          textClip(10 + i, `words ${i}`, { meta: { sourceApp: "firefox", snippet: {} } }),
        );
        await seed(
          textClip(1, "plain words", { meta: { sourceApp: "firefox", snippet: {} } }),
          textClip(2, "Dear {{name}}", { meta: { sourceApp: "firefox", snippet: {} } }),
          textClip(3, "sig", { meta: { sourceApp: "firefox", snippet: { abbreviation: ";s" } } }),
          textClip(4, "mine", { meta: { sourceApp: "Tarno", snippet: {} } }),
          ...many,
        );
        expect(await repo.maintenance().clearAutoPromotedSnippets()).toBe(211);
        for (const n of [1, 10, 219]) expect((await stored(n)).meta.snippet).toBeUndefined();
        for (const n of [2, 3, 4]) expect((await stored(n)).meta.snippet).toBeDefined();
      });

      it("moves what earlier versions kept in local storage into the settings record", async () => {
        const kept = new Map<string, string>([
          ["tarno.saved-searches.v1", JSON.stringify([{ id: "s1", query: "invoices" }])],
          ["tarno.pinned-order.v1", "{not json"],
          ["tarno.library-density", "compact"],
          ["tarno.macos", JSON.stringify({ touchId: false })],
        ]);
        const localStore = {
          getItem: (key: string) => kept.get(key) ?? null,
          removeItem: (key: string) => void kept.delete(key),
        };
        // The store's start moves them.
        const next = await openRepo({ localStore });
        expect(next.settings).toMatchObject({
          savedSearches: [{ id: "s1", query: "invoices" }],
          libraryDensity: "compact",
          macIntegration: { touchId: false },
        });
        expect(next.settings.pinnedOrder).toEqual([]);
        expect(await world.storage.getSettings()).toMatchObject({ libraryDensity: "compact" });
        expect([...kept.keys()]).toEqual([]);
        expect(await next.maintenance().migrateLocalStorageSettings()).toBe(false);
      });

      it("upgrades an older settings record on reload and saves it", async () => {
        await world.storage.saveSettings({ googleDriveSyncEnabled: true, hudEnabled: true });
        const next = await openRepo();
        await next.getSettings();
        expect(next.settings).toMatchObject({
          googleDriveSyncEnabled: false,
          googleDriveBackupEnabled: true,
          hudEnabled: false,
          hudOffByDefault: true,
        });
        expect(await world.storage.getSettings()).toMatchObject({ hudOffByDefault: true });
      });

      it("the first background run: prune, sweep, passes, merge, hourly sweep", async () => {
        const intervals: (() => void)[] = [];
        vi.spyOn(globalThis, "setInterval").mockImplementation(((run: () => void) => {
          intervals.push(run);
          return 1;
        }) as never);
        await seed(
          clip(1, { deletedAt: ago(721 * HOUR) }),
          clip(2, { deletedAt: ago(719 * HOUR) }),
          clip(3, { expiresAt: ago(HOUR) }),
        );
        await repo.runBackgroundWork();
        await repo.maintenance().whenIdle();
        expect([await exists(1), await exists(2), await exists(3)]).toEqual([false, true, false]);
        expect(await world.storage.getSettings()).toMatchObject({
          codeTypesRechecked: true,
          lostContentRestored: true,
          lostBodiesRefetched: true,
          provenBodiesResent: true,
          lowPowerDefaultsRestored: true,
        });
        expect(intervals).toHaveLength(1);
        now = new Date(now.getTime() + 2 * HOUR);
        intervals[0]!();
        await vi.waitFor(async () => expect(await exists(2)).toBe(false));
      });
    });

    describe("type changes", () => {
      const link = (n: number) =>
        textClip(n, "https://example.com/a", {
          type: "link",
          hash: contentHash("link", "https://example.com/a"),
          meta: { domain: "example.com", intentAction: "open" },
        });

      it("an AI snippet at 0.72 marks a text clip as snippet and keeps it text", async () => {
        ai.classifyText = async () => ({ suggestedType: "snippet", suggestedTypeConfidence: 0.72 });
        await seed(textClip(1, "Thanks for reaching out, talk soon"));
        expect(await repo.setClipType(id(1), "auto")).toBe("Type detected");
        const c = await stored(1);
        expect(c.type).toBe("text");
        expect(c.meta).toMatchObject({ aiTypeSuggested: true, snippet: {} });
        ai.classifyText = async () => ({ suggestedType: "password", confidence: 0.78 });
        await expect(repo.setClipType(id(1), "auto")).rejects.toThrow(
          "AI found a possible credential. Use Conceal to protect it.",
        );
      });

      it("a link set to text by hand loses its domain, its preview, and says it was wrong", async () => {
        await seed(link(1));
        await world.storage.saveClipAiEnrichment({
          clipId: id(1),
          labels: [],
          model: "m",
          updatedAt: ago(DAY),
          link: { url: "https://example.com/a", title: "A" },
          suggestedType: "link",
        });
        expect(await repo.setClipType(id(1), "text")).toBe("Type updated");
        const c = await stored(1);
        expect(c.type).toBe("text");
        expect(c.meta.domain).toBeUndefined();
        expect(c.meta.typeOverridden).toBe(true);
        const row = await world.storage.getClipAiEnrichment(id(1));
        expect(row?.link).toBeUndefined();
        expect(row?.suggestedType).toBeUndefined();
        expect(await world.storage.listAiFeedback()).toMatchObject([
          { clipId: id(1), kind: "wrong-type" },
        ]);
      });

      it("the same type by hand writes once, then nothing", async () => {
        await seed(link(1));
        const outbox = async () => (await world.outbox()).filter((r) => r.id === id(1)).length;
        expect(await repo.setClipType(id(1), "link")).toBe("Type updated");
        expect((await stored(1)).meta).toMatchObject({
          typeOverridden: true,
          domain: "example.com",
        });
        const writes = await outbox();
        expect(await repo.setClipType(id(1), "link")).toBeNull();
        expect(await outbox()).toBe(writes);
        expect(await world.storage.listAiFeedback()).toEqual([]);
      });

      it.each([
        ["password", 0.85, "text", false],
        ["password", 0.86, "password", true],
        ["code", 0.95, "text", false],
        ["color", 0.9, "text", false],
      ])(
        "an AI %s suggestion at %d after enrichment: type %s",
        async (type, conf, after, hidden) => {
          await seed(textClip(1, "hello there my friend"));
          const changed = await repo.applyAiSuggestedType(
            await stored(1),
            "hello there my friend",
            { suggestedType: type, suggestedTypeConfidence: conf },
          );
          const c = await stored(1);
          expect([changed, c.type, c.sensitive]).toEqual([after !== "text", after, hidden]);
          if (hidden) expect(c).toMatchObject({ title: "Concealed", preview: "" });
        },
      );

      it("enrichPending: nothing read with AI off, no marker while enrichment is unavailable", async () => {
        await seed(link(1));
        const list = vi.spyOn(world.storage, "listClips");
        await repo.updateSettings({ aiEnrichmentEnabled: false });
        expect(await repo.enrichPending()).toBe(0);
        expect(list).not.toHaveBeenCalled();
        await repo.updateSettings({ aiEnrichmentEnabled: true });
        expect(await repo.enrichPending()).toBe(0);
        expect(await world.storage.listClipAiEnrichments()).toEqual([]);
        await expect(repo.refreshLinkPreview(id(1))).rejects.toThrow(
          "On-device enrichment is not available in this version yet.",
        );
      });

      it("a link whose preview failed is tried again only after 7 days", async () => {
        let builds = 0;
        const enriched = await openRepo({
          ai: { ...UNAVAILABLE_AI, aiRunGate: async () => true, enrichmentAvailable: () => true },
          enrichment: {
            build: async () => {
              builds += 1;
              throw new Error("offline");
            },
            providers: {},
          },
        });
        vi.spyOn(globalThis, "setTimeout").mockImplementation(((run: () => void) => {
          run();
          return 0;
        }) as never);
        await seed(link(1));
        expect(await enriched.enrichPending()).toBe(1);
        expect((await world.storage.getClipAiEnrichment(id(1)))?.model).toBe("link:none");
        now = new Date(now.getTime() + 6 * DAY);
        await enriched.enrichPending();
        expect(builds).toBe(1);
        now = new Date(now.getTime() + DAY);
        await enriched.enrichPending();
        expect(builds).toBe(2);
      });

      it("blocks a preview domain: the setting is sorted and matching previews go", async () => {
        await seed(link(1));
        await world.storage.saveClipAiEnrichment({
          clipId: id(1),
          labels: [],
          model: "m",
          updatedAt: ago(DAY),
          link: { url: "https://news.example.com/x", title: "X" },
        });
        await expect(repo.blockPreviewDomain(id(1), "not a domain")).rejects.toThrow(
          "isn't a domain Tarno can block.",
        );
        await repo.blockPreviewDomain(id(1), "https://www.Example.com/page");
        expect(repo.settings.blockedPreviewDomains).toEqual(["example.com"]);
        expect((await world.storage.getClipAiEnrichment(id(1)))?.link).toBeUndefined();
        await repo.unblockPreviewDomain(id(1), "example.com");
        expect(repo.settings.blockedPreviewDomains).toEqual([]);
      });
    });
  });
}

export type { LibraryWorld };
