// The relay client against the real relay program, with `ws` in place of the web view's WebSocket.
import { type ChildProcess, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { afterEach, describe, expect, it, vi } from "vitest";
import { WebSocket } from "ws";
import { generateIdentity } from "../crypto/keys";
import { RelayClient, type RelayPresenceDevice, type RelayStatus } from "./client";
import { relayWebSocketUrl } from "./endpoints";
import { RelaySocket, type WebSocketLike } from "./socket";

const buildDir =
  process.env.TARNO_BUILD_DIR ?? new URL("../../../../build", import.meta.url).pathname;
const children: ChildProcess[] = [];
const clients: RelayClient[] = [];

async function startRelay(...extra: string[]): Promise<string> {
  const child = spawn(
    `${buildDir}/relay`,
    ["--listen", "127.0.0.1:0", "--threads", "2", ...extra],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  children.push(child);
  const lines = createInterface({ input: child.stdout! });
  const address = await new Promise<string>((resolve, reject) => {
    lines.once("line", resolve);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the relay ended with ${code}`)));
  });
  return address;
}

/** A device on the relay; `until` resolves once its predicate holds, checked at each event. */
function device(address: string, group = "group-tag-of-22-chars") {
  const identity = generateIdentity();
  const deviceId = identity.publicKey.slice(0, 12);
  const statuses: RelayStatus[] = [];
  const diagnostics: string[] = [];
  const frames: [string, string][] = [];
  let roster: RelayPresenceDevice[] = [];
  const waiters: (() => void)[] = [];
  const changed = () => waiters.splice(0).forEach((w) => w());
  const socket = new RelaySocket(relayWebSocketUrl(address), () => {}, {
    createSocket: (url) => new WebSocket(url) as unknown as WebSocketLike,
  });
  const client = new RelayClient({
    socket,
    identity,
    deviceId,
    groupTag: () => group,
    deviceName: "Tarno linux",
    platform: "linux",
    onStatus: (s) => {
      statuses.push(s);
      changed();
    },
    onPresence: (devices) => {
      roster = devices;
      changed();
    },
    onFrame: (id, payload) => {
      frames.push([id, new TextDecoder().decode(payload)]);
      changed();
    },
    diagnostics: (e) => {
      diagnostics.push(e);
      changed();
    },
  });
  clients.push(client);
  const until = (predicate: () => boolean) =>
    new Promise<void>((resolve) => {
      const check = () => (predicate() ? resolve() : waiters.push(check));
      check();
    });
  return { client, deviceId, statuses, diagnostics, frames, roster: () => roster, until };
}

describe("the relay client and the relay program", () => {
  afterEach(() => {
    vi.useRealTimers();
    clients.splice(0).forEach((c) => c.stop());
    children.splice(0).forEach((c) => c.kill("SIGTERM"));
  });

  it("is admitted with ping, sees its group without itself, and exchanges envelopes", async () => {
    const address = await startRelay();
    const a = device(address);
    const b = device(address);
    const c = device(address, "another-group-tag-22ch");
    await Promise.all([a, b, c].map((d) => d.until(() => d.client.status === "ready")));
    await a.until(() => a.roster().some((d) => d.deviceId === b.deviceId));
    expect(a.roster().map((d) => d.deviceId)).toEqual([b.deviceId]);
    expect(a.client.send(c.deviceId, new TextEncoder().encode("not across groups"))).toBe(true);
    expect(a.client.send(b.deviceId, new TextEncoder().encode("sealed frame"))).toBe(true);
    await b.until(() => b.frames.length > 0);
    expect(b.frames).toEqual([[a.deviceId, "sealed frame"]]);
    expect(c.frames).toEqual([]);
  });

  it("runs no heartbeat against a relay without ping", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const a = device(await startRelay("--no-ping"));
    await a.until(() => a.client.status === "ready");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("pings after 30 s of silence and, unanswered 10 s later, connects anew", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const a = device(await startRelay());
    await a.until(() => a.client.status === "ready");
    // Both steps run before the relay's pong can arrive.
    vi.advanceTimersByTime(30_000);
    vi.advanceTimersByTime(10_000);
    expect(a.diagnostics).toContain("relay.heartbeat.dead");
    expect(a.client.status).toBe("offline");
    await a.until(() => a.client.status === "ready");
  });
});
