// The key store against a fake secure store that holds values to the platform's size limit.
import { describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import {
  CHECKPOINT_INVALID,
  GROUP_KEY_ENTRY,
  IDENTITY_ENTRY,
  INITIALIZED_ENTRY,
  KEY_DAMAGED,
  KEY_INVALID,
  KEY_MISSING,
  KeyStore,
  settleRotationCheckpoint,
  NOT_HYDRATED_GROUP,
  NOT_SET_UP,
  SECURE_INIT_FAILED,
  TRANSITION_ENTRY,
  type InvokeFn,
  type ServiceRecord,
} from "./keyStore";
import { RETIRED_CHUNK_LIMIT, RETIRED_KEYS_ENTRY } from "./retiredKeys";

const LIMIT_TEXT =
  "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

/** The secure store as the pages see it: 2,560 bytes of UTF-16 per value at most. */
function secureStore(initial: Record<string, string> = {}) {
  const entries = new Map(Object.entries(initial));
  const writes: string[] = [];
  const invoke: InvokeFn = async (command, args) => {
    const { key, value } = args as { key: string; value?: string };
    if (command === "secure_store_get") return entries.get(key) ?? null;
    if (command === "secure_store_set") {
      if (value!.length * 2 > 2560) throw LIMIT_TEXT;
      entries.set(key, value!);
      writes.push(key);
      return null;
    }
    if (command === "secure_store_remove") {
      entries.delete(key);
      return null;
    }
    throw `Command ${command} not found`;
  };
  return { entries, writes, invoke };
}

function inShell(store: ReturnType<typeof secureStore>) {
  return new KeyStore({ inShell: true, loadInvoke: () => store.invoke, local: () => localStorage });
}

describe("hydrateKeys", () => {
  it("creates the identity, then the group key, then the initialised marker on the first run", async () => {
    const store = secureStore();
    const keys = inShell(store);
    await keys.hydrateKeys();
    expect(store.writes).toEqual([IDENTITY_ENTRY, GROUP_KEY_ENTRY, INITIALIZED_ENTRY]);
    expect(store.entries.get(INITIALIZED_ENTRY)).toBe("1");
    expect(JSON.parse(store.entries.get(GROUP_KEY_ENTRY)!)).toEqual(keys.getGroupKey());
    expect(keys.getGroupKeys()).toEqual([keys.getGroupKey()]);
    // A second page loads what the first created.
    const other = inShell(store);
    await other.hydrateKeys({ create: false });
    expect(other.getIdentity()).toEqual(keys.getIdentity());
  });

  it("without create, on a fresh installation, fails with the set-up sentence and writes nothing", async () => {
    const store = secureStore();
    await expect(inShell(store).hydrateKeys({ create: false })).rejects.toThrow(NOT_SET_UP);
    expect(store.writes).toEqual([]);
  });

  it("never replaces a group key lost after initialisation", async () => {
    const store = secureStore();
    await inShell(store).hydrateKeys();
    store.entries.delete(GROUP_KEY_ENTRY);
    store.writes.length = 0;
    const keys = inShell(store);
    await expect(keys.hydrateKeys()).rejects.toThrow(KEY_MISSING);
    expect(store.writes).toEqual([]);
    expect(store.entries.has(GROUP_KEY_ENTRY)).toBe(false);
    expect(() => keys.getGroupKey()).toThrow(NOT_HYDRATED_GROUP);
  });

  it.each([
    ["not JSON", "{nope", KEY_DAMAGED],
    ["not a group key", JSON.stringify({ id: "x", key: "short" }), KEY_INVALID],
  ])("fails on a stored group key that is %s", async (_, value, message) => {
    const store = secureStore();
    await inShell(store).hydrateKeys();
    store.entries.set(GROUP_KEY_ENTRY, value);
    await expect(inShell(store).hydrateKeys()).rejects.toThrow(message);
  });

  it("moves an identity left in local storage into the secure store", async () => {
    const store = secureStore();
    const first = inShell(secureStore());
    await first.hydrateKeys();
    localStorage.setItem(IDENTITY_ENTRY, JSON.stringify(first.getIdentity()));
    const keys = inShell(store);
    await keys.hydrateKeys();
    expect(keys.getIdentity()).toEqual(first.getIdentity());
    expect(localStorage.getItem(IDENTITY_ENTRY)).toBeNull();
    expect(store.entries.get(IDENTITY_ENTRY)).toBe(JSON.stringify(first.getIdentity()));
  });

  it("reports a bridge that cannot be loaded, on every call, and passes store errors on", async () => {
    const broken = new KeyStore({
      inShell: true,
      loadInvoke: () => {
        throw new Error("no bridge");
      },
      local: () => localStorage,
    });
    for (let i = 0; i < 2; i++) {
      const error = (await broken.hydrateKeys().catch((e: Error) => e)) as Error;
      expect([error.message, (error.cause as Error).message]).toEqual([
        SECURE_INIT_FAILED,
        "no bridge",
      ]);
    }
    const locked = new KeyStore({
      inShell: true,
      loadInvoke: () => async () => {
        throw "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
      },
      local: () => localStorage,
    });
    await expect(locked.hydrateKeys()).rejects.toThrow(
      "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION",
    );
  });

  it("outside the desktop app keeps its keys in local storage", () => {
    const keys = new KeyStore({
      inShell: false,
      loadInvoke: () => secureStore().invoke,
      local: () => localStorage,
    });
    const key = keys.getGroupKey();
    expect(JSON.parse(localStorage.getItem(GROUP_KEY_ENTRY)!)).toEqual(key);
    expect(keys.getIdentity()).toEqual(JSON.parse(localStorage.getItem(IDENTITY_ENTRY)!));
  });
});

describe("retired keys", () => {
  it("stores a retained key once and overflows into a second chunk within the store's limit", async () => {
    const store = secureStore();
    const keys = inShell(store);
    await keys.hydrateKeys();
    const retained: GroupKey[] = Array.from({ length: 20 }, generateGroupKey);
    await Promise.all([...retained, retained[0]!].map((key) => keys.retainGroupKey(key)));
    const chunk0 = JSON.parse(store.entries.get(RETIRED_KEYS_ENTRY)!) as GroupKey[];
    const chunk1 = JSON.parse(store.entries.get(`${RETIRED_KEYS_ENTRY}.1`)!) as GroupKey[];
    expect(store.entries.has(`${RETIRED_KEYS_ENTRY}.2`)).toBe(false);
    expect([...chunk0, ...chunk1]).toEqual(retained);
    expect(store.entries.get(RETIRED_KEYS_ENTRY)!.length).toBeLessThanOrEqual(RETIRED_CHUNK_LIMIT);
    expect(JSON.stringify([...chunk0, retained[19]]).length).toBeGreaterThan(RETIRED_CHUNK_LIMIT);
    const reader = inShell(store);
    await reader.hydrateKeys();
    expect(reader.getGroupKeys()).toEqual([keys.getGroupKey(), ...retained]);
  });

  it("refuses to retain or install an invalid key", async () => {
    const keys = inShell(secureStore());
    await keys.hydrateKeys();
    const bad = { id: "x", key: "AAAA" };
    await expect(keys.retainGroupKey(bad)).rejects.toThrow(
      "Refusing to retain an invalid group key.",
    );
    await expect(keys.installGroupKey(bad)).rejects.toThrow(
      "Refusing to save an invalid group key.",
    );
  });

  it("installing a new key retires the old one; the same id retires nothing", async () => {
    const store = secureStore();
    const keys = inShell(store);
    await keys.hydrateKeys();
    const first = keys.getGroupKey();
    const activated: GroupKey[] = [];
    const storage = { setActiveGroupKey: (key: GroupKey) => activated.push(key) };
    const record: ServiceRecord = { group: first, groups: [first], storage };
    keys.attachServiceRecord(record);
    const next = generateGroupKey();
    await keys.installGroupKey(next);
    expect(record).toEqual({ group: next, groups: [next, first], storage });
    expect(activated).toEqual([next]);
    store.writes.length = 0;
    await keys.installGroupKey({ ...next });
    expect(store.writes).toEqual([GROUP_KEY_ENTRY, INITIALIZED_ENTRY]);
    expect(keys.getGroupKeys()).toEqual([next, first]);
  });

  it("lists the current key once even when a retired chunk also holds it", async () => {
    const store = secureStore();
    await inShell(store).hydrateKeys();
    const current = JSON.parse(store.entries.get(GROUP_KEY_ENTRY)!) as GroupKey;
    const older = generateGroupKey();
    store.entries.set(RETIRED_KEYS_ENTRY, JSON.stringify([current, older]));
    const keys = inShell(store);
    await keys.hydrateKeys();
    expect(keys.getGroupKeys()).toEqual([current, older]);
  });

  it("reloads a key installed by another page and tells the storage", async () => {
    const store = secureStore();
    const keys = inShell(store);
    await keys.hydrateKeys();
    const first = keys.getGroupKey();
    const activated: GroupKey[] = [];
    const record: ServiceRecord = {
      group: first,
      groups: [first],
      storage: { setActiveGroupKey: (key: GroupKey) => activated.push(key) },
    };
    keys.attachServiceRecord(record);
    const other = inShell(store);
    await other.hydrateKeys();
    const next = generateGroupKey();
    await other.installGroupKey(next);
    expect(await keys.reloadGroupKey()).toBe(true);
    expect([record.group, record.groups, activated]).toEqual([next, [next, first], [next]]);
    expect(await keys.reloadGroupKey()).toBe(false);
  });
});

describe("rotation checkpoint", () => {
  it("stores, checks and removes the checkpoint", async () => {
    const store = secureStore();
    const keys = inShell(store);
    expect(await keys.loadRotationCheckpoint()).toBeNull();
    const record = {
      version: 1 as const,
      oldGroup: generateGroupKey(),
      newGroup: generateGroupKey(),
      revokedDeviceId: "dev",
      startedAt: 1,
      phase: "prepared" as const,
    };
    await keys.saveRotationCheckpoint(record);
    expect(await keys.loadRotationCheckpoint()).toEqual(record);
    await keys.saveRotationCheckpoint({ ...record, version: 2 as unknown as 1 });
    await expect(keys.loadRotationCheckpoint()).rejects.toThrow(CHECKPOINT_INVALID);
    await keys.saveRotationCheckpoint(null);
    expect(await keys.loadRotationCheckpoint()).toBeNull();
  });
});

describe("the rotation checkpoint at start-up", () => {
  it("removes a finished rotation's checkpoint and hands any other to the rotation", async () => {
    const store = secureStore();
    const keys = inShell(store);
    await keys.hydrateKeys();
    const active = keys.getGroupKey();
    const other = generateGroupKey();
    const resumed: unknown[] = [];
    const resume = (checkpoint: unknown) => void resumed.push(checkpoint);
    expect(await settleRotationCheckpoint(keys, resume)).toBe("none");

    const finished = { version: 1 as const, oldGroup: other, newGroup: active };
    await keys.saveRotationCheckpoint(finished);
    expect(await settleRotationCheckpoint(keys, resume)).toBe("removed");
    expect(store.entries.has(TRANSITION_ENTRY)).toBe(false);

    const pending = {
      version: 1 as const,
      oldGroup: active,
      newGroup: other,
      phase: "prepared" as const,
    };
    await keys.saveRotationCheckpoint(pending);
    expect(await settleRotationCheckpoint(keys)).toBe("kept");
    expect(await settleRotationCheckpoint(keys, resume)).toBe("resumed");
    expect(resumed).toEqual([pending]);
    expect(await keys.loadRotationCheckpoint()).toEqual(pending);
    expect(resumed).toHaveLength(1);
  });
});
