// CPace: the published ristretto255/SHA-512 vectors through the generic exchange, then the
// pairing instance (empty CI and associated data) with its confirmation codes and wrap key.
import { readFileSync } from "node:fs";
import { ristretto255 } from "@noble/curves/ed25519.js";
import { bytesToHex, hexToBytes } from "@noble/hashes/utils.js";
import { sha512 } from "@noble/hashes/sha2.js";
import { describe, expect, it } from "vitest";
import { encodeBase64, utf8Bytes } from "../crypto";
import {
  DEGENERATE_PAKE_POINT,
  INVALID_PAKE_SECRET,
  INVALID_PAKE_SHARE,
  PAKE_DSI,
  PAKE_SAMPLE_FAILED,
  checkConfirmCode,
  confirmCode,
  generatorString,
  lvCat,
  pakeFinish,
  pakeFinishWith,
  pakeGenerator,
  pakeSharedPoint,
  pakeStart,
  pakeStartWith,
  pakeWrapKey,
  prependLen,
  sampleScalar,
} from "./cpace";

const VECTOR_NAMES = [
  "DSI",
  "PRS",
  "CI",
  "sid",
  "generator_string",
  "generator_hash",
  "g",
  "ADa",
  "ya_little_endian",
  "Ya",
  "ADb",
  "yb_little_endian",
  "Yb",
  "K",
  "transcript_ir",
  "ISK_input_ir",
  "ISK_IR",
] as const;
const POINT_NAMES = ["s", "X", "result", "invalid_Y1", "invalid_Y2"] as const;

function pick<N extends string>(
  from: Record<string, unknown>,
  names: readonly N[],
): Record<N, string> {
  const out = {} as Record<N, string>;
  for (const name of names) {
    const value = from[name];
    if (typeof value !== "string") throw new Error(`vector ${name} is missing`);
    out[name] = value;
  }
  return out;
}

const file = JSON.parse(
  readFileSync(new URL("fixtures/cpace-ristretto255-sha512.json", import.meta.url), "utf8"),
) as Record<string, unknown>;
const vectors = pick(file, VECTOR_NAMES);
const points = pick(file.scalar_mult_vfy as Record<string, unknown>, POINT_NAMES);

const hex = (text: string): Uint8Array => hexToBytes(text);
const b64 = (text: string): string => encodeBase64(hex(text));

/** A scalar source that yields the given little-endian scalar once, widened to 64 bytes. */
function fixed(scalarHex: string): () => Uint8Array {
  return () => {
    const out = new Uint8Array(64);
    out.set(hex(scalarHex));
    return out;
  };
}

describe("CPace against the draft's ristretto255/SHA-512 vectors", () => {
  const inputs = {
    prs: hex(vectors.PRS),
    ci: hex(vectors.CI),
    sid: hex(vectors.sid),
    ada: hex(vectors.ADa),
    adb: hex(vectors.ADb),
  };

  it("builds the generator string and the generator", () => {
    expect(bytesToHex(PAKE_DSI)).toBe(vectors.DSI);
    const text = generatorString(PAKE_DSI, inputs.prs, inputs.ci, inputs.sid);
    expect(bytesToHex(text)).toBe(vectors.generator_string);
    expect(bytesToHex(sha512(text))).toBe(vectors.generator_hash);
    expect(bytesToHex(pakeGenerator(inputs))).toBe(vectors.g);
  });

  it("reproduces both shares, K and the initiator-responder ISK from the fixed scalars", () => {
    const a = pakeStartWith(inputs, fixed(vectors.ya_little_endian));
    const b = pakeStartWith(inputs, fixed(vectors.yb_little_endian));
    expect(a).toEqual({ share: b64(vectors.Ya), secret: b64(vectors.ya_little_endian) });
    expect(b.share).toBe(b64(vectors.Yb));

    expect(bytesToHex(pakeSharedPoint(a, b.share))).toBe(vectors.K);
    expect(bytesToHex(pakeSharedPoint(b, a.share))).toBe(vectors.K);
    expect(bytesToHex(lvCat(hex(vectors.Ya), inputs.ada, hex(vectors.Yb), inputs.adb))).toBe(
      vectors.transcript_ir,
    );
    const iskInput = bytesToHex(
      lvCat(utf8Bytes("CPaceRistretto255_ISK"), inputs.sid, hex(vectors.K)),
    );
    expect(vectors.ISK_input_ir).toBe(iskInput + vectors.transcript_ir);

    expect(bytesToHex(pakeFinishWith(a, b.share, inputs, "initiator"))).toBe(vectors.ISK_IR);
    expect(bytesToHex(pakeFinishWith(b, a.share, inputs, "responder"))).toBe(vectors.ISK_IR);
  });

  it("refuses the draft's invalid encodings", () => {
    const { s, X, result, invalid_Y1, invalid_Y2 } = points;
    const own = { share: b64(vectors.Ya), secret: b64(s) };
    const point = ristretto255.Point.fromBytes(hex(X));
    expect(bytesToHex(point.multiply(BigInt(`0x${bytesToHex(hex(s).reverse())}`)).toBytes())).toBe(
      result,
    );
    expect(() => pakeFinishWith(own, b64(invalid_Y1), inputs, "initiator")).toThrow(
      INVALID_PAKE_SHARE,
    );
    expect(() => pakeFinishWith(own, b64(invalid_Y2), inputs, "initiator")).toThrow(
      DEGENERATE_PAKE_POINT,
    );
  });
});

describe("the pairing instance", () => {
  const sid = "0a1b2c3d4e5f";
  const pin = "048261";

  it("uses the PIN's six characters, leading zero included, and the session id as text", () => {
    expect(
      bytesToHex(generatorString(PAKE_DSI, utf8Bytes(pin), new Uint8Array(0), utf8Bytes(sid))),
    ).toBe(
      bytesToHex(
        lvCat(
          PAKE_DSI,
          utf8Bytes("048261"),
          new Uint8Array(102),
          new Uint8Array(0),
          utf8Bytes(sid),
        ),
      ),
    );
    expect(pakeStart(pin, sid, fixed("07")).share).not.toBe(
      pakeStart("48261", sid, fixed("07")).share,
    );
  });

  it("pins its own known answers: share, ISK, both codes and the wrap key", () => {
    const a = pakeStart(pin, sid, fixed("07"));
    const b = pakeStart(pin, sid, fixed("0b"));
    const isk = pakeFinish(a, b.share, sid, "initiator");
    expect(pakeFinish(b, a.share, sid, "responder")).toEqual(isk);
    expect({
      share: a.share,
      isk: bytesToHex(isk),
      initiator: confirmCode(isk, "initiator", sid),
      responder: confirmCode(isk, "responder", sid),
      wrap: pakeWrapKey(isk, sid),
    }).toEqual(KNOWN);
  });

  it("agrees only on the same PIN and session id, and never on a reflected code", () => {
    const a = pakeStart(pin, sid);
    const b = pakeStart(pin, sid);
    const isk = pakeFinish(a, b.share, sid, "initiator");
    const response = confirmCode(pakeFinish(b, a.share, sid, "responder"), "responder", sid);
    expect(checkConfirmCode(isk, "responder", sid, response)).toBe(true);
    expect(checkConfirmCode(isk, "initiator", sid, response)).toBe(false);
    expect(checkConfirmCode(isk, "responder", sid, `${response}A`)).toBe(false);

    const wrongPin = pakeStart("048262", sid);
    const wrongIsk = pakeFinish(wrongPin, a.share, sid, "responder");
    expect(checkConfirmCode(isk, "responder", sid, confirmCode(wrongIsk, "responder", sid))).toBe(
      false,
    );
    const otherSid = "0a1b2c3d4e60";
    const otherB = pakeStart(pin, otherSid);
    const otherIsk = pakeFinish(otherB, a.share, otherSid, "responder");
    expect(checkConfirmCode(isk, "responder", sid, confirmCode(otherIsk, "responder", sid))).toBe(
      false,
    );
  });

  it.each([
    [
      "a share of 32 zero bytes",
      () => pakeFinish(pakeStart(pin, sid), encodeBase64(new Uint8Array(32)), sid, "initiator"),
      DEGENERATE_PAKE_POINT,
    ],
    [
      "a share that is not base64",
      () => pakeFinish(pakeStart(pin, sid), "*not*", sid, "initiator"),
      "Invalid base64 input.",
    ],
    [
      "a share of 31 bytes",
      () => pakeFinish(pakeStart(pin, sid), encodeBase64(new Uint8Array(31)), sid, "initiator"),
      INVALID_PAKE_SHARE,
    ],
    [
      "a secret of zero",
      () =>
        pakeFinish(
          { share: pakeStart(pin, sid).share, secret: encodeBase64(new Uint8Array(32)) },
          pakeStart(pin, sid).share,
          sid,
          "initiator",
        ),
      INVALID_PAKE_SECRET,
    ],
    [
      "a secret not below the order",
      () =>
        pakeFinish(
          { share: pakeStart(pin, sid).share, secret: encodeBase64(new Uint8Array(32).fill(255)) },
          pakeStart(pin, sid).share,
          sid,
          "initiator",
        ),
      INVALID_PAKE_SECRET,
    ],
    ["eight draws of zero", () => sampleScalar(() => new Uint8Array(64)), PAKE_SAMPLE_FAILED],
  ])("refuses %s", (_name, run, message) => {
    expect(run).toThrow(message);
  });

  it("draws again after a zero scalar", () => {
    const draws = [new Uint8Array(64), fixed("05")()];
    expect(sampleScalar(() => draws.shift()!)).toBe(5n);
  });

  it("writes lengths as LEB128", () => {
    expect(bytesToHex(prependLen(new Uint8Array(0)))).toBe("00");
    expect(bytesToHex(prependLen(new Uint8Array(127))).slice(0, 2)).toBe("7f");
    expect(bytesToHex(prependLen(new Uint8Array(128))).slice(0, 4)).toBe("8001");
    expect(bytesToHex(prependLen(new Uint8Array(300))).slice(0, 4)).toBe("ac02");
  });
});

// Our own known answers for the pairing instance (PIN "048261", session "0a1b2c3d4e5f", scalars 7
// and 11): the draft has no vector with empty CI, and the codes and wrap key are ours alone.
const KNOWN = {
  share: "dlvA55JJJ9l/R6rtxVnOptoyAZH5PZWRaLbUiUVDQwU=",
  isk: "3f144622215e24c1283849af2907346baaa745bfbc4ed44e2b94c688692b3bc36e7a8e2dba2c9c21cac8e1ea8a20e1e3ac03c62237b965470526a6c33aa8cef3",
  initiator: "GTnokNgl+9HpE06iPgRYM0g1Prz70ZJu6lsFiljPiCU=",
  responder: "llfz1ewC0ggluDksK3iAnIXQgG958v8Rd5VDt47IB+4=",
  wrap: { id: "pake-wrap:0a1b2c3d4e5f", key: "3h7AdNP54lLB7g+GXVRqjtO/IVDgOt618Iwt/p4XehI=" },
};
