// The runtime context: keys and group lists, the storage options it hands on, and its sharing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, generateIdentity, sealText } from "@tarno/core/crypto";
import type { FakeShell } from "../test/fakeShell";
import type * as Runtime from "./runtimeContext";

// Fresh modules per test: the context is built once per page.
let runtime: typeof Runtime;
let fakeShell: typeof import("../test/fakeShell").fakeShell;
let shell: FakeShell | null = null;

beforeEach(async () => {
  vi.resetModules();
  runtime = await import("./runtimeContext");
  ({ fakeShell } = await import("../test/fakeShell"));
});

afterEach(() => {
  shell?.restore();
  shell = null;
  window.history.replaceState(null, "", "/");
});

function services(over: Partial<Runtime.RuntimeServices> = {}) {
  const seen: { options?: Runtime.StorageOptions; desktop?: boolean } = {};
  const given: Runtime.RuntimeServices = {
    createStorage: (options, desktop) => {
      seen.options = options;
      seen.desktop = desktop;
      return { kind: desktop ? "sqlite" : "memory" };
    },
    createBlobStore: (desktop) => ({ kind: desktop ? "native" : "local" }),
    ...over,
  };
  return { given, seen };
}

describe("buildRuntimeContext", () => {
  it("outside the desktop app, works with keys of its own session and in-memory stores", async () => {
    const { given, seen } = services();
    const context = await runtime.buildRuntimeContext(given);
    expect(context.storage).toEqual({ kind: "memory" });
    expect(context.blobStore).toEqual({ kind: "local" });
    expect(context.groups).toEqual([context.group]);
    expect(context.clock).toEqual({ deviceId: expect.stringMatching(/^.{12}$/), counter: 0 });
    expect(context.platform).toBe("linux");
    expect(seen.options!.schemaMaintenance).toBe(false);
    expect(seen.options!.groupKey()).toBe(context.group);
  });

  it("inside the desktop app, needs its keys loaded and lists the retired ones after the current", async () => {
    shell = fakeShell();
    await expect(runtime.buildRuntimeContext(services().given)).rejects.toThrow(
      "Tarno's encryption keys are not loaded yet.",
    );
    const identity = generateIdentity();
    const group = generateGroupKey();
    const retired = [generateGroupKey(), group];
    const { given, seen } = services({ loadKeys: async () => ({ identity, group, retired }) });
    const context = await runtime.buildRuntimeContext(given);
    expect(context.groups).toEqual([group, retired[0]]);
    expect(context.clock.deviceId).toBe(identity.publicKey.slice(0, 12));
    expect([context.storage, seen.desktop]).toEqual([{ kind: "sqlite" }, true]);
  });

  it("opens clips under any known key and names the key it lacks", async () => {
    const current = generateGroupKey();
    const old = generateGroupKey();
    const open = runtime.clipOpener([current, old]);
    expect(open(JSON.parse(JSON.stringify(sealText(old, "from before"))))).toBe("from before");
    const stranger = { ...generateGroupKey(), id: "strangerKey" };
    expect(() => open(sealText(stranger, "x"))).toThrow(
      "clip encrypted under unavailable group key strangerKey",
    );
  });

  it("runs schema maintenance only for the tray window and follows the full-text flag", async () => {
    window.history.replaceState(null, "", "/?window=tray");
    const { given, seen } = services();
    await runtime.buildRuntimeContext(given);
    expect(seen.options!.schemaMaintenance).toBe(true);
    expect(seen.options!.fullTextEnabled()).toBe(false);
    runtime.setFullTextSearchEnabled(true);
    expect(seen.options!.fullTextEnabled()).toBe(true);
  });

  it.each<[string, (() => Promise<string>) | undefined, string]>([
    ["the registered embedding version", async () => "2026.07-support-1", "2026.07-support-1"],
    ["the legacy label without one", undefined, "legacy:2026.07-support-1"],
  ])("gives the storage %s", async (_, embeddingVersion, version) => {
    const { given, seen } = services({
      loadKeys: async () => ({
        identity: generateIdentity(),
        group: generateGroupKey(),
        retired: [],
      }),
      embeddingVersion,
    });
    await runtime.buildRuntimeContext(given);
    await expect(seen.options!.embeddingVersion()).resolves.toBe(version);
  });
});

describe("runtimeContext", () => {
  it("is built once per page and shared, and built again after a failure", async () => {
    await expect(runtime.runtimeContext()).rejects.toThrow("Tarno's storage is not ready yet.");
    let attempts = 0;
    const { given } = services({
      loadKeys: async () => {
        if (++attempts === 1) throw new Error("secret service locked");
        return { identity: generateIdentity(), group: generateGroupKey(), retired: [] };
      },
    });
    runtime.registerRuntimeServices(given);
    await expect(runtime.runtimeContext()).rejects.toThrow("secret service locked");
    const first = await runtime.runtimeContext();
    expect(await runtime.runtimeContext()).toBe(first);
    expect(attempts).toBe(2);
  });
});
