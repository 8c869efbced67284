// Where this page finds the relay: the build's address, unless the local overrides name another,
// read once when the page loads. A build without an address has no relay and no relay socket.
import {
  RelaySocket,
  resolveRelayEndpoints,
  type RelayDiagnostics,
  type RelayEndpoints,
} from "@tarno/core/relay";

declare const __TARNO_RELAY_URL__: string | undefined;

/** The build's relay address; empty when the build has none. */
export const BUILT_IN_RELAY_URL: string =
  typeof __TARNO_RELAY_URL__ === "string" ? __TARNO_RELAY_URL__ : "";

function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

let endpoints: RelayEndpoints | null = null;

export function relayEndpoints(): RelayEndpoints {
  endpoints ??= resolveRelayEndpoints(BUILT_IN_RELAY_URL, readLocal);
  return endpoints;
}

/** A new socket to the relay, opening at once; nothing when there is no relay. */
export function newRelaySocket(diagnostics: RelayDiagnostics): RelaySocket | null {
  const { relayUrl } = relayEndpoints();
  return relayUrl ? new RelaySocket(relayUrl, diagnostics) : null;
}

/** Forgets the endpoints read, so a test can read them again. */
export function forgetRelayEndpointsForTests(): void {
  endpoints = null;
}
