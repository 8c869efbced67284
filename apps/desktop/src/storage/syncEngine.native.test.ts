// Two sync engines in one process, each over a real core of its own (the bridge harness: an
// encrypted library, the blob store and the local-network service, linked on 127.0.0.1 through a
// shared discovery folder): a library of 1,000 clips and a 2 MiB picture cross over.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import { generateGroupKey, openBytes, sealBytes, type GroupKey } from "@tarno/core/crypto";
import type { SyncEngine } from "@tarno/core/sync";
import { coreSide, type CoreSide } from "./testing/coreSide";
import { makeClip } from "./testing/fixtures";
import { harnessCoreAvailable, type HarnessCore } from "./testing/harnessCore";
import { deviceRecord, Events } from "./testing/syncSides";

const cores: HarnessCore[] = [];
const engines: SyncEngine[] = [];
const folders: string[] = [];

afterEach(async () => {
  engines.splice(0).forEach((e) => e.stop());
  await Promise.all(cores.splice(0).map((c) => c.close()));
  folders.splice(0).forEach((f) => rmSync(f, { recursive: true, force: true }));
});

interface Side extends CoreSide {
  arrived: string[];
}

async function side(group: GroupKey, folder: string, events: Events): Promise<Side> {
  const arrived: string[] = [];
  const made = await coreSide(group, folder, {
    manager: { reportStatus: events.poke, reportPeers: events.poke },
    relaySocket: () => null,
    onChanged: events.poke,
    onPeers: events.poke,
    onDelivered: events.poke,
    onBlobArrived: (blobId) => {
      arrived.push(blobId);
      events.poke();
    },
  });
  cores.push(made.core);
  engines.push(made.engine);
  return { ...made, arrived };
}

describe.skipIf(!harnessCoreAvailable())("two engines over real cores", () => {
  it("converge 1,000 clips and carry a 2 MiB picture intact", { timeout: 120_000 }, async () => {
    const group = generateGroupKey();
    const folder = mkdtempSync(join(tmpdir(), "tarno-discovery-"));
    folders.push(folder);
    const events = new Events();
    const a = await side(group, folder, events);
    const b = await side(group, folder, events);
    await a.storage.upsertDevice(deviceRecord(b.identity, false));
    await b.storage.upsertDevice(deviceRecord(a.identity, false));

    const now = new Date().toISOString();
    for (let start = 0; start < 1_000; start += 200) {
      const clips = Array.from({ length: 200 }, (_, i) =>
        makeClip(group, `c${String(start + i).padStart(4, "0")}`, {
          text: `clip ${start + i} from a`,
          createdAt: now,
          updatedAt: now,
        }),
      );
      await a.storage.commitClipMutations(
        clips,
        clips.map((c) => ({ kind: "clip", clip: { id: c.id } })),
      );
    }
    const picture = new Uint8Array(2 * 1_048_576).map((_, i) => (i * 31 + (i >> 9)) & 0xff);
    const pictureId = bytesToHex(sha256(picture));
    const sealed = sealBytes(group, picture, { deterministicIv: true });
    await a.core.blobs.put(pictureId, sealed.ciphertext);
    const blob = {
      id: pictureId,
      keyId: group.id,
      iv: sealed.iv,
      bytes: picture.length,
      mime: "image/png",
    };
    const image = makeClip(group, "picture", { type: "image", createdAt: now, blob });
    await a.storage.commitClipMutations([image], [{ kind: "clip", clip: { id: image.id } }]);

    await a.engine.p2pAdapter.start();
    await b.engine.p2pAdapter.start();
    await events.until(async () => (await b.storage.syncVector())[a.id] === 1_001);
    expect(await b.storage.listSyncClipIds()).toHaveLength(1_001);
    await events.until(async () => b.arrived.includes(pictureId));
    const stored = await b.core.blobs.get(pictureId);
    const opened = openBytes(group, blob, stored!);
    expect(bytesToHex(sha256(opened))).toBe(pictureId);
  });
});
