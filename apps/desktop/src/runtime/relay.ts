// Where this page finds the relay: the build's address (or the one a test build's core hands over
// at start), unless the local overrides name another, read once when the page loads. Without an
// address there is no relay and no relay socket.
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

/**
 * The relay address the core handed over at start, in place of the build's: a test build's core
 * gives one from its environment (empty for none); other builds give none.
 */
export function handedOverRelayUrl(facts: unknown): string | undefined {
  if (typeof facts !== "object" || facts === null) return undefined;
  const settings = (facts as { settings?: unknown }).settings;
  if (typeof settings !== "object" || settings === null) return undefined;
  const relayUrl = (settings as { relayUrl?: unknown }).relayUrl;
  return typeof relayUrl === "string" ? relayUrl : undefined;
}

let endpoints: RelayEndpoints | null = null;

export function relayEndpoints(): RelayEndpoints {
  const facts = typeof window === "undefined" ? undefined : window.__TARNO_SHELL__;
  endpoints ??= resolveRelayEndpoints(handedOverRelayUrl(facts) ?? BUILT_IN_RELAY_URL, readLocal);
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
