// A page for the Chromium tests of the Sync tab and the sync inspector over stand-ins: the clip
// store's settings and devices come from the query, every service call is logged, and the
// inspector reads a fixed inspection (`?view=inspector&inspect=…`) against a fixed clock.
import "../../styles/app.css";
import "../../views/settings/settings.css";
import type { Device } from "@tarno/core/records";
import type { EngineInspection, EnginePeerInspection } from "@tarno/core/sync";
import { renderSurface } from "../../shell/renderSurface";
import { createStandInStore, installClipStore } from "../../store/clipStore";
import { SyncInspector, type SyncInspection } from "../../views/sync/SyncInspector";
import { SyncTab, type SyncTabServices } from "../../views/sync/SyncTab";

const query = new URLSearchParams(location.search);
const NOW = Date.parse("2026-12-18T07:00:00.000Z");
const log: string[] = [];
(window as unknown as { syncLog: string[] }).syncLog = log;

function device(id: string, patch: Partial<Device> = {}): Device {
  return {
    id,
    name: `Device ${id}`,
    platform: "windows",
    lastSeenAt: "2026-12-01T00:00:00.000Z",
    publicKey: `${id}key`,
    paired: true,
    online: false,
    isCurrent: false,
    trustState: "trusted",
    ...patch,
  };
}

const devices = [
  device("device00000a", { isCurrent: true, name: "Tarno linux", platform: "linux" }),
  ...Array.from({ length: Number(query.get("others") ?? "0") }, (_, i) =>
    device(`peer0000000${i}`),
  ),
];

installClipStore(
  createStandInStore({
    loaded: true,
    devices,
    settings: {
      localOnlyMode: query.get("localOnly") === "1",
      p2pSyncEnabled: true,
      relaySyncEnabled: true,
    } as never,
  }),
);

function peer(
  peerId: string,
  state: "in sync" | "catching up" | "waiting" | "no route",
  convergedAgoMs: number | null,
): EnginePeerInspection {
  const session =
    state === "no route"
      ? null
      : {
          sid: "s",
          peerSid: state === "waiting" ? null : "p",
          heardFrom: state !== "waiting",
          converged: state === "in sync",
          inFlight: 0,
          rangesSent: 2,
          rangesReceived: 3,
          theirs: { device00000a: state === "in sync" ? 5 : 3 },
          sentUpTo: { device00000a: 5 },
          peerSeeded: 0,
        };
  return {
    peerId,
    route: state === "no route" ? null : "lan",
    reachable: state === "no route" ? [] : ["lan"],
    session,
    theyLack: state === "in sync" ? 0 : 2,
    weLack: 0,
    lastConvergedAt: convergedAgoMs === null ? null : NOW - convergedAgoMs,
  };
}

const INSPECTIONS: Record<string, SyncInspection> = {
  none: { inspection: null, devices },
  empty: {
    inspection: {
      deviceId: "device00000a",
      at: NOW,
      vector: {},
      seeded: 0,
      relay: "off",
      lan: "running",
      prefetchingImages: false,
      peers: [],
    },
    devices,
  },
  full: {
    inspection: {
      deviceId: "device00000a",
      at: NOW,
      vector: { device00000a: 5 },
      seeded: 0,
      relay: "ready",
      lan: "running",
      prefetchingImages: true,
      peers: [
        peer("peer00000001", "in sync", 59_000),
        peer("peer00000002", "catching up", 120_000),
        peer("peer00000003", "waiting", 3 * 3_600_000),
        peer("peer00000004", "in sync", 2 * 86_400_000),
      ],
    } satisfies EngineInspection,
    devices,
  },
};

function inspect(): Promise<SyncInspection> {
  const which = query.get("inspect") ?? "full";
  if (which === "waiting") return new Promise(() => undefined);
  if (which === "failed") return Promise.reject(new Error("the engine stopped"));
  return Promise.resolve(INSPECTIONS[which]!);
}

const services: SyncTabServices = {
  async setSyncPreference(key, value) {
    log.push(`preference ${key}=${value}`);
    return query.get("refuse") !== "1";
  },
  async syncPreferences() {
    return { p2pSyncEnabled: true, relaySyncEnabled: true };
  },
  autoCopyRemote: () => true,
  setAutoCopyRemote: (on) => void log.push(`auto-copy ${on}`),
  inspectSync: inspect,
  copyText: async () => undefined,
};

function Page() {
  return (
    <main style={{ padding: 24, maxWidth: 760 }}>
      {query.get("view") === "inspector" ? (
        <SyncInspector inspect={inspect} copyText={async () => undefined} now={() => NOW} />
      ) : (
        <SyncTab services={services} onTab={(tab) => void log.push(`tab ${tab}`)} />
      )}
    </main>
  );
}

renderSurface(Page, "main");
