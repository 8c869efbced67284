// One suite for clip enrichment, the AI job queue and its power gate over any storage, with
// scripted providers and a scripted machine: in memory, and the real encrypted database of the
// bridge harness.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { contentHash, type Clip } from "@tarno/core/clip";
import { encodeBase64 } from "@tarno/core/crypto";
import { enrichClip, type LinkMetadata } from "@tarno/core/search";
import { makeClip } from "../../storage/testing/fixtures";
import { RED_PIXEL } from "../../capture/testing/captureSuite";
import { ClipRepo, type ClipRepoOptions } from "../clipRepo";
import { PowerGate, type PowerState } from "../powerGate";
import type { LibraryWorld, LibraryWorldFactory } from "./libraryWorlds";
import { closeSuiteWorld, openSuiteWorld, suiteRepoOptions } from "./suiteWorld";

const id = (n: number) => `0190c000-0000-7000-8000-${String(n).padStart(12, "0")}`;
const DAY = 86_400_000;
const PICTURE = `data:image/png;base64,${encodeBase64(RED_PIXEL)}`;

/**
 * `searchesAiText`: the storage's own search finds a clip by its enrichment text (the in-memory
 * twin only puts it into the clip's full-text row).
 */
export function describeAiSuite(
  name: string,
  makeWorld: LibraryWorldFactory,
  { searchesAiText }: { searchesAiText: boolean },
): void {
  describe(`${name}: enrichment and AI jobs`, { timeout: 60_000 }, () => {
    let group: GroupKey;
    let world: LibraryWorld;
    let repo: ClipRepo;
    let now: Date;
    let ocr: (bytes: Uint8Array) => Promise<string | null>;
    let ocrCalls: number;
    let fetched: string[];
    let classify: (text: string) => Promise<unknown>;
    let machine: { state: PowerState; network: { type?: string } | null; clock: number };
    let decisions: boolean[];
    const repos: ClipRepo[] = [];

    const clip = (n: number, fields: Partial<Clip> & { text?: string } = {}) =>
      makeClip(group, id(n), {
        createdAt: now.toISOString(),
        updatedAt: now.toISOString(),
        hash: contentHash(fields.type ?? "text", fields.text ?? `text ${n}`),
        ...fields,
      });
    const picture = (n: number, fields: Partial<Clip> = {}) =>
      clip(n, { type: "image", text: PICTURE, title: "Image", ...fields });
    const link = (n: number, url: string, fields: Partial<Clip> = {}) =>
      clip(n, { type: "link", text: url, title: url, meta: { url }, ...fields });
    const seed = async (...clips: Clip[]) => {
      await world.storage.upsertClips(clips);
      await repo.refresh();
    };
    const record = (n: number) => world.storage.getClipAiEnrichment(id(n));

    const openRepo = async (extra: Partial<ClipRepoOptions> = {}) => {
      const gate = new PowerGate({
        desktop: () => true,
        connection: () => machine.network,
        powerState: async () => machine.state,
        thermalState: async () => "unknown",
        now: () => machine.clock,
      });
      const made: ClipRepo = new ClipRepo({
        ...suiteRepoOptions(world, group, () => now),
        backfillEmbeddings: () => undefined,
        ai: {
          classifyText: async () => null,
          aiCapabilities: async () => ({ ocr: true }),
          aiRunGate: () => gate.aiWorkAllowed(made.settings, false),
          workAllowed: async (idle) => {
            const allowed = await gate.aiWorkAllowed(made.settings, idle);
            decisions.push(allowed);
            return allowed;
          },
          enrichmentAvailable: () => true,
        },
        enrichment: {
          build: enrichClip,
          providers: {
            ocrImage: async (bytes) => {
              ocrCalls += 1;
              return ocr(bytes);
            },
            classifyText: (text) => classify(text) as never,
            translateText: async () => null,
            fetchLinkPreview: async (url) => {
              fetched.push(url);
              return { url, title: "Loopback page" } satisfies LinkMetadata;
            },
          },
          language: () => "en",
        },
        ...extra,
      });
      repos.push(made);
      await made.start();
      return made;
    };

    beforeEach(async () => {
      group = generateGroupKey();
      now = new Date("2026-05-01T10:00:00.000Z");
      ocr = async () => "";
      ocrCalls = 0;
      fetched = [];
      classify = async () => null;
      machine = { state: { hasBattery: false }, network: null, clock: 0 };
      decisions = [];
      world = await openSuiteWorld(makeWorld, group, () => now);
      repo = await openRepo();
    });

    afterEach(() => {
      vi.useRealTimers();
      vi.restoreAllMocks();
      closeSuiteWorld(repos, world);
    });

    describe("enrichment", () => {
      it("never enriches, queues or sweeps a sensitive clip", async () => {
        await seed(
          picture(1, { sensitive: true }),
          link(2, "https://example.com/", { sensitive: true }),
        );
        repo.aiJobs.queue(id(1));
        repo.aiJobs.queue(id(2));
        expect(repo.getAiJobs()).toEqual([]);
        await repo.enrichPending();
        await repo.enrichForSearch((await world.storage.getClip(id(1)))!);
        expect([ocrCalls, fetched]).toEqual([0, []]);
        expect(await world.storage.listClipAiEnrichments()).toEqual([]);
      });

      it("marks a picture without text once; without recognition it stays unmarked", async () => {
        await seed(picture(1));
        await repo.enrichPending();
        expect(await record(1)).toMatchObject({ model: "ocr:empty" });
        await repo.enrichPending();
        expect(ocrCalls).toBe(1);
        ocr = async () => null;
        await seed(picture(2));
        await repo.enrichForSearch((await world.storage.getClip(id(2)))!);
        expect(await record(2)).toBeNull();
      });

      it("stores what a picture reads, and the saved record reaches the type suggestion", async () => {
        ocr = async () => "INVOICE 4471";
        classify = async () => ({ labels: ["finance"], confidence: 0.5, suggestedType: null });
        const suggest = vi.spyOn(repo, "applyAiSuggestedType");
        await seed(picture(1), clip(2, { text: "x" }));
        await repo.enrichForSearch((await world.storage.getClip(id(1)))!);
        expect(await record(1)).toMatchObject({ ocrText: "INVOICE 4471", labels: ["finance"] });
        expect(suggest).toHaveBeenCalledTimes(1);
        expect(suggest.mock.calls[0]![2]).toMatchObject({ ocrText: "INVOICE 4471" });
        if (searchesAiText) {
          expect((await repo.search("4471")).map((card) => card.id)).toEqual([id(1)]);
        } else {
          expect(JSON.stringify(await world.fullTextRow(id(1)))).toContain("INVOICE 4471");
        }
        // Nothing learned about the text clip: no record, nothing handed on.
        classify = async () => null;
        await repo.enrichForSearch((await world.storage.getClip(id(2)))!);
        expect(suggest).toHaveBeenCalledTimes(1);
      });

      it("saves nothing for a clip concealed while its picture is read", async () => {
        let release: (text: string) => void = () => undefined;
        ocr = () => new Promise((ok) => (release = ok));
        await seed(picture(1));
        const running = repo.enrichForSearch((await world.storage.getClip(id(1)))!);
        await vi.waitFor(() => expect(ocrCalls).toBe(1));
        await repo.bulkSetSensitive([id(1)], true);
        release("INVOICE 4471");
        await running;
        expect(await record(1)).toBeNull();
      });

      it("leaves to its job a picture whose job is already reading it", async () => {
        let release: (text: string) => void = () => undefined;
        ocr = () => new Promise((ok) => (release = ok));
        await seed(picture(1));
        repo.aiJobs.queue(id(1));
        await vi.waitFor(() => expect(ocrCalls).toBe(1));
        expect(await repo.enrichPending()).toBe(0);
        release("INVOICE 4471");
        await vi.waitFor(() => expect(repo.getAiJobs()).toEqual([]));
        expect(ocrCalls).toBe(1);
        expect((await record(1))?.ocrText).toBe("INVOICE 4471");
      });

      it("fetches a link's title; a link:none of 8 days is tried again, one of 6 days is not", async () => {
        await seed(link(1, "https://example.com/a"), link(2, "https://example.com/b"));
        for (const [n, days] of [
          [1, 8],
          [2, 6],
        ] as const) {
          await world.storage.saveClipAiEnrichment({
            clipId: id(n),
            labels: [],
            model: "link:none",
            updatedAt: new Date(now.getTime() - days * DAY).toISOString(),
          });
        }
        await repo.enrichPending();
        expect(fetched).toEqual(["https://example.com/a"]);
        expect((await record(1))?.link?.title).toBe("Loopback page");
      });
    });

    describe("jobs and power", () => {
      const jobs = () => repo.getAiJobs().map((job) => [job.state, job.failure]);

      it("queues nothing with all four switches off, and a job for a new clip otherwise", async () => {
        await repo.updateSettings({
          aiOcrEnabled: false,
          aiClassificationEnabled: false,
          aiTranslationEnabled: false,
          aiLinkMetadataEnabled: false,
        });
        await repo.capture({
          content: "https://example.com/off",
          isImage: false,
          isFile: false,
          concealed: false,
          transient: false,
        });
        expect(repo.getAiJobs()).toEqual([]);
        await repo.updateSettings({ aiLinkMetadataEnabled: true });
        const seen: string[] = [];
        repo.subscribeAiJobs(() => seen.push(...repo.getAiJobs().map((job) => job.state)));
        await repo.capture({
          content: "https://example.com/on",
          isImage: false,
          isFile: false,
          concealed: false,
          transient: false,
        });
        await vi.waitFor(() => expect(fetched).toEqual(["https://example.com/on"]));
        await vi.waitFor(() => expect(repo.getAiJobs()).toEqual([]));
        expect(seen).toEqual(["queued", "running"]);
      });

      it.each([
        ["unknown", null, true],
        ["cellular", { type: "cellular" }, false],
      ])("with Wi-Fi only and a %s network, a job runs: %s", async (_name, network, runs) => {
        await repo.updateSettings({ aiOnlyOnWifi: true });
        machine.network = network;
        await seed(link(1, "https://example.com/"));
        repo.aiJobs.queue(id(1));
        await vi.waitFor(() => expect(decisions).toEqual([runs]));
        if (runs) await vi.waitFor(() => expect(repo.getAiJobs()).toEqual([]));
        else expect(jobs()).toEqual([["queued", undefined]]);
      });

      it("holds jobs at 19 % of 20 and releases them at the next check once charging", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        machine.state = { hasBattery: true, batteryPercent: 19, charging: false };
        await seed(link(1, "https://example.com/1"), link(2, "https://example.com/2"));
        repo.aiJobs.queue(id(1));
        repo.aiJobs.queue(id(2));
        await vi.waitFor(() => expect(decisions).toEqual([false, false]));
        expect(jobs()).toEqual([
          ["queued", undefined],
          ["queued", undefined],
        ]);
        // A clip deleted while it waits leaves the list at its next check.
        await world.storage.hardDelete([id(2)]);
        await repo.refresh();
        machine.state = { hasBattery: true, batteryPercent: 19, charging: true };
        machine.clock += 30_000;
        await vi.advanceTimersByTimeAsync(30_000);
        await vi.waitFor(() => expect(repo.getAiJobs()).toEqual([]));
        expect(fetched).toEqual(["https://example.com/1"]);
      });

      it.each([
        ["Unable to decode image: x", "invalid-content"],
        ["OCR models are missing from x.", "model-missing"],
      ])("a job failing with %j shows %s", async (message, kind) => {
        ocr = () => Promise.reject(new Error(message));
        await seed(picture(1));
        repo.aiJobs.queue(id(1));
        await vi.waitFor(() => expect(jobs()).toEqual([["failed", kind]]));
        expect(repo.getAiJobs()[0]!.attempt).toBe(1);
        repo.retryAiJob(id(1));
        expect(repo.getAiJobs()[0]).toMatchObject({ state: "queued", attempt: 2 });
        await vi.waitFor(() => expect(jobs()).toEqual([["failed", kind]]));
      });

      it("restores a saved minimum battery of 0 to 20 once, then keeps the user's 0", async () => {
        await world.storage.saveSettings({
          ...repo.settings,
          aiMinimumBatteryPercent: 0,
          lowPowerDefaultsRestored: undefined,
        } as never);
        const first = await openRepo();
        expect(first.settings).toMatchObject({
          aiMinimumBatteryPercent: 20,
          lowPowerDefaultsRestored: true,
        });
        await first.updateSetting("aiMinimumBatteryPercent" as never, 0 as never);
        const second = await openRepo();
        expect(second.settings.aiMinimumBatteryPercent).toBe(0);
      });
    });
  });
}

export type { LibraryWorld };
