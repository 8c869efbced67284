// The page's relay endpoints: the local overrides, and no socket for a build without a relay.
import { afterEach, describe, expect, it } from "vitest";
import {
  forgetRelayEndpointsForTests,
  handedOverRelayUrl,
  newRelaySocket,
  relayEndpoints,
} from "./relay";

describe("the page's relay", () => {
  afterEach(() => {
    localStorage.clear();
    delete window.__TARNO_SHELL__;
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

  it("takes the address the core hands over in place of the build's, the overrides still first", () => {
    window.__TARNO_SHELL__ = { settings: { relayUrl: "ws://127.0.0.1:7001" } };
    expect(relayEndpoints()).toEqual({
      relayUrl: "ws://127.0.0.1:7001/sync",
      pairingUrl: "http://127.0.0.1:7001",
      usingDefaultRelay: true,
    });
    forgetRelayEndpointsForTests();
    localStorage.setItem("tarno.relayUrl", "ws://192.168.1.2:9000");
    expect(relayEndpoints().relayUrl).toBe("ws://192.168.1.2:9000/sync");
  });

  it.each([
    ["no facts", undefined, undefined],
    ["no settings", { platform: "linux" }, undefined],
    ["no relay among them", { settings: { drive: {} } }, undefined],
    ["not a text", { settings: { relayUrl: 7 } }, undefined],
    ["none: the test build runs without a relay", { settings: { relayUrl: "" } }, ""],
    ["an address", { settings: { relayUrl: "ws://127.0.0.1:1" } }, "ws://127.0.0.1:1"],
  ])("reads the handed-over address from the shell's facts: %s", (_, facts, expected) => {
    expect(handedOverRelayUrl(facts)).toBe(expected);
  });
});
