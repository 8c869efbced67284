// Pairing envelopes: the three-message exchange and its refusals, codes, PINs and links, the
// clock checks and the keeper rule.
import { describe, expect, it } from "vitest";
import {
  deviceIdOf,
  generateGroupKey,
  generateIdentity,
  signText,
  type DeviceIdentity,
} from "../crypto";
import type { Device } from "../records";
import {
  BAD_PAIRING_ENTRY,
  INVITE_NOT_FOUND,
  LINK_WITHOUT_PIN,
  NEWER_PAIRING_VERSION,
  NOT_A_PAIRING_LINK,
  RETURNED_ENVELOPE_INVALID,
  UPDATE_OTHER_DEVICE,
  acceptReturnedGroupKey,
  answerInvite,
  checkClock,
  decodePairingLink,
  encodePairingLink,
  formatPin,
  formatSessionCode,
  keeperOf,
  makeInvite,
  newPin,
  openGroupKey,
  parsePairingEntry,
  readPairingEntry,
  returnGroupKey,
  sendGroupKey,
  signedText,
  type PairingDevice,
  type PairingGroup,
  type PairingInvite,
  type PairingResponse,
} from "./envelopes";
import {
  GROUP_CONFLICT,
  PAIRING_DID_NOT_FINISH,
  PAIRING_EXPIRED,
  PAIRING_UNVERIFIED,
  PIN_MISMATCH,
  PairingGroupChangeError,
  PairingIntegrityError,
  pairingFailureMessage,
} from "./errors";

const NOW = Date.parse("2026-12-18T06:00:00.000Z");
const MIN = 60_000;

function party(platform: string): { identity: DeviceIdentity; device: PairingDevice } {
  const identity = generateIdentity();
  return {
    identity,
    device: {
      id: deviceIdOf(identity.publicKey),
      name: `Tarno ${platform}`,
      platform,
      identityPublicKey: identity.publicKey,
    },
  };
}

const a = party("linux");
const b = party("windows");
const c = party("macos");

function errorOf(run: () => unknown): Error {
  try {
    run();
  } catch (error) {
    return error as Error;
  }
  throw new Error("expected a failure");
}

describe("the exchange", () => {
  it("carries the inviter's key to the joiner when neither has other members", () => {
    const keyA = generateGroupKey();
    const keyB = generateGroupKey();
    const inviter = makeInvite(a.device, a.identity, "048261", NOW, { id: keyA.id, peerIds: [] });
    const invite = decodePairingLink(encodePairingLink(inviter.invite)) as PairingInvite;
    expect(invite).toEqual(inviter.invite);
    expect(invite.sessionId).toMatch(/^[0-9a-f]{12}$/);
    expect(invite.createdAt).toBe("2026-12-18T06:00:00.000Z");

    const joiner = answerInvite(invite, b.device, b.identity, "048261", NOW + 1000, {
      id: keyB.id,
      peerIds: [a.device.id],
    });
    expect(keeperOf(invite, joiner.response)).toBe("inviter");
    const envelope = sendGroupKey(inviter, joiner.response, keyA, a.identity, NOW + 2000);
    expect(envelope.blob.keyId).toBe(`pake-wrap:${invite.sessionId}`);
    expect(JSON.stringify(envelope)).not.toContain(keyA.key);
    expect(openGroupKey(joiner, invite, envelope, NOW + 3000)).toEqual(keyA);
  });

  it("hands the joiner's key back when only the joiner has other members", () => {
    const keyA = generateGroupKey();
    const keyB = generateGroupKey();
    const inviter = makeInvite(a.device, a.identity, "111111", NOW, { id: keyA.id, peerIds: [] });
    const joiner = answerInvite(inviter.invite, b.device, b.identity, "111111", NOW, {
      id: keyB.id,
      peerIds: [c.device.id],
    });
    expect(keeperOf(inviter.invite, joiner.response)).toBe("responder");
    const envelope = sendGroupKey(inviter, joiner.response, keyA, a.identity, NOW);
    const returned = returnGroupKey(joiner, inviter.invite, envelope, keyB, b.identity, NOW);
    expect(acceptReturnedGroupKey(inviter, joiner.response, returned, NOW)).toEqual(keyB);

    const forged = { ...returned, to: c.device };
    expect(() => acceptReturnedGroupKey(inviter, joiner.response, forged, NOW)).toThrow(
      RETURNED_ENVELOPE_INVALID,
    );
    expect(() =>
      returnGroupKey(joiner, inviter.invite, envelope, generateGroupKey(), b.identity, NOW),
    ).toThrow("The pairing group changed. Start pairing again.");
  });

  it("catches a wrong PIN at the inviter, before any key leaves it", () => {
    const inviter = makeInvite(a.device, a.identity, "048261", NOW);
    const joiner = answerInvite(inviter.invite, b.device, b.identity, "048262", NOW);
    const error = errorOf(() =>
      sendGroupKey(inviter, joiner.response, generateGroupKey(), a.identity, NOW),
    );
    expect(error.name).toBe("PairingPinError");
    expect(error.message).toBe(PIN_MISMATCH);
  });

  describe("refuses an envelope", () => {
    const key = generateGroupKey();
    const inviter = makeInvite(a.device, a.identity, "222222", NOW);
    const joiner = answerInvite(inviter.invite, b.device, b.identity, "222222", NOW);
    const envelope = sendGroupKey(inviter, joiner.response, key, a.identity, NOW);
    const other = makeInvite(a.device, a.identity, "222222", NOW);
    const otherJoiner = answerInvite(other.invite, c.device, c.identity, "222222", NOW);
    const forThird = sendGroupKey(other, otherJoiner.response, key, a.identity, NOW);

    it.each([
      [
        "from another session",
        { ...envelope, sessionId: other.invite.sessionId },
        "belongs to a different session",
      ],
      [
        "addressed to a third device",
        { ...envelope, to: c.device },
        "is addressed to another device",
      ],
      ["replayed from another session", forThird, "belongs to a different session"],
      ["unsigned", { ...envelope, signature: undefined }, "pairing envelope is unsigned"],
      [
        "with a changed confirmation",
        { ...envelope, confirm: joiner.response.confirm },
        "signature is invalid",
      ],
      [
        "from a device other than the inviter",
        { ...envelope, from: c.device, v: 2 },
        "other than the inviter",
      ],
      [
        "stamped 11 minutes ago",
        { ...envelope, createdAt: new Date(NOW - 11 * MIN).toISOString() },
        PAIRING_EXPIRED,
      ],
    ])("%s", (_name, bad, message) => {
      expect(() => openGroupKey(joiner, inviter.invite, bad, NOW)).toThrow(message);
    });

    it("refuses a response of another session at the inviter", () => {
      const error = errorOf(() =>
        sendGroupKey(inviter, otherJoiner.response, key, a.identity, NOW),
      );
      expect(error).toBeInstanceOf(PairingIntegrityError);
      expect(pairingFailureMessage(error)).toBe(PAIRING_UNVERIFIED);
    });
  });

  it("verifies a group in the member order it arrived in, and nothing else", () => {
    const inviter = makeInvite(a.device, a.identity, "333333", NOW, { id: "g1", peerIds: [] });
    const reordered = JSON.parse(
      JSON.stringify({ ...inviter.invite, group: { peerIds: [], id: "g1" }, signature: undefined }),
    ) as PairingInvite;
    expect(signedText(reordered)).toContain(':group:{"peerIds":[],"id":"g1"}');
    reordered.signature = signText(a.identity.privateKey, signedText(reordered));
    const link = encodePairingLink(reordered);
    expect(() =>
      answerInvite(decodePairingLink(link) as PairingInvite, b.device, b.identity, "333333", NOW),
    ).not.toThrow();
    const tampered = { ...reordered, group: { peerIds: [c.device.id], id: "g1" } };
    expect(() => answerInvite(tampered, b.device, b.identity, "333333", NOW)).toThrow(
      "pairing invite signature is invalid",
    );
    const wrongKey = { ...reordered, device: { ...a.device, id: c.device.id } };
    expect(() => answerInvite(wrongKey, b.device, b.identity, "333333", NOW)).toThrow(
      "pairing invite device id does not match its key",
    );
  });

  it("writes the group with id first and peerIds second", () => {
    const inviter = makeInvite(a.device, a.identity, "444444", NOW, {
      peerIds: ["x", "y"],
      id: "gid",
    } as PairingGroup);
    expect(signedText(inviter.invite)).toMatch(/:group:\{"id":"gid","peerIds":\["x","y"\]\}$/);
  });
});

describe("clock checks", () => {
  it.each([
    ["exactly 10 minutes old", -10 * MIN, null],
    ["10 minutes and 1 second old", -10 * MIN - 1000, PAIRING_EXPIRED],
    ["exactly 5 minutes ahead", 5 * MIN, null],
    ["5 minutes and 1 second ahead", 5 * MIN + 1000, "clock is 5 minutes ahead of this one"],
    ["90 minutes ahead", 90 * MIN, "clock is 2 hours ahead of this one"],
    ["61 minutes ahead", 61 * MIN, "clock is 1 hour ahead"],
    ["3 days ahead", 3 * 24 * 60 * MIN, "clock is 3 days ahead"],
  ])("%s", (_name, offset, message) => {
    const stamp = new Date(NOW + offset).toISOString();
    if (message === null) expect(() => checkClock(stamp, NOW, "invite")).not.toThrow();
    else {
      const error = errorOf(() => checkClock(stamp, NOW, "invite"));
      expect(error.name).toBe("PairingClockError");
      expect(error.message).toContain(message);
    }
  });

  it("words the whole clock message and refuses an unusable stamp", () => {
    expect(() => checkClock(new Date(NOW + 5 * MIN + 1000).toISOString(), NOW, "response")).toThrow(
      "The other device's clock is 5 minutes ahead of this one, so pairing cannot continue. Check the date and time settings on both devices, then start again.",
    );
    const error = errorOf(() => checkClock("yesterday-ish", NOW, "envelope"));
    expect(error.name).toBe("PairingIntegrityError");
    expect(error.message).toBe("pairing envelope has no usable timestamp");
  });
});

describe("the keeper rule", () => {
  const response = (peerIds: string[] | null, id = "gB"): PairingResponse =>
    ({
      kind: "response",
      device: b.device,
      ...(peerIds ? { group: { id, peerIds } } : {}),
    }) as PairingResponse;
  const invite = (peerIds: string[] | null, id = "gA"): PairingInvite =>
    ({
      kind: "invite",
      device: a.device,
      ...(peerIds ? { group: { id, peerIds } } : {}),
    }) as PairingInvite;

  it.each([
    ["neither has other members", invite([]), response([]), "inviter"],
    ["only the joiner has a peer", invite([]), response([c.device.id]), "responder"],
    ["only the inviter has a peer", invite([c.device.id]), response([]), "inviter"],
    ["the joiner's only peer is the inviter", invite([]), response([a.device.id]), "inviter"],
    [
      "the inviter's only peer is the joiner",
      invite([b.device.id]),
      response([c.device.id]),
      "responder",
    ],
    ["both in the same group", invite(["p"], "g"), response(["q"], "g"), "inviter"],
    ["an old invite without group, joiner alone", invite(null), response([a.device.id]), "inviter"],
    ["an old response without group", invite([c.device.id]), response(null), "inviter"],
    ["both have other members", invite(["p"]), response(["q"]), GROUP_CONFLICT],
    ["an old invite, joiner with a peer", invite(null), response(["q"]), UPDATE_OTHER_DEVICE],
  ])("%s", (_name, inv, resp, expected) => {
    if (expected === "inviter" || expected === "responder") {
      expect(keeperOf(inv, resp)).toBe(expected);
    } else {
      expect(() => keeperOf(inv, resp)).toThrow(expected);
    }
  });

  it("names the conflict", () => {
    expect(errorOf(() => keeperOf(invite(["p"]), response(["q"]))).name).toBe(
      "PairingGroupConflictError",
    );
  });
});

describe("codes, PINs and links", () => {
  it.each([
    ["abc123def456 - 048 261", { code: "ABC123DEF456", pin: "048261" }],
    ["ABC123-048261", { code: "ABC123", pin: "048261" }],
    ["  ab c1 23 - 048 261 ", { code: "ABC123", pin: "048261" }],
    ["abc123-048261-xyz", { code: "ABC123", pin: "048261" }],
    ["tarno-pair:eyJ2IjozfQ#048261", { link: "tarno-pair:eyJ2IjozfQ", pin: "048261" }],
  ])("reads %j", (text, entry) => {
    expect(readPairingEntry(text)).toEqual(entry);
  });

  it.each([
    ["abcdef-ghijkl-mnopqr", BAD_PAIRING_ENTRY],
    ["abc123-04826", BAD_PAIRING_ENTRY],
    ["abc12-048261", BAD_PAIRING_ENTRY],
    ["abc123def4567-048261", BAD_PAIRING_ENTRY],
    ["tarno-pair:eyJ2IjozfQ", LINK_WITHOUT_PIN],
  ])("refuses %j", (text, message) => {
    expect(() => readPairingEntry(text)).toThrow(message);
  });

  it("looks a typed code up, and says so when nobody has it", async () => {
    const asked: string[] = [];
    const found = await parsePairingEntry("abc123-048261", async (code) => {
      asked.push(code);
      return "tarno-pair:x";
    });
    expect(found).toEqual({ link: "tarno-pair:x", pin: "048261" });
    expect(asked).toEqual(["ABC123"]);
    await expect(parsePairingEntry("abc123-048261", async () => null)).rejects.toThrow(
      INVITE_NOT_FOUND,
    );
  });

  it.each([
    [
      "a v4 link",
      `tarno-pair:${Buffer.from('{"v":4}').toString("base64url")}`,
      NEWER_PAIRING_VERSION,
    ],
    ["a foreign text", "https://example.com/pair", NOT_A_PAIRING_LINK],
    ["a link that is not base64", "tarno-pair:***", "Invalid base64 input."],
    ["a link that is not JSON", `tarno-pair:${Buffer.from("{").toString("base64url")}`, "JSON"],
  ])("refuses %s", (_name, link, message) => {
    expect(() => decodePairingLink(link)).toThrow(message);
  });

  it("writes base64url without padding and reads version 2", () => {
    const link = encodePairingLink({ v: 2, kind: "invite", sessionId: "ÿÿ?>" } as never);
    expect(link).toMatch(/^tarno-pair:[A-Za-z0-9_-]+$/);
    expect(decodePairingLink(link)).toEqual({ v: 2, kind: "invite", sessionId: "ÿÿ?>" });
  });

  it("shows the code in fours and the PIN in threes", () => {
    expect(formatSessionCode("0a1b2c3d4e5f")).toBe("0A1B 2C3D 4E5F");
    expect(formatPin("048261")).toBe("048 261");
    for (let i = 0; i < 20; i++) expect(newPin()).toMatch(/^\d{6}$/);
  });
});

describe("messages", () => {
  const device = (name: string): Device => ({
    id: name,
    name,
    platform: "linux",
    lastSeenAt: "",
    publicKey: "",
    paired: true,
    online: false,
    isCurrent: false,
    trustState: "trusted",
  });
  const TAIL =
    "\n\nTo add a device to a group that already works, show the code on a device that is in it and join from the one that is not, since the device showing the code keeps its key.";

  it.each([
    [
      ["Desk"],
      "This device is paired with Desk. Joining replaces this device's encryption key with the inviting device's, so it will stop syncing here unless it is already in the group you are joining.",
    ],
    [
      ["Desk", "Laptop"],
      "This device is paired with Desk and Laptop. Joining replaces this device's encryption key with the inviting device's, so they will stop syncing here unless they are already in the group you are joining.",
    ],
    [
      ["Desk", "Laptop", "Tower"],
      "This device is paired with Desk, Laptop and Tower. Joining replaces this device's encryption key with the inviting device's, so they will stop syncing here unless they are already in the group you are joining.",
    ],
  ])("names %j in the group-change message", (names, head) => {
    const error = new PairingGroupChangeError(names.map(device));
    expect(error.name).toBe("PairingGroupChangeError");
    expect(error.devices.map((d) => d.name)).toEqual(names);
    expect(error.message).toBe(head + TAIL);
  });

  it.each([
    [new PairingIntegrityError("pairing invite signature is invalid"), PAIRING_UNVERIFIED],
    [new Error("Unexpected pairing payload."), "Unexpected pairing payload."],
    [new Error(""), PAIRING_DID_NOT_FINISH],
    [undefined, PAIRING_DID_NOT_FINISH],
  ])("shows %s as %j", (error, text) => {
    expect(pairingFailureMessage(error)).toBe(text);
  });

  it("takes the caller's default", () => {
    expect(pairingFailureMessage(null, "Try again.")).toBe("Try again.");
  });
});
