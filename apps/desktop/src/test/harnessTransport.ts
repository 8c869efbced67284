// A page transport over the native core's bridge harness: every command, JSON or raw bytes with
// its `tarno-` headers, reaches the real handlers on a fresh encrypted library of its own.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { decodeBase64, encodeBase64 } from "@tarno/core/crypto";
import type { CallAnswer, Transport } from "../bridge/transport";

const HARNESS = resolve(
  process.env.TARNO_BUILD_DIR ?? resolve(import.meta.dirname, "../../../../build"),
  "tests/bridge_harness",
);

interface Line {
  ok?: unknown;
  bytesBase64?: string;
  error?: string;
  event?: string;
  channel?: unknown;
}

export interface HarnessTransport extends Transport {
  close(): void;
}

export function harnessAvailable(): boolean {
  return existsSync(HARNESS);
}

export interface HarnessOptions {
  /** Lets fetch_link_preview reach sites the test serves on loopback (never the application). */
  allowLoopbackFetch?: boolean;
  /** A host name the core's link previews resolve to 127.0.0.1. */
  loopbackHost?: string;
  /** The Downloads folder in place of one inside the temporary home. */
  downloads?: string;
}

/** Starts a harness on a new, empty library; close() ends it and removes its folder. */
export function harnessTransport(options: HarnessOptions = {}): HarnessTransport {
  if (!harnessAvailable()) {
    throw new Error(`${HARNESS} is missing: build the native core first (scripts/build).`);
  }
  const home = mkdtempSync(join(tmpdir(), "tarno-harness-"));
  const args = [
    ...(options.allowLoopbackFetch ? ["--allow-loopback-fetch"] : []),
    ...(options.loopbackHost ? ["--loopback-host", options.loopbackHost] : []),
  ];
  const child = spawn(HARNESS, args, {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      // Saved backups go to the Downloads folder of the temporary home, never the user's.
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DOWNLOAD_DIR: options.downloads ?? join(home, "Downloads"),
    },
  });
  const waiting: ((line: Line) => void)[] = [];
  createInterface({ input: child.stdout }).on("line", (text) => {
    const line = JSON.parse(text) as Line;
    if (line.event !== undefined || line.channel !== undefined) return;
    waiting.shift()?.(line);
  });
  child.on("exit", () => {
    for (const w of waiting.splice(0)) w({ error: "The bridge harness ended." });
  });
  return {
    call(command, body, headers) {
      const request =
        body.kind === "json"
          ? { command, args: JSON.parse(body.text) as unknown, headers }
          : { command, bodyBase64: encodeBase64(body.bytes), headers };
      return new Promise<CallAnswer>((done) => {
        waiting.push((line) => {
          if (line.error !== undefined) done({ kind: "error", message: line.error });
          else if (line.bytesBase64 !== undefined) {
            const bytes = decodeBase64(line.bytesBase64);
            done({ kind: "raw", bytes: bytes.slice().buffer });
          } else done({ kind: "json", value: line.ok ?? null });
        });
        child.stdin.write(`${JSON.stringify(request)}\n`);
      });
    },
    close() {
      // An ended input lets the harness remove its own temporary home; a kill would leave it.
      child.once("exit", () => rmSync(home, { recursive: true, force: true }));
      child.stdin.end();
      setTimeout(() => child.kill(), 5_000).unref();
    },
  };
}
