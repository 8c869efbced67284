// Showing and adopting a recovery key over a stand-in store: the verification gate, "already",
// the refusal while other devices share the key, and what adopting a key sets in motion.
import { decodeRecoveryKey, encodeRecoveryKey } from "@tarno/core/backup";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { describe, expect, it } from "vitest";
import { PAIRED_ELSEWHERE, recoveryKey, useRecoveryKey, type RecoveryHost } from "./recoveryAccess";

function host(options: { verify?: boolean | Error; require?: boolean; others?: string[] } = {}) {
  let current = generateGroupKey();
  const steps: string[] = [];
  const value: RecoveryHost & { steps: string[]; current(): GroupKey } = {
    steps,
    current: () => current,
    group: () => current,
    requireVerification: () => options.require ?? true,
    verifyUser: async () => {
      if (options.verify instanceof Error) throw options.verify;
      return options.verify ?? true;
    },
    listDevices: async () => [
      { isCurrent: true, paired: true, trustState: "trusted" },
      ...(options.others ?? []).map((trustState) => ({
        isCurrent: false,
        paired: true,
        trustState,
      })),
    ],
    installGroupKey: async (key) => {
      steps.push(`install ${key.id}`);
      current = key;
    },
    rekeyBlobs: async (reason) => {
      steps.push(`rekey ${reason}`);
    },
    emit: async (event) => {
      steps.push(event);
    },
    restartSync: async (reason) => {
      steps.push(`restart ${reason}`);
    },
  };
  return value;
}

describe("recoveryKey", () => {
  it.each([
    [{ verify: true }, true],
    [{ verify: false }, false],
    [{ verify: new Error("polkit") }, false],
    [{ verify: false, require: false }, true],
  ])("with %o shows the key: %s", async (options, shown) => {
    const store = host(options);
    const key = await recoveryKey(store);
    expect(key === null ? null : decodeRecoveryKey(key)).toEqual(shown ? store.current() : null);
  });
});

describe("useRecoveryKey", () => {
  it("answers already for the current key", async () => {
    const store = host();
    await expect(useRecoveryKey(store, encodeRecoveryKey(store.current()))).resolves.toBe(
      "already",
    );
    expect(store.steps).toEqual([]);
  });

  it("adopts another key, re-seals, announces and restarts sync", async () => {
    const store = host({ others: ["revoked"] });
    const other = generateGroupKey();
    await expect(useRecoveryKey(store, encodeRecoveryKey(other).toLowerCase())).resolves.toBe(
      "adopted",
    );
    expect(store.current()).toEqual(other);
    expect(store.steps).toEqual([
      `install ${other.id}`,
      "rekey recovery",
      "tarno://group-key-changed",
      "restart group-key-changed",
    ]);
  });

  it("refuses while another paired device shares the current key", async () => {
    const store = host({ others: ["trusted"] });
    await expect(useRecoveryKey(store, encodeRecoveryKey(generateGroupKey()))).rejects.toThrow(
      PAIRED_ELSEWHERE,
    );
    expect(store.steps).toEqual([]);
  });

  it("passes the decoding message on", async () => {
    await expect(useRecoveryKey(host(), "TARNO-RK2-0000")).rejects.toThrow(
      "This is not a Tarno recovery key. It starts with TARNO-RK1.",
    );
  });
});
