// The mailbox requests, against scripted answers and the relay program itself.
import { type ChildProcess, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { afterAll, describe, expect, it } from "vitest";
import { pairingBaseUrl } from "./endpoints";
import {
  type FetchLike,
  PAIRING_PUBLISH_FAILED,
  PAIRING_RELAY_UNREACHABLE,
  lookupPairingPayload,
  publishPairingPayload,
} from "./mailbox";

const buildDir =
  process.env.TARNO_BUILD_DIR ?? new URL("../../../../build", import.meta.url).pathname;

function answering(ok: boolean, body: unknown): FetchLike {
  return async () => ({ ok, json: async () => body });
}

const notJson: FetchLike = async () => ({
  ok: false,
  json: async () => JSON.parse("{") as unknown,
});

describe("pairing mailbox requests", () => {
  let relay: ChildProcess | null = null;
  afterAll(() => {
    relay?.kill("SIGTERM");
  });

  it("publishes and finds a payload by slot and by code at the relay", async () => {
    relay = spawn(`${buildDir}/relay`, ["--listen", "127.0.0.1:0", "--threads", "1"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    const address = await new Promise<string>((resolve) =>
      createInterface({ input: relay!.stdout! }).once("line", resolve),
    );
    const base = pairingBaseUrl(address);
    const slot = "a1b2c3d4e5f60718293a4b5c";
    const code = await publishPairingPayload(base, "tarno://pair#invite", slot);
    expect(code).toMatch(/^[23456789ABCDEFGHJKMNPQRSTUVWXYZ]{6}$/);
    expect(await lookupPairingPayload(base, slot)).toBe("tarno://pair#invite");
    expect(await lookupPairingPayload(base, code)).toBe("tarno://pair#invite");
    expect(await lookupPairingPayload(base, "ffffffffffffffffffffffff")).toBeNull();
    await expect(publishPairingPayload(base, "x", "not a slot")).rejects.toThrow("slot-invalid");
  });

  it.each([
    ["a 200 without a code", answering(true, { ok: 1 }), PAIRING_PUBLISH_FAILED],
    ["a 200 with an empty code", answering(true, { code: "" }), PAIRING_PUBLISH_FAILED],
    ["an error the relay names", answering(false, { error: "rate-limited" }), "rate-limited"],
    ["a body that is not JSON", notJson, PAIRING_PUBLISH_FAILED],
  ])("counts %s as a failed publish", async (_name, impl, message) => {
    await expect(
      publishPairingPayload("https://relay.example", "p", undefined, impl),
    ).rejects.toThrow(message);
  });

  it("fails with the unreachable sentence when no request can be made, and looks up nothing", async () => {
    const down: FetchLike = async () => {
      throw new TypeError("network");
    };
    await expect(
      publishPairingPayload("https://relay.example", "p", undefined, down),
    ).rejects.toThrow(PAIRING_RELAY_UNREACHABLE);
    expect(await lookupPairingPayload("https://relay.example", "ABCDEF", down)).toBeNull();
    expect(
      await lookupPairingPayload("https://relay.example", "ABCDEF", answering(true, {})),
    ).toBeNull();
  });
});
