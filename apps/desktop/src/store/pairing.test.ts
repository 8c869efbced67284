// The main store's pairing: two pages pairing over a fake local network (the relay unreachable),
// what each page's host is asked on the way, and a cancel handing the network back to sync.
import { afterEach, describe, expect, it } from "vitest";
import { deviceIdOf, generateGroupKey, generateIdentity, type GroupKey } from "@tarno/core/crypto";
import type { PairingProgress } from "@tarno/core/pairing";
import { PairingMailbox } from "@tarno/core/pairing";
import { FakeLanNetwork, unusedLoopbackBase } from "@tarno/core/pairing/testing";
import type { Device } from "@tarno/core/records";
import { ClipRepo, PAIRING_UNAVAILABLE } from "./clipRepo";
import { createPagePairing, GROUP_KEY_CHANGED, type PagePairing } from "./pairing";

/** One page: keys and device records in memory, and a log of what pairing asked of it. */
function page(name: string, network: FakeLanNetwork, relayBase: string, rekeyFails = false) {
  const identity = generateIdentity();
  const id = deviceIdOf(identity.publicKey);
  const lan = network.service();
  const side = {
    id,
    key: generateGroupKey() as GroupKey,
    devices: new Map<string, Device>(),
    events: [] as PairingProgress[],
    /** Every call on the host, in order. */
    calls: [] as string[],
    suspended: 0,
    resumed: 0,
    lan,
    pairing: null as unknown as PagePairing,
  };
  side.pairing = createPagePairing({
    host: {
      suspendLan: () => {
        side.suspended++;
        return () => side.resumed++;
      },
      restartSync: (reason) => side.calls.push(`restart ${reason}`),
      refreshDevices: async () => void side.calls.push("refresh devices"),
      deviceName: () => name,
      rekeyBlobs: async (reason) => {
        side.calls.push(`rekey ${reason}`);
        if (rekeyFails) throw new Error("blob store unavailable");
      },
      emit: async (event) => void side.calls.push(`emit ${event}`),
    },
    store: {
      identity: () => identity,
      groupKey: () => side.key,
      installGroup: (key) => {
        side.key = key;
      },
      devices: () => [...side.devices.values()],
      writeDevice: (device) => void side.devices.set(device.id, device),
    },
    pairingUrl: () => relayBase,
    lan: () => lan,
    platform: "linux",
    mailbox: (base) =>
      new PairingMailbox(base, undefined, { retryDelaysMs: [1, 1], pollIntervalMs: 10 }),
    // Long enough that a loaded machine never mistakes a slow decline for silence.
    receiptWaitMs: 60_000,
  });
  side.pairing.onPairing((progress) => side.events.push(progress));
  return side;
}

function outcome(pairing: PagePairing): Promise<PairingProgress> {
  return new Promise((resolve) => {
    const stop = pairing.onPairing((progress) => {
      if (progress.phase === "paired" || progress.phase === "failed") {
        stop();
        resolve(progress);
      }
    });
  });
}

describe("the main store's pairing", () => {
  let repo: ClipRepo | null = null;
  afterEach(() => repo?.close());

  it.each([
    ["", false],
    [", also when re-sealing fails", true],
  ])(
    'pairs two pages from "CODE-PIN": one key, each other\'s records, the adopter re-seals and tells the windows%s',
    async (_case, rekeyFails) => {
      const network = new FakeLanNetwork();
      const base = await unusedLoopbackBase();
      const inviter = page("Desk", network, base);
      const joiner = page("Laptop", network, base, rekeyFails);
      const inviterKey = inviter.key;

      const invited = outcome(inviter.pairing);
      const joined = outcome(joiner.pairing);
      const start = await inviter.pairing.startPairing();
      expect(start.lanOnly).toBe(true);
      await joiner.pairing.joinPairing(`${start.code}-${start.pin}`);

      expect(await invited).toEqual({ phase: "paired", message: "Tarno linux is now paired." });
      expect(await joined).toEqual({ phase: "paired", message: "This device is now paired." });
      expect(joiner.key).toEqual(inviterKey);
      expect(inviter.key).toEqual(inviterKey);
      expect(inviter.devices.get(joiner.id)?.trustState).toBe("trusted");
      expect(joiner.devices.get(inviter.id)?.trustState).toBe("trusted");

      // Only the page that took the other's key re-seals, and before the other windows reload it.
      const adopted = joiner.calls.filter((call) => /^(rekey|emit)/.test(call));
      expect(adopted).toEqual(["rekey pairing", `emit ${GROUP_KEY_CHANGED}`]);
      expect(inviter.calls.some((call) => /^(rekey|emit)/.test(call))).toBe(false);
      expect(inviter.calls).toContain("refresh devices");
      expect(joiner.calls).toContain("refresh devices");
      expect(inviter.calls).toContain("restart pairing-invited");
      expect(joiner.calls).toContain("restart pairing-joined");
      await network.settled();
      for (const side of [inviter, joiner]) expect(side.resumed).toBe(side.suspended);
    },
  );

  it("cancel emits nothing and gives the local network back to sync", async () => {
    const network = new FakeLanNetwork();
    const side = page("Desk", network, await unusedLoopbackBase());
    await side.pairing.startPairing();
    expect(side.suspended).toBe(1);
    const before = side.events.length;

    await side.pairing.cancelPairing();
    await network.settled();

    expect(side.resumed).toBe(1);
    expect(side.lan.running).toBe(false);
    expect(side.events.length).toBe(before);
    expect(side.calls).not.toContain("restart pairing-invited");
  });

  it("a cancel asked just before a start ends the earlier attempt, never the new one", async () => {
    const network = new FakeLanNetwork();
    const side = page("Desk", network, await unusedLoopbackBase());
    await side.pairing.startPairing();
    // As the pairing screen opens: the earlier attempt is cancelled, then a new one starts.
    const cancelled = side.pairing.cancelPairing();
    const started = await side.pairing.startPairing();
    await cancelled;
    expect(started.code).toMatch(/^[0-9A-F]{12}$/);
    expect(side.lan.running).toBe(true);
    expect(side.resumed).toBe(0);
    await side.pairing.cancelPairing();
    expect(side.resumed).toBe(1);
  });

  it("a page without pairing refuses with a sentence and takes listeners harmlessly", async () => {
    repo = new ClipRepo({ engine: async () => Promise.reject(new Error("unused")) });
    await expect(repo.startPairing()).rejects.toThrow(PAIRING_UNAVAILABLE);
    await expect(repo.joinPairing("ABC123-123456")).rejects.toThrow(PAIRING_UNAVAILABLE);
    await repo.cancelPairing();
    repo.onPairing(() => undefined)();
  });
});
