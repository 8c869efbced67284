// The relay program on a free loopback port, as a child process of the test run. Its own entry
// ("@tarno/core/testing/relay") keeps Node's process modules out of the testing area's main one.
import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { createInterface } from "node:readline";

export interface RelayProcess {
  /** "127.0.0.1:<port>", as the relay says it once it listens. */
  address: string;
  stop(): void;
}

/**
 * Starts `build/relay` (or `$TARNO_BUILD_DIR/relay`). Fails if the program cannot start or ends
 * before it says its address. Nor the child nor its pipe keeps the run alive.
 */
export async function startRelayProcess(threads = 2): Promise<RelayProcess> {
  const buildDir = process.env.TARNO_BUILD_DIR ?? resolve(import.meta.dirname, "../../../../build");
  const child = spawn(`${buildDir}/relay`, ["--listen", "127.0.0.1:0", "--threads", `${threads}`], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const stop = (): void => void child.kill("SIGTERM");
  try {
    const address = await new Promise<string>((done, fail) => {
      child.once("error", fail);
      child.once("exit", (code) => fail(new Error(`the relay ended with ${code}`)));
      createInterface({ input: child.stdout }).once("line", done);
    });
    child.unref();
    (child.stdout as unknown as { unref?: () => void }).unref?.();
    return { address, stop };
  } catch (error) {
    stop();
    throw error;
  }
}
