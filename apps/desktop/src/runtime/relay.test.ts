// The page's relay endpoints: the local overrides, and no socket for a build without a relay.
import { afterEach, describe, expect, it } from "vitest";
import { forgetRelayEndpointsForTests, newRelaySocket, relayEndpoints } from "./relay";

describe("the page's relay", () => {
  afterEach(() => {
    localStorage.clear();
    forgetRelayEndpointsForTests();
  });

  it("has no relay and no socket when neither the build nor the user names one", () => {
    expect(relayEndpoints()).toEqual({
      relayUrl: null,
      pairingUrl: null,
      usingDefaultRelay: false,
    });
    expect(newRelaySocket(() => {})).toBeNull();
  });

  it("reads the overrides once, when first asked", () => {
    localStorage.setItem("tarno.relayUrl", "ws://192.168.1.2:9000");
    expect(relayEndpoints()).toEqual({
      relayUrl: "ws://192.168.1.2:9000/sync",
      pairingUrl: "http://192.168.1.2:9000",
      usingDefaultRelay: false,
    });
    localStorage.setItem("tarno.relayUrl", "relay.example");
    expect(relayEndpoints().relayUrl).toBe("ws://192.168.1.2:9000/sync");
  });
});
