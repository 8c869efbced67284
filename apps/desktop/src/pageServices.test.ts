// The registered services: which storage a page gets, and keys that stay current in its context.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import type { FakeShell } from "./test/fakeShell";

let shell: FakeShell | null = null;

beforeEach(() => vi.resetModules());
afterEach(() => {
  shell?.restore();
  shell = null;
});

async function load() {
  const { registerPageServices } = await import("./pageServices");
  const runtime = await import("./runtime/runtimeContext");
  const keys = await import("./keys/keyStore");
  const { SqliteStorage } = await import("./storage/sqliteStorage");
  const { MemoryStorage } = await import("./storage/memoryStorage");
  registerPageServices();
  return { runtime, keys, SqliteStorage, MemoryStorage };
}

it("inside the desktop app: SQLite storage, keys from the secure store, kept current after a change", async () => {
  const entries = new Map<string, string>();
  const { fakeShell } = await import("./test/fakeShell");
  shell = fakeShell({
    secure_store_get: (call) => entries.get((call.args as { key: string }).key) ?? null,
    secure_store_set: (call) => {
      const { key, value } = call.args as { key: string; value: string };
      entries.set(key, value);
    },
  });
  const { runtime, keys, SqliteStorage } = await load();
  const context = await runtime.runtimeContext();
  expect(context.storage).toBeInstanceOf(SqliteStorage);
  const first = context.group;
  const groups = context.groups;
  const next = generateGroupKey();
  await keys.installGroupKey(next);
  expect([context.group, context.groups]).toEqual([next, [next, first]]);
  expect(context.groups).toBe(groups);
});

it("the storage seals with the key store's current key after an install or a reload in the same page", async () => {
  const { runtime, keys } = await load();
  const context = await runtime.runtimeContext();
  const storage = context.storage as import("./storage/memoryStorage").MemoryStorage;
  const installed = generateGroupKey();
  await keys.installGroupKey(installed);
  expect(storage.currentGroupKey()?.id).toBe(installed.id);
  // Another page installs a key; this page reloads it, then installs one of its own.
  const elsewhere = generateGroupKey();
  localStorage.setItem("tarno.groupKey", JSON.stringify(elsewhere));
  expect(await keys.reloadGroupKey()).toBe(true);
  expect(storage.currentGroupKey()?.id).toBe(elsewhere.id);
  const last = generateGroupKey();
  await keys.installGroupKey(last);
  expect(storage.currentGroupKey()?.id).toBe(last.id);
  const { makeClip } = await import("./storage/testing/fixtures");
  await storage.upsertClip(makeClip(last, "c1"));
  expect((await storage.getClip("c1"))?.content.keyId).toBe(last.id);
});

it("removes the checkpoint of a finished key rotation at start, keeps an unfinished one", async () => {
  const active = generateGroupKey();
  const other = generateGroupKey();
  localStorage.setItem("tarno.groupKey", JSON.stringify(active));
  const finished = { version: 1, oldGroup: other, newGroup: active };
  localStorage.setItem("tarno.groupKeyTransition", JSON.stringify(finished));
  const { runtime } = await load();
  await runtime.runtimeContext();
  expect(localStorage.getItem("tarno.groupKeyTransition")).toBeNull();

  const pending = { version: 1, oldGroup: active, newGroup: other };
  localStorage.setItem("tarno.groupKeyTransition", JSON.stringify(pending));
  vi.resetModules();
  const again = await load();
  await again.runtime.runtimeContext();
  expect(JSON.parse(localStorage.getItem("tarno.groupKeyTransition")!)).toEqual(pending);
  localStorage.clear();
});

it("in a plain browser: in-memory storage and keys kept in local storage", async () => {
  const { runtime, MemoryStorage } = await load();
  const context = await runtime.runtimeContext();
  expect(context.storage).toBeInstanceOf(MemoryStorage);
  expect(JSON.parse(localStorage.getItem("tarno.groupKey")!)).toEqual(context.group);
});
