// A copied link enriched through the page's own providers and the core's link-preview fetch of
// the bridge harness, which resolves site.test to a site this test serves on loopback: the
// clip's record holds the page's title, and the job list ends empty.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { enrichClip } from "@tarno/core/search";
import { aiProviders } from "../ai/providers";
import { harnessWorldWith } from "../capture/testing/worlds";
import { clipOpener } from "../runtime/runtimeContext";
import type { CaptureWorld } from "../capture/testing/captureSuite";
import { ClipRepo } from "./clipRepo";
import { UNAVAILABLE_AI } from "./clipTypes";
import { suiteRepoOptions } from "./testing/suiteWorld";

let server: Server;
let port: number;
let world: CaptureWorld;
let repo: ClipRepo;

beforeEach(async () => {
  server = createServer((_request, reply) => {
    reply.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    reply.end(
      "<!doctype html><html><head><title>Loopback Ledger</title></head><body></body></html>",
    );
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  port = (server.address() as AddressInfo).port;
  const group = generateGroupKey();
  world = await harnessWorldWith({ allowLoopbackFetch: true, loopbackHost: "site.test" })({
    groupKey: () => group,
    decryptClip: clipOpener([group]),
    fullTextEnabled: () => true,
    schemaMaintenance: false,
  });
  repo = new ClipRepo({
    ...suiteRepoOptions(world, group, () => new Date()),
    backfillEmbeddings: () => undefined,
    ai: { ...UNAVAILABLE_AI, aiRunGate: async () => true, enrichmentAvailable: () => true },
    enrichment: {
      build: enrichClip,
      providers: {
        ocrImage: (bytes, mime) => aiProviders.ocrImage({ bytes, mime }),
        classifyText: (text) => aiProviders.classifyText(text),
        translateText: (text, language) => aiProviders.translateText(text, language),
        fetchLinkPreview: async (url) => {
          const preview = await aiProviders.fetchLinkPreview(url);
          return preview ? { ...preview } : null;
        },
      },
      language: () => "en",
    },
  });
  await repo.start();
}, 60_000);

afterEach(async () => {
  repo.close();
  world.close();
  await new Promise((done) => server.close(done));
});

it("a copied link's record holds the title of the page it names", { timeout: 60_000 }, async () => {
  const url = `http://site.test:${port}/ledger`;
  const outcome = await repo.capture({
    content: url,
    isImage: false,
    isFile: false,
    concealed: false,
    transient: false,
  });
  expect(outcome).toBe("saved");
  const [clip] = await world.storage.listClips({ types: ["link"] });
  await vi.waitFor(
    async () =>
      expect((await world.storage.getClipAiEnrichment(clip!.id))?.link?.title).toBe(
        "Loopback Ledger",
      ),
    { timeout: 30_000, interval: 100 },
  );
  await vi.waitFor(() => expect(repo.getAiJobs()).toEqual([]));
});
