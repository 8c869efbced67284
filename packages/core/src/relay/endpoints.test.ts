// The forms of a relay address the user or the build gives.
import { describe, expect, it } from "vitest";
import {
  endpointLabel,
  isPrivateHost,
  pairingBaseUrl,
  relayWebSocketUrl,
  resolveRelayEndpoints,
} from "./endpoints";

describe("relay endpoints", () => {
  it.each([
    ["relay.example:8443", "wss://relay.example:8443/sync"],
    ["ws://192.168.1.2:9000", "ws://192.168.1.2:9000/sync"],
    ["ws://relay.example", "wss://relay.example/sync"],
    ["  https://relay.example/sync/ ", "wss://relay.example/sync"],
    ["HTTP://127.0.0.1:8080", "ws://127.0.0.1:8080/sync"],
    ["localhost:8787", "ws://localhost:8787/sync"],
    ["172.32.0.1", "wss://172.32.0.1/sync"],
    ["10.1.2.3:99/", "ws://10.1.2.3:99/sync"],
  ])("the WebSocket form of %j is %j", (input, url) => {
    expect(relayWebSocketUrl(input)).toBe(url);
  });

  it.each([
    ["wss://relay.example/sync", "https://relay.example"],
    ["ws://192.168.0.5:9000/sync", "http://192.168.0.5:9000"],
    ["http://relay.example/", "https://relay.example"],
    ["relay.example", "https://relay.example"],
  ])("the pairing base of %j is %j", (input, url) => {
    expect(pairingBaseUrl(input)).toBe(url);
  });

  it("takes only the private ranges as private", () => {
    expect(isPrivateHost("172.16.0.1:80/x")).toBe(true);
    expect(isPrivateHost("192.168.1.1.evil.example")).toBe(false);
    expect(isPrivateHost("localhost.evil.example")).toBe(false);
    expect(isPrivateHost("LOCALHOST")).toBe(true);
  });

  it("names an endpoint by scheme and host only", () => {
    expect(endpointLabel("wss://relay.example:8443/sync?token=x")).toBe("wss://relay.example:8443");
    expect(endpointLabel("not a url")).toBe("invalid");
  });

  it("prefers the overrides and has no relay when the build and the user name none", () => {
    const store = new Map<string, string>();
    const read = (key: string) => store.get(key) ?? null;
    expect(resolveRelayEndpoints("", read)).toEqual({
      relayUrl: null,
      pairingUrl: null,
      usingDefaultRelay: false,
    });
    expect(resolveRelayEndpoints("relay.example", read)).toEqual({
      relayUrl: "wss://relay.example/sync",
      pairingUrl: "https://relay.example",
      usingDefaultRelay: true,
    });
    store.set("tarno.relayUrl", "ws://192.168.1.2:9000");
    store.set("tarno.pairingUrl", " ");
    expect(resolveRelayEndpoints("relay.example", read)).toEqual({
      relayUrl: "ws://192.168.1.2:9000/sync",
      pairingUrl: "http://192.168.1.2:9000",
      usingDefaultRelay: false,
    });
    store.set("tarno.pairingUrl", "pair.example");
    expect(resolveRelayEndpoints("relay.example", read).pairingUrl).toBe("https://pair.example");
  });
});
