// One capture suite for every storage: the clip store's capture over the in-memory storage and
// over the real encrypted database (through the bridge harness) must behave the same.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import type { TextSealer } from "@tarno/core/shared";
import type { CaptureInput } from "@tarno/core/capture";
import type { Clip } from "@tarno/core/clip";
import type { BlobStoreClient } from "../../blobs/blobStore";
import { openBlob, openBlobText, storeBlobRef } from "../../blobs/blobRefs";
import { clipOpener } from "../../runtime/runtimeContext";
import type { PageStorage, StorageConfig } from "../../storage/types";
import { ClipRepo, DUPLICATE_IGNORED_REASON } from "../../store/clipRepo";
import type { ClipPayload } from "../payload";
import { testEngine } from "../../store/testing/engine";

/** A storage and blob store with a look at rows the storage does not answer for. */
export interface CaptureWorld {
  storage: PageStorage & TextSealer;
  blobStore: BlobStoreClient;
  fullTextRow(id: string): Promise<{ title: string; body: string } | null>;
  outboxCount(): Promise<number>;
  /** Commands the repo sends to the core besides storage: what they answered is recorded. */
  calls: { command: string; args: unknown }[];
  close(): void;
}

export type CaptureWorldFactory = (config: StorageConfig) => Promise<CaptureWorld>;

const text = (content: string, extra: Partial<CaptureInput> = {}): CaptureInput => ({
  content,
  isImage: false,
  isFile: false,
  concealed: false,
  transient: false,
  sourceApp: "gedit",
  ...extra,
});

// A tiny valid PNG: 1×1, one red pixel.
export const RED_PIXEL = Uint8Array.from(
  atob(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==",
  ),
  (c) => c.charCodeAt(0),
);

const picture = (bytes: Uint8Array = RED_PIXEL): CaptureInput => ({
  content: "",
  isImage: true,
  isFile: false,
  blobContent: bytes,
  bytes: bytes.length,
  mime: "image/png",
  dimensions: "1x1",
  pixelHash: `1x1:${"ab".repeat(32)}`,
  concealed: false,
  transient: false,
});

const textPayload = (words: string): ClipPayload => ({
  text: words,
  html: null,
  imageDimensions: null,
  pixelHash: null,
  perceptualHash: null,
  bytesTicket: null,
  files: null,
  mime: "text/plain",
  sourceApp: "gedit",
  sourceAppName: "Text Editor",
  concealed: false,
  transient: false,
});

export function describeCaptureSuite(name: string, makeWorld: CaptureWorldFactory): void {
  describe(`${name}: capture commit`, () => {
    let group: GroupKey;
    let world: CaptureWorld;
    let repo: ClipRepo;
    let now: Date;
    let progress: { phase: string; queued: number }[];

    const live = async () =>
      (await world.storage.listClips()).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
    const reported = () =>
      world.calls
        .filter((call) => call.command === "report_capture_outcome")
        .map((call) => call.args as { sourceApp: string | null; ignoredReason: string | null });

    beforeEach(async () => {
      group = generateGroupKey();
      now = new Date("2026-05-01T10:00:00.000Z");
      progress = [];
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
        emit: async (event, payload) => {
          if (event === "tarno://capture-progress") progress.push(payload as never);
        },
      });
      await repo.start();
    });

    afterEach(() => {
      repo.close();
      world.close();
    });

    it("writes the clip, its outbox row and its full-text row together", async () => {
      expect(await repo.capture(text("hello from the clipboard"))).toBe("saved");
      const [clip] = await live();
      expect(clip).toMatchObject({ type: "text", title: "hello from the clipboard" });
      expect(clip!.meta).toMatchObject({ sourceApp: "gedit", sourceDevice: expect.any(String) });
      expect(await world.outboxCount()).toBe(1);
      expect((await world.fullTextRow(clip!.id))?.body).toContain("hello from the clipboard");
      expect(repo.items.map((card) => card.id)).toEqual([clip!.id]);
      expect(reported().at(-1)).toEqual({ sourceApp: "gedit", ignoredReason: null });
    });

    describe("de-duplication by the setting", () => {
      it("bump: a second copy raises the count and time of the one clip", async () => {
        await repo.capture(text("same words"));
        const first = (await live())[0]!;
        now = new Date(now.getTime() + 5_000);
        expect(await repo.capture(text("same words", { sourceApp: "other" }))).toBe("saved");
        const clips = await live();
        expect(clips).toHaveLength(1);
        expect(clips[0]!.id).toBe(first.id);
        expect(clips[0]!.meta).toMatchObject({
          copyCount: 2,
          lastCopiedAt: now.toISOString(),
          sourceApp: "gedit",
        });
        expect(clips[0]!.updatedAt).toBe(now.toISOString());
        expect(await world.outboxCount()).toBe(2);
        await repo.capture(text("same words"));
        expect((await live())[0]!.meta.copyCount).toBe(3);
      });

      it("ignore-window: a copy inside the window is a duplicate, one after it a new clip", async () => {
        await repo.updateSetting("duplicateBehavior", "ignore-window");
        await repo.capture(text("twice"));
        now = new Date(now.getTime() + 10_000);
        expect(await repo.capture(text("twice"))).toBe("duplicate");
        expect(reported().at(-1)?.ignoredReason).toBe(DUPLICATE_IGNORED_REASON);
        expect(await live()).toHaveLength(1);
        now = new Date(now.getTime() + 30_000);
        expect(await repo.capture(text("twice"))).toBe("saved");
        const clips = await live();
        expect(clips).toHaveLength(2);
        expect(clips.every((clip) => clip.meta.copyCount === undefined)).toBe(true);
      });

      it("preserve: every copy makes a clip; a trashed clip is never a duplicate", async () => {
        await repo.updateSetting("duplicateBehavior", "preserve");
        await repo.capture(text("keep both"));
        await repo.capture(text("keep both"));
        expect(await live()).toHaveLength(2);
        await repo.updateSetting("duplicateBehavior", "bump");
        const all = await live();
        for (const clip of all)
          await world.storage.upsertClip({ ...clip, deletedAt: now.toISOString() });
        await repo.capture(text("keep both"));
        expect(await live()).toHaveLength(1);
      });
    });

    it("puts a text over 1 MiB into a blob and keeps the row's content empty", async () => {
      const big = "x".repeat(2_000_000);
      expect(await repo.capture(text(big))).toBe("saved");
      const [clip] = await live();
      expect(world.storage.clipPlaintext(clip!)).toBe("");
      expect(clip!.meta.bytes).toBe(2_000_000);
      expect(clip!.blob?.bytes).toBe(2_000_000);
      expect(await openBlobText(world.blobStore, group, clip!.blob!)).toBe(big);
    });

    it("drops an HTML part over 1 MiB and keeps one within it", async () => {
      await repo.capture(text("plain part", { html: `<p>${"y".repeat(1_048_570)}</p>` }));
      now = new Date(now.getTime() + 1_000);
      await repo.capture(text("small part", { html: "<b>small part</b>" }));
      const [dropped, kept] = await live();
      expect(world.storage.clipPlaintext(dropped!)).toBe("plain part");
      expect(dropped!.html).toBeUndefined();
      expect(kept!.html).toBeDefined();
    });

    it("conceals a copied secret: no preview, the title Concealed, no HTML", async () => {
      await repo.capture(text("password: abc1234", { html: "<i>password: abc1234</i>" }));
      const [clip] = await live();
      expect(clip).toMatchObject({
        type: "password",
        sensitive: true,
        preview: "",
        title: "Concealed",
      });
      expect(clip!.html).toBeUndefined();
      repo.announceCapture("saved", 1);
      expect(repo.announced.at(-1)?.clip).toMatchObject({ title: "Sensitive clip", preview: "" });
    });

    it("refuses too-large, concealed and switched-off contents with their reasons", async () => {
      expect(await repo.capture(text("a", { bytes: 8_388_609 }))).toBe("ignored");
      expect(await repo.capture(text("b", { concealed: true }))).toBe("ignored");
      await repo.updateSetting("captureImages", false);
      expect(await repo.capture(picture())).toBe("ignored");
      expect(reported().map((r) => r.ignoredReason)).toEqual([
        "content is too large to save or sync (9 MB; 8 MB limit)",
        "concealed",
        "rule",
      ]);
      expect(await live()).toEqual([]);
    });

    describe("blobs of pictures", () => {
      it("captures one picture twice in the preserve mode: two clips whose blobs both open", async () => {
        await repo.updateSetting("duplicateBehavior", "preserve");
        await repo.capture(picture());
        await repo.capture(picture());
        const clips = await live();
        expect(clips).toHaveLength(2);
        expect(clips[0]!.blob!.id).toBe(clips[1]!.blob!.id);
        for (const clip of clips) {
          expect(await openBlob(world.blobStore, group, clip.blob!)).toEqual(RED_PIXEL);
          expect((await repo.imageBytes(clip.id))?.bytes).toEqual(RED_PIXEL);
        }
      });

      it("reuses the reference of a clip whose blob was sealed with a random IV", async () => {
        await repo.updateSetting("duplicateBehavior", "preserve");
        await repo.capture(picture());
        const [first] = await live();
        // What an older version left: the clip names a randomly sealed file.
        const ref = await storeBlobRef(world.blobStore, group, RED_PIXEL, "image/png", {
          overwrite: true,
        });
        await world.storage.upsertClip({ ...first!, blob: ref });
        now = new Date(now.getTime() + 1_000);
        await repo.capture(picture());
        const clips = await live();
        expect(clips[1]!.blob!.iv).toBe(ref.iv);
        for (const clip of clips) {
          expect(await openBlob(world.blobStore, group, clip.blob!)).toEqual(RED_PIXEL);
        }
      });

      it("replaces a file no clip names that does not open with the deterministic IV", async () => {
        await storeBlobRef(world.blobStore, generateGroupKey(), RED_PIXEL, "image/png");
        await repo.capture(picture());
        const [clip] = await live();
        expect(await openBlob(world.blobStore, group, clip!.blob!)).toEqual(RED_PIXEL);
      });

      it("stores thumbnails that open, the clip's own blob when the bytes are the same", async () => {
        const thumb = RED_PIXEL.slice();
        thumb[thumb.length - 1] = thumb[thumb.length - 1]! ^ 1;
        await repo.capture(picture(), { list: RED_PIXEL, card: thumb });
        const [clip] = await live();
        const record = (await world.storage.getClipThumbnails(clip!.id))!;
        expect(record.list).toEqual(clip!.blob);
        expect(await openBlob(world.blobStore, group, record.card!)).toEqual(thumb);
        repo.announceCapture("saved", 1);
        const shown = () =>
          world.calls
            .filter((call) => call.command === "show_hud")
            .map((call) => (call.args as { message: { clip?: { thumbUrl?: string } } }).message);
        await vi.waitFor(() =>
          expect(shown().at(-1)?.clip?.thumbUrl).toMatch(/^data:image\/png;base64,/),
        );
      });
    });

    describe("a failed commit", () => {
      const failNextCommit = () => {
        const original = world.storage.commitCapture.bind(world.storage);
        world.storage.commitCapture = async () => {
          world.storage.commitCapture = original;
          throw new Error("database is full");
        };
      };

      it("deletes the blob it wrote and leaves the library unchanged", async () => {
        failNextCommit();
        await expect(repo.capture(picture())).rejects.toThrow("database is full");
        expect(await live()).toEqual([]);
        expect(await world.blobStore.has(await blobIdOfPicture())).toBe(false);
      });

      it("is reported as a storage failure and leaves the queue running", async () => {
        failNextCommit();
        const failed = repo.enqueueCapturePayload(textPayload("will fail"));
        const next = repo.enqueueCapturePayload(textPayload("goes through"));
        await expect(failed).rejects.toThrow("database is full");
        expect(await next).toBe("saved");
        expect(reported()[0]).toEqual({
          sourceApp: "Text Editor",
          ignoredReason: "capture failed (storage)",
        });
        expect(progress.map((p) => p.phase)).toEqual(["saving", "saving", "failed", "saved"]);
      });

      it("keeps a blob another clip names", async () => {
        await repo.updateSetting("duplicateBehavior", "preserve");
        await repo.capture(picture());
        failNextCommit();
        await expect(repo.capture(picture())).rejects.toThrow("database is full");
        const [only] = await live();
        expect(await openBlob(world.blobStore, group, only!.blob!)).toEqual(RED_PIXEL);
      });
    });

    it("reports the progress of two queued payloads in order, outcomes before the depth falls", async () => {
      const first = repo.enqueueCapturePayload(textPayload("first payload"));
      const second = repo.enqueueCapturePayload(textPayload("second payload"));
      expect(await Promise.all([first, second])).toEqual(["saved", "saved"]);
      expect(progress).toEqual([
        { phase: "saving", queued: 1 },
        { phase: "saving", queued: 2 },
        { phase: "saved", queued: 2 },
        { phase: "saved", queued: 1 },
      ]);
      expect(repo.captureQueueDepth).toBe(0);
      expect(reported().map((r) => r.sourceApp)).toEqual(["Text Editor", "Text Editor"]);
      expect(repo.announced.map((m) => m.title)).toEqual([
        "Saving clip…",
        "Saving 2 clips…",
        "Clip saved. Saving next…",
        "Clip saved",
      ]);
    });

    describe("ignore rules", () => {
      it("seeds the installed password managers once, in table order, on a fresh install", async () => {
        const apps = [
          { name: "KeePassXC", identifier: "keepassxc" },
          { name: "Editor", identifier: "gedit" },
          { name: "Bitwarden", identifier: "com.bitwarden.desktop" },
          { name: "1Password", identifier: "1password" },
        ];
        await repo.seedIgnoreRules(async () => apps);
        const seeded = repo.ignoreRules();
        expect(seeded.map((r) => [r.id, r.match])).toEqual([
          ["ig_1password", "1password"],
          ["ig_bitwarden", "com.bitwarden.*"],
          ["ig_keepassxc", "keepassxc"],
        ]);
        expect(seeded.every((r) => r.kind === "app" && r.enabled && r.action === undefined)).toBe(
          true,
        );
        await repo.seedIgnoreRules(async () => [{ name: "Enpass", identifier: "enpass" }]);
        expect(repo.ignoreRules()).toBe(seeded);
        expect(
          (await world.storage.getSettings<{ ignoreRules: unknown[] }>())?.ignoreRules,
        ).toHaveLength(3);
      });

      it("adds rules under new UUID v7 ids, toggles and removes them, and saves each change", async () => {
        await repo.addIgnoreRule({ label: "Chat", match: "slack*", kind: "app", action: "ignore" });
        await repo.addIgnoreRule({ label: "Codes", match: "^\\d{6}$", kind: "pattern" });
        const [app, pattern] = repo.ignoreRules();
        for (const rule of [app, pattern]) {
          expect(rule!.id).toMatch(
            /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
          );
        }
        expect(app!.id < pattern!.id).toBe(true);
        expect(await repo.capture(text("123456"))).toBe("ignored");
        expect(await repo.capture(text("hello", { sourceApp: "slack.bin" }))).toBe("ignored");
        await repo.toggleIgnoreRule(app!.id);
        expect(await repo.capture(text("hello", { sourceApp: "slack.bin" }))).toBe("saved");
        await repo.removeIgnoreRule(pattern!.id);
        await repo.removeIgnoreRule("no-such-rule");
        const saved = await world.storage.getSettings<{
          ignoreRules: { id: string; enabled: boolean }[];
        }>();
        expect(saved?.ignoreRules).toEqual([{ ...app!, enabled: false }]);
        await expect(
          repo.addIgnoreRule({ label: "bad", match: "(a)+", kind: "pattern" }),
        ).rejects.toThrow("Quantified groups are not supported in ignore patterns.");
      });

      it("does not seed when a settings record already existed", async () => {
        const again = new ClipRepo({
          engine: testEngine(world.storage, world.blobStore, group),
          surface: "main",
          desktop: false,
        });
        await repo.updateSetting("captureFiles", true);
        await again.start();
        await again.seedIgnoreRules(async () => [{ name: "KeePassXC", identifier: "keepassxc" }]);
        expect(again.ignoreRules()).toEqual([]);
        again.close();
      });
    });
  });
}

async function blobIdOfPicture(): Promise<string> {
  const { sha256Hex } = await import("@tarno/core/clip");
  return sha256Hex(RED_PIXEL);
}

export type { Clip };
