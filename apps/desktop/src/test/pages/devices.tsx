// A page for the Chromium tests of the Devices tab and the pairing screen over stand-ins: the
// devices come from a fixed list against a fixed clock, every service call is logged, pairing
// answers a new code per start, and the test reports progress through `window.pairingReport`.
import "../../styles/app.css";
import "../../views/settings/settings.css";
import type { PairingProgress } from "@tarno/core/pairing";
import { PairingGroupChangeError } from "@tarno/core/pairing";
import type { DeviceEntry } from "../../store/devices";
import { renderSurface } from "../../shell/renderSurface";
import { createStandInStore, installClipStore } from "../../store/clipStore";
import { DevicesTab } from "../../views/devices/DevicesTab";
import type { DevicesServices } from "../../views/devices/services";

const query = new URLSearchParams(location.search);
const NOW = Date.parse("2026-12-18T07:00:00.000Z");
const DAY = 86_400_000;
const log: string[] = [];
const page = window as unknown as {
  devicesLog: string[];
  pairingReport(progress: PairingProgress): void;
};
page.devicesLog = log;

function device(id: string, patch: Partial<DeviceEntry> = {}): DeviceEntry {
  return {
    id,
    name: `Device ${id}`,
    platform: "linux",
    lastSeenAt: new Date(NOW - 5 * 60_000).toISOString(),
    publicKey: `${id}key`,
    paired: true,
    online: false,
    isCurrent: false,
    trustState: "trusted",
    ...patch,
  };
}

const devices: DeviceEntry[] =
  query.get("devices") === "none"
    ? [device("self00000000", { isCurrent: true, name: "Tarno linux" })]
    : [
        device("self00000000", { isCurrent: true, name: "Tarno linux" }),
        device("win000000000", {
          name: "Tarno windows",
          platform: "windows",
          online: true,
          syncBacklog: 0,
        }),
        device("mac000000000", { name: "Studio", platform: "macos", syncBacklog: 3 }),
        device("old000000000", {
          name: "Old laptop",
          lastSeenAt: new Date(NOW - 31 * DAY).toISOString(),
          syncBacklog: 12,
        }),
        device("pho000000000", {
          name: "Pixel",
          platform: "android",
          trustState: "recovery-required",
          lastSeenAt: new Date(NOW - 90 * 60_000).toISOString(),
        }),
      ];

installClipStore(createStandInStore({ loaded: true, devices }));

const listeners = new Set<(progress: PairingProgress) => void>();
page.pairingReport = (progress) => {
  for (const listener of [...listeners]) listener(progress);
};
let starts = 0;
const LINK = "tarno://pair?s=ABCD1234EFGH&r=relay.example";

const services: DevicesServices = {
  async startPairing() {
    starts += 1;
    log.push(`start ${starts}`);
    if (query.get("start") === "fail") throw new Error("The relay refused the invite.");
    const code = `ABCD1234EF${String(starts).padStart(2, "0")}`;
    const pin = `${123455 + starts}`;
    return { code, pin, link: `${LINK}${starts}#${pin}`, lanOnly: query.get("lan") === "1" };
  },
  async joinPairing(text, { leaveCurrentGroup }) {
    log.push(`join ${text} ${leaveCurrentGroup}`);
    if (text === "GROUP" && !leaveCurrentGroup) {
      throw new PairingGroupChangeError([devices[1]!]);
    }
    if (text === "BAD") throw new Error("That is not a Tarno pairing invite.");
  },
  cancelPairing: () => void log.push("cancel"),
  onPairing(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  async renameDevice(id, name) {
    log.push(`rename ${id} ${name}`);
  },
  async unpairDevice(id, onProgress) {
    log.push(`unpair ${id}`);
    onProgress({ phase: "committing", completed: 2, total: 5 });
    // Held until the test lets it finish, so the note can be read.
    await new Promise<void>((done) => {
      (window as unknown as { finishUnpair: () => void }).finishUnpair = done;
    });
    if (query.get("unpair") === "fail") throw new Error("");
  },
  async copyText(text) {
    log.push(`copy ${text}`);
    if (query.get("copy") === "fail") throw new Error("no clipboard");
  },
};

function Page() {
  return (
    <main style={{ padding: 24, maxWidth: 760 }}>
      <DevicesTab services={services} now={() => NOW} pairing={query.get("pairing") === "1"} />
    </main>
  );
}

renderSurface(Page, "main");
