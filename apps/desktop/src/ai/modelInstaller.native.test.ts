// The installer against the real core through the bridge harness, downloading from a loopback
// model source: a failed file ends the install and leaves the rest for the next one, a finished
// install is current and whole, and a repeated one fetches nothing.
import { spawn, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { get } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { describeModelError, modelAssets, SUPPORT_MODEL_RELEASE } from "@tarno/core/models";
import { setTransport } from "../bridge";
import { harnessTransport, type HarnessTransport } from "../test/harnessTransport";
import { aiCapabilities } from "./capabilities";
import { createModelInstaller } from "./modelInstaller";

const SCRIPTS = resolve(import.meta.dirname, "../../../../scripts");

let served: string;
let server: ChildProcess;
let source: string;
let transport: HarnessTransport;

// Small stand-ins for the pinned files, each with its own digest, under the pinned source paths.
const assets = modelAssets.map((asset) => {
  if (!("url" in asset)) return asset;
  const bytes = Buffer.from(`stand-in for ${asset.relativePath}\n`);
  return {
    ...asset,
    bytes: bytes.length,
    sha256: createHash("sha256").update(bytes).digest("hex"),
  };
});

// The paths the source was asked for since the last look.
function requestsSeen(): Promise<string[]> {
  return new Promise((done, fail) => {
    get(`${source}/__log`, (reply) => {
      let log = "";
      reply.setEncoding("utf8");
      reply.on("data", (chunk: string) => (log += chunk));
      reply.on("end", () => done(log.split("\n").filter((line) => line !== "")));
    }).on("error", fail);
  });
}

beforeAll(async () => {
  served = mkdtempSync(join(tmpdir(), "tarno-model-source-"));
  for (const asset of modelAssets) {
    if (!("url" in asset)) continue;
    const file = join(served, asset.url);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, `stand-in for ${asset.relativePath}\n`);
  }
  server = spawn("python3", [join(SCRIPTS, "model-server.py"), "--faults", "--root", served]);
  const line = await new Promise<string>((done) =>
    createInterface({ input: server.stdout! }).once("line", done),
  );
  source = `http://127.0.0.1:${line.split(" ")[1]}`;
  process.env.TARNO_MODEL_SOURCE = source;
  transport = harnessTransport();
  delete process.env.TARNO_MODEL_SOURCE;
  window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
  setTransport(transport);
}, 60_000);

afterAll(() => {
  delete window.__TARNO_SHELL__;
  setTransport(null);
  transport?.close();
  server?.kill();
  if (served) rmSync(served, { recursive: true, force: true });
});

describe("the model installer on the real core", () => {
  it("keeps what arrived before a failure, then completes and stays current", async () => {
    expect((await aiCapabilities()).embeddings).toBe(false);
    const tampered = assets.map((asset) =>
      asset.label === "OCR text detection" && "sha256" in asset
        ? { ...asset, sha256: "0".repeat(64) }
        : asset,
    );
    const failure = await createModelInstaller(tampered)
      .ensure()
      .catch((error: unknown) => error);
    expect((failure as Error).message).toContain(" failed its checksum (expected ");
    expect(describeModelError(failure)).toBe(
      "The downloaded file wasn’t the one Tarno expected, so nothing was installed. Try again.",
    );
    const installer = createModelInstaller(assets);
    const partial = await installer.status();
    expect([partial.installed, partial.installedFiles]).toEqual([false, 5]);
    expect(partial.installedRelease).toBe(SUPPORT_MODEL_RELEASE);
    await requestsSeen();

    const done = await installer.ensure();
    expect(done).toMatchObject({
      installed: true,
      installedFiles: 8,
      requiredFiles: 8,
      installedRelease: SUPPORT_MODEL_RELEASE,
    });
    const ocrSources = assets.flatMap((asset) =>
      "url" in asset && asset.relativePath.startsWith("ocr/") ? [`/${asset.url}`] : [],
    );
    expect((await requestsSeen()).map((line) => line.split(" ")[0])).toEqual(ocrSources);
    expect((await installer.verify()).every((file) => file.ok)).toBe(true);
    // The install made the page forget the features it had read before.
    expect(await aiCapabilities()).toMatchObject({ embeddings: true, ocr: true });
  });

  it("rewrites an older release's manifest without fetching a file again", async () => {
    const installer = createModelInstaller(assets);
    await installer.ensure();
    await requestsSeen();
    const contents = JSON.stringify({ release: "2026.05-support-1", installedAt: "x" });
    await transport.call(
      "write_ai_model_file",
      { kind: "json", text: JSON.stringify({ relativePath: "embeddings/release.json", contents }) },
      {},
    );
    expect((await installer.status()).installedRelease).toBe("2026.05-support-1");
    expect((await installer.ensure()).installedRelease).toBe(SUPPORT_MODEL_RELEASE);
    expect(await requestsSeen()).toEqual([]);
  });
});
