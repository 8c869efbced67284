// Which page captures: only the main window's, once it owns capture; it drains what the core
// held, and it runs the storage upkeep once per process.
import { afterEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../blobs/blobStore";
import { MemoryStorage } from "../storage/memoryStorage";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { ClipRepo } from "./clipRepo";
import { testEngine } from "./testing/engine";

const payload = (text: string) => ({
  text,
  html: null,
  imageDimensions: null,
  pixelHash: null,
  perceptualHash: null,
  bytesTicket: null,
  files: null,
  mime: "text/plain",
  sourceApp: "gedit",
  sourceAppName: null,
  concealed: false,
  transient: false,
});

function repoFor(surface: string, maintenance: () => Promise<void>) {
  const group = generateGroupKey();
  const storage = new MemoryStorage({ groupKey: () => group });
  const repo = new ClipRepo({
    engine: testEngine(storage, memoryBlobStore(), group),
    surface,
    desktop: true,
    maintenance,
    emit: async () => undefined,
  });
  return { repo, storage };
}

describe("capture ownership", () => {
  let shell: FakeShell;
  afterEach(() => {
    shell.restore();
    sessionStorage.clear();
  });

  it("the owner drains the held payloads, then captures events, and runs the upkeep once", async () => {
    let claims = 0;
    shell = fakeShell({
      claim_capture_owner: () => ({ isOwner: ++claims === 1, pending: [payload("held back")] }),
      database_revision: () => 1,
      report_capture_outcome: () => null,
      show_hud: () => null,
      computer_name: () => "host",
      log_capture_debug: () => null,
    });
    const maintenance = vi.fn(async () => undefined);
    const { repo, storage } = repoFor("main", maintenance);
    await repo.start();
    await vi.waitFor(async () => expect(await storage.listClips()).toHaveLength(1));
    shell.deliver("clipboard://changed", payload("arrived later"));
    await vi.waitFor(async () => expect(await storage.listClips()).toHaveLength(2));
    expect(maintenance).toHaveBeenCalledTimes(1);

    // A reloaded page of the same process that wins the claim again does not repeat the upkeep.
    claims = 0;
    const again = repoFor("main", maintenance);
    await again.repo.start();
    await vi.waitFor(async () => expect(await again.storage.listClips()).toHaveLength(1));
    expect(maintenance).toHaveBeenCalledTimes(1);
    repo.close();
    again.repo.close();
  });

  it("a page that is not the owner, or not the main window, never captures", async () => {
    shell = fakeShell({
      claim_capture_owner: () => ({ isOwner: false, pending: [payload("held")] }),
      database_revision: () => 1,
    });
    const maintenance = vi.fn(async () => undefined);
    const main = repoFor("main", maintenance);
    const strip = repoFor("strip", maintenance);
    await main.repo.start();
    await strip.repo.start();
    await vi.waitFor(() => expect(shell.commands()).toContain("claim_capture_owner"));
    shell.deliver("clipboard://changed", payload("ignored"));
    await new Promise((done) => setTimeout(done, 20));
    expect(await main.storage.listClips()).toEqual([]);
    expect(await strip.storage.listClips()).toEqual([]);
    expect(shell.commands().filter((c) => c === "claim_capture_owner")).toHaveLength(1);
    expect(maintenance).not.toHaveBeenCalled();
  });
});
