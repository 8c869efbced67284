// Pairing's costs: one CPace start and finish, and two devices from `start` to both "paired",
// over the relay program on loopback and over the fake local network (goal: under 2 s each),
// with the product's own publish retries and 2-second relay polling.
import { bench, describe } from "vitest";
import { pakeFinish, pakeStart } from "./cpace";
import { MAILBOX_TIMING } from "./rendezvous";
import {
  FakeLanNetwork,
  PairingSide,
  pairUp,
  startLoopbackRelay,
  unusedLoopbackBase,
  type LoopbackRelay,
} from "./testing";

const SESSION = "0a1b2c3d4e5f";
const peer = pakeStart("048261", SESSION);

describe("CPace", () => {
  bench("pakeStart", () => {
    pakeStart("048261", SESSION);
  });
  const own = pakeStart("048261", SESSION);
  bench("pakeFinish", () => {
    pakeFinish(own, peer.share, SESSION, "initiator");
  });
});

// One relay per pairing over it, started before the timed runs: the mailbox takes only so many
// posts a minute from one address.
const RUNS = 5;
let relays: LoopbackRelay[] = [];
let handedOut = 0;
let down = "";

/** A relay no pairing has posted to yet. */
function freshRelay(): string {
  return relays[handedOut++ % relays.length]!.base;
}

const withRelays = {
  iterations: RUNS,
  warmupIterations: 0,
  time: 0,
  warmupTime: 0,
  setup: async () => {
    relays = await Promise.all(Array.from({ length: RUNS }, () => startLoopbackRelay()));
    handedOut = 0;
    down = await unusedLoopbackBase();
  },
  teardown: () => {
    for (const relay of relays) relay.stop();
    relays = [];
  },
};

async function pairOnce(relayBase: string, lan: boolean): Promise<void> {
  const network = lan ? new FakeLanNetwork() : null;
  const result = await pairUp(
    new PairingSide("Desk", network, relayBase, MAILBOX_TIMING),
    new PairingSide("Laptop", network, relayBase, MAILBOX_TIMING),
  );
  if (result.inviter.phase !== "paired" || result.joiner.phase !== "paired") {
    throw new Error(`pairing ended ${result.inviter.message} / ${result.joiner.message}`);
  }
}

describe("two devices from start to paired", () => {
  bench("over the relay on loopback", () => pairOnce(freshRelay(), false), withRelays);
  bench("over the local network, relay up", () => pairOnce(freshRelay(), true), withRelays);
  bench("over the local network, relay down", () => pairOnce(down, true), withRelays);
});
