// The wrappers against a stand-in shell: how an import is cut into slices and how a failure or a
// cancellation leaves no staged file behind.
import { afterEach, describe, expect, it } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import {
  createStagedArchive,
  IMPORT_SLICE_BYTES,
  importArchiveFile,
  RESTORE_CANCELLED,
} from "./archiveCommands";

const NAME = `${"a".repeat(32)}.tarno`;
let shell: FakeShell;

// A file of the given size whose slices are made on demand, so 16 MiB costs one slice at a time.
function fileOf(size: number) {
  return {
    size,
    slice: (start: number, end: number) => ({
      arrayBuffer: () => Promise.resolve(new ArrayBuffer(Math.min(end, size) - start)),
    }),
  };
}

function stagingShell(): FakeShell {
  let length = 0;
  return fakeShell({
    backup_archive_import_begin: () => NAME,
    backup_archive_import_append: (call) => (length += call.bytes!.length),
    backup_archive_discard: () => null,
  });
}

afterEach(() => shell.restore());

describe("importArchiveFile", () => {
  it.each([
    [0, []],
    [2 * IMPORT_SLICE_BYTES, [IMPORT_SLICE_BYTES, IMPORT_SLICE_BYTES]],
    [2 * IMPORT_SLICE_BYTES + 1, [IMPORT_SLICE_BYTES, IMPORT_SLICE_BYTES, 1]],
  ])("sends a file of %i bytes in its slices", async (size, slices) => {
    shell = stagingShell();
    await expect(importArchiveFile(fileOf(size))).resolves.toEqual({ name: NAME, size });
    const appends = shell.calls.filter((c) => c.command === "backup_archive_import_append");
    expect(appends.map((c) => c.bytes!.length)).toEqual(slices);
    expect(appends.every((c) => c.headers["tarno-archive"] === NAME)).toBe(true);
  });

  it("stops between slices when cancelled and discards the staged file", async () => {
    shell = stagingShell();
    const abort = new AbortController();
    const append = shell.handlers.backup_archive_import_append!;
    shell.handlers.backup_archive_import_append = (call) => {
      abort.abort();
      return append(call);
    };
    const failure = importArchiveFile(fileOf(3 * IMPORT_SLICE_BYTES), abort.signal);
    await expect(failure).rejects.toMatchObject({ name: "AbortError", message: RESTORE_CANCELLED });
    expect(shell.commands().filter((c) => c === "backup_archive_import_append")).toHaveLength(1);
    expect(shell.calls.at(-1)).toMatchObject({
      command: "backup_archive_discard",
      args: { name: NAME },
    });
  });
});

describe("createStagedArchive", () => {
  it("discards the staged file when an append fails and passes the error on", async () => {
    const changed = "A picture changed while the backup was made. Try again.";
    shell = fakeShell({
      backup_archive_create: () => NAME,
      backup_archive_append_blobs: () => {
        throw changed;
      },
      backup_archive_discard: () => null,
    });
    await expect(
      createStagedArchive(new Uint8Array(24), [
        { id: "b".repeat(64), size: 20, sha256: "c".repeat(64) },
      ]),
    ).rejects.toThrow(changed);
    expect(shell.commands()).toEqual([
      "backup_archive_create",
      "backup_archive_append_blobs",
      "backup_archive_discard",
    ]);
  });
});
