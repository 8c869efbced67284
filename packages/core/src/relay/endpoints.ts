// Where the relay is: the WebSocket form of a relay address, the HTTP form of the pairing base, and
// the rule that keeps unencrypted connections to local and private hosts.

const PRIVATE_HOST =
  /^(localhost|127\.0\.0\.1|10\.\d{1,3}\.\d{1,3}\.\d{1,3}|192\.168\.\d{1,3}\.\d{1,3}|172\.(1[6-9]|2\d|3[01])\.\d{1,3}\.\d{1,3})(:\d+)?(\/|$)/i;

/** A host part (with any port and path after it) that may be reached without encryption. */
export function isPrivateHost(hostAndRest: string): boolean {
  return PRIVATE_HOST.test(hostAndRest);
}

function trimSlashes(text: string): string {
  return text.trim().replace(/\/+$/, "");
}

function withScheme(text: string, secure: string, plain: string): string {
  const lower = text.toLowerCase();
  if (lower.startsWith(`${secure}://`)) return `${secure}://${text.slice(secure.length + 3)}`;
  if (lower.startsWith(`${plain}://`)) {
    const rest = text.slice(plain.length + 3);
    return `${isPrivateHost(rest) ? plain : secure}://${rest}`;
  }
  return `${isPrivateHost(text) ? plain : secure}://${text}`;
}

/** The WebSocket URL of a relay address: "wss://" unless the host is private, ending "/sync". */
export function relayWebSocketUrl(address: string): string {
  let text = trimSlashes(address);
  if (/^https:\/\//i.test(text)) text = `wss://${text.slice(8)}`;
  else if (/^http:\/\//i.test(text)) text = `ws://${text.slice(7)}`;
  text = withScheme(text, "wss", "ws");
  return text.endsWith("/sync") ? text : `${text}/sync`;
}

/** The pairing base of an address: "https://" unless the host is private, without "/sync". */
export function pairingBaseUrl(address: string): string {
  let text = trimSlashes(address);
  if (text.endsWith("/sync")) text = text.slice(0, -"/sync".length);
  if (/^wss:\/\//i.test(text)) text = `https://${text.slice(6)}`;
  else if (/^ws:\/\//i.test(text)) text = `http://${text.slice(5)}`;
  return withScheme(text, "https", "http");
}

/** Scheme and host of an endpoint, for diagnostics: never its path or query. */
export function endpointLabel(url: string): string {
  const match = /^([a-z][a-z0-9+.-]*:\/\/)([^/?#]*)/i.exec(url);
  return match && match[2] ? `${match[1]}${match[2]}` : "invalid";
}

export interface RelayEndpoints {
  /** The relay's WebSocket URL; nothing for a build without a relay and no override. */
  relayUrl: string | null;
  /** The mailbox's base URL; nothing when there is no relay and no override. */
  pairingUrl: string | null;
  usingDefaultRelay: boolean;
}

function nonEmpty(value: string | null | undefined): string | null {
  return value && value.trim() !== "" ? value : null;
}

/**
 * The endpoints from the build's relay address and the local overrides (`tarno.relayUrl`,
 * `tarno.pairingUrl`), read once when the page loads.
 */
export function resolveRelayEndpoints(
  builtIn: string | null | undefined,
  read: (key: string) => string | null,
): RelayEndpoints {
  const builtInUrl = nonEmpty(builtIn) ? relayWebSocketUrl(builtIn!) : null;
  const override = nonEmpty(read("tarno.relayUrl"));
  const relayUrl = override ? relayWebSocketUrl(override) : builtInUrl;
  const pairingOverride = nonEmpty(read("tarno.pairingUrl"));
  const pairingUrl = pairingOverride
    ? pairingBaseUrl(pairingOverride)
    : relayUrl
      ? pairingBaseUrl(relayUrl)
      : null;
  return { relayUrl, pairingUrl, usingDefaultRelay: relayUrl !== null && relayUrl === builtInUrl };
}
