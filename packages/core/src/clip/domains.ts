// Hosts the user has blocked from link-preview fetches, and the host tests behind them.

import { err, ok, type Result } from "../shared/result";

const HOST_LABELS = /^[a-z0-9-]+(?:\.[a-z0-9-]+)+$/;

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** A bare host of two or more labels, or null when the text names none. */
export function normaliseDomain(text: string): string | null {
  let host = text.trim().toLowerCase();
  if (host === "") return null;
  if (host.includes("://")) {
    const url = parseUrl(host);
    if (!url) return null;
    host = url.host;
  }
  host = host.replace(/^\.+/, "").replace(/^www\./, "");
  const slash = host.indexOf("/");
  if (slash !== -1) host = host.slice(0, slash);
  host = host.replace(/:\d+$/, "");
  return HOST_LABELS.test(host) ? host : null;
}

export function urlDomain(url: string): string | null {
  const parsed = parseUrl(url);
  return parsed ? normaliseDomain(parsed.host) : null;
}

/** True for an address without a valid host, and for a listed host or any of its subdomains. */
export function isPreviewBlocked(url: string, list: readonly string[]): boolean {
  const host = urlDomain(url);
  if (host === null) return true;
  return list.some((entry) => {
    const d = normaliseDomain(entry);
    return d !== null && (host === d || host.endsWith(`.${d}`));
  });
}

export function addBlockedDomain(list: readonly string[], text: string): Result<string[]> {
  const host = normaliseDomain(text);
  if (host === null) return err(`"${text.trim()}" isn't a domain Tarno can block.`);
  if (list.some((entry) => normaliseDomain(entry) === host)) return ok([...list]);
  return ok([...list, host].sort());
}

export function removeBlockedDomain(list: readonly string[], text: string): string[] {
  const host = normaliseDomain(text);
  if (host === null) return [...list];
  return list.filter((entry) => normaliseDomain(entry) !== host);
}
