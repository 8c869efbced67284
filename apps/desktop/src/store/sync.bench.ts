// Sync's restart "launch" with a real engine over the page's memory storage and a stand-in local
// network: from the call until the adapters have started, printed as p50 and the range.
//
//     npx vitest bench --run apps/desktop/src/store/sync.bench.ts
import { afterAll, bench, describe } from "vitest";
import { deviceIdOf, generateGroupKey, generateIdentity } from "@tarno/core/crypto";
import { AdapterManager, SyncEngine, SyncManager, type SyncManagerHost } from "@tarno/core/sync";
import { FakeLanWire } from "@tarno/core/testing";
import { memoryBlobStore } from "../blobs/blobStore";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";

console.debug = () => undefined;
console.info = () => undefined;

const group = generateGroupKey();
const identity = generateIdentity();
const deviceId = deviceIdOf(identity.publicKey);
const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
const blobs = memoryBlobStore();
const wire = new FakeLanWire();

let started: (() => void) | null = null;
const host: SyncManagerHost = {
  desktop: true,
  window: "main",
  platform: "linux",
  settings: () => ({}),
  syncPreferences: async () => ({ p2pSyncEnabled: true, relaySyncEnabled: false }),
  deviceId: () => deviceId,
  groupKeyId: () => group.id,
  relayEndpoint: () => ({ url: "", isDefault: true }),
  prepareStorage: async (id) => {
    await storage.ensureSyncOrigin(id);
    await storage.discardOutbox();
  },
  createEngine: (hooks) =>
    new SyncEngine({
      storage,
      blobStore: blobs,
      identity,
      deviceId: hooks.deviceId,
      keys: {
        current: () => group,
        lookup: (id) => (id === group.id ? group : undefined),
        ids: () => [group.id],
      },
      groupTag: () => "",
      deviceName: hooks.deviceName,
      platform: "linux",
      manager: {
        reportStatus: (id, status) => {
          hooks.manager.reportStatus(id, status);
          started?.();
        },
        reportPeers: (id, count) => hooks.manager.reportPeers(id, count),
      } as AdapterManager,
      lanNative: wire.native(deviceId),
      lanDiscoveryRestartCooldownMs: hooks.lanDiscoveryRestartCooldownMs,
      onDelivered: hooks.onDelivered,
    }),
  clearPresence: async () => undefined,
  applyPresence: async () => undefined,
  onRemoteChanges: () => undefined,
  onBlobArrived: () => undefined,
  onConcurrentEdit: async () => undefined,
  keepSurvivor: async () => true,
  refreshAfterDelivery: () => undefined,
  log: () => undefined,
  nativeLog: () => undefined,
  emit: async () => undefined,
  listen: () => () => undefined,
  onResume: () => undefined,
  now: () => Date.now(),
};
const manager = new SyncManager(host);
manager.becomeOwner();

const figures: Record<string, number[]> = { restart: [] };
function summary(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  return `min ${sorted[0]!.toFixed(2)} ms, p50 ${at(0.5).toFixed(2)} ms, max ${sorted[sorted.length - 1]!.toFixed(2)} ms (n=${sorted.length})`;
}

afterAll(() => {
  console.log(`restart "launch" to adapters started: ${summary(figures.restart!)}`);
  void manager.stop();
});

const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 50);
const ONCE = { time: 0, iterations: 1, warmupTime: 0, warmupIterations: 0 };

describe("sync", () => {
  bench(
    'restart "launch" to adapters started',
    async () => {
      for (let round = 0; round < ROUNDS; round++) {
        const t0 = performance.now();
        const up = new Promise<void>((resolve) => (started = resolve));
        await manager.restart("launch");
        await up;
        figures.restart!.push(performance.now() - t0);
      }
    },
    ONCE,
  );
});
