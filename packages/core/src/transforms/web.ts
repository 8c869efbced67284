// Web-address tools of the transforms: reading a typed address, dropping tracking parameters,
// a query as JSON, and punycode host names shown in Unicode.

const TRACKING_NAMES = new Set([
  "gclid",
  "gbraid",
  "wbraid",
  "dclid",
  "gclsrc",
  "fbclid",
  "msclkid",
  "yclid",
  "twclid",
  "ttclid",
  "igshid",
  "igsh",
  "mc_cid",
  "mc_eid",
  "mkt_tok",
  "_hsenc",
  "_hsmi",
  "hsctatracking",
  "vero_id",
  "vero_conv",
  "oly_anon_id",
  "oly_enc_id",
  "s_kwcid",
  "ck_subscriber_id",
  "sc_campaign",
  "sc_channel",
  "sc_content",
  "sc_outcome",
  "trk",
  "trkcampaign",
  "elqtrackid",
  "elqtrack",
  "wickedid",
  "rb_clickid",
  "cmpid",
  "campaignid",
  "adgroupid",
  "creativeid",
]);
const TRACKING_PREFIXES = ["utm_", "pk_", "piwik_", "matomo_", "hsa_"];

export function isTrackingParam(name: string): boolean {
  const lower = name.toLowerCase();
  return TRACKING_NAMES.has(lower) || TRACKING_PREFIXES.some((p) => lower.startsWith(p));
}

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/** The address a text spells ("https://" assumed without a scheme), or null. */
export function readWebUrl(text: string): URL | null {
  const t = text.trim();
  if (t === "" || /\s/.test(t)) return null;
  let url: URL;
  try {
    url = new URL(SCHEME.test(t) ? t : `https://${t}`);
  } catch {
    return null;
  }
  return url.hostname.includes(".") ? url : null;
}

/** The address without its tracking parameters, or null when it has none. */
export function stripTrackingParams(text: string): string | null {
  const url = readWebUrl(text);
  if (!url) return null;
  const names = new Set([...url.searchParams.keys()].filter(isTrackingParam));
  if (names.size === 0) return null;
  for (const name of names) url.searchParams.delete(name);
  return url.href;
}

/** The query's parameters as a JSON object (repeated names as lists), or null without any. */
export function queryToJson(text: string): string | null {
  const url = readWebUrl(text);
  if (!url) return null;
  const values = new Map<string, string[]>();
  for (const [name, value] of url.searchParams) {
    const list = values.get(name);
    if (list) list.push(value);
    else values.set(name, [value]);
  }
  if (values.size === 0) return null;
  const out: Record<string, string | string[]> = {};
  for (const [name, list] of values) out[name] = list.length === 1 ? list[0]! : list;
  return JSON.stringify(out, null, 2);
}

const BASE = 36;
const TMIN = 1;
const TMAX = 26;
const SKEW = 38;
const DAMP = 700;
const INITIAL_BIAS = 72;
const INITIAL_N = 128;
const MAX_INT = 2147483647;

function adapt(delta0: number, points: number, first: boolean): number {
  let delta = first ? Math.floor(delta0 / DAMP) : delta0 >> 1;
  delta += Math.floor(delta / points);
  let k = 0;
  while (delta > ((BASE - TMIN) * TMAX) >> 1) {
    delta = Math.floor(delta / (BASE - TMIN));
    k += BASE;
  }
  return k + Math.floor(((BASE - TMIN + 1) * delta) / (delta + SKEW));
}

function digitOf(code: number): number {
  if (code >= 0x30 && code <= 0x39) return code - 22; // "0".."9" are 26..35
  if (code >= 0x41 && code <= 0x5a) return code - 0x41;
  if (code >= 0x61 && code <= 0x7a) return code - 0x61;
  return BASE;
}

/** RFC 3492 decoding of one label's encoded part; null on any fault or overflow. */
export function decodePunycode(input: string): string | null {
  const dash = input.lastIndexOf("-");
  const basic = dash < 0 ? "" : input.slice(0, dash);
  const output: number[] = [];
  for (let j = 0; j < basic.length; j++) {
    const code = basic.charCodeAt(j);
    if (code >= 0x80) return null;
    output.push(code);
  }
  let n = INITIAL_N;
  let i = 0;
  let bias = INITIAL_BIAS;
  let pos = dash < 0 ? 0 : dash + 1;
  while (pos < input.length) {
    const oldi = i;
    let w = 1;
    for (let k = BASE; ; k += BASE) {
      if (pos >= input.length) return null;
      const digit = digitOf(input.charCodeAt(pos++));
      if (digit >= BASE) return null;
      if (digit > Math.floor((MAX_INT - i) / w)) return null;
      i += digit * w;
      const t = k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
      if (digit < t) break;
      if (w > Math.floor(MAX_INT / (BASE - t))) return null;
      w *= BASE - t;
    }
    const count = output.length + 1;
    bias = adapt(i - oldi, count, oldi === 0);
    if (Math.floor(i / count) > MAX_INT - n) return null;
    n += Math.floor(i / count);
    i %= count;
    if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff)) return null;
    output.splice(i, 0, n);
    i++;
  }
  return String.fromCodePoint(...output);
}

/** The address with its punycode labels shown in Unicode, or null when it has none. */
export function decodePunycodeHost(text: string): string | null {
  const url = readWebUrl(text);
  if (!url) return null;
  const host = url.hostname;
  const labels = host.split(".");
  if (!labels.some((label) => label.toLowerCase().startsWith("xn--"))) return null;
  const decoded: string[] = [];
  for (const label of labels) {
    if (!label.toLowerCase().startsWith("xn--")) {
      decoded.push(label);
      continue;
    }
    const unicode = decodePunycode(label.slice(4));
    if (unicode === null) return null;
    decoded.push(unicode);
  }
  const joined = decoded.join(".");
  if (joined === host) return null;
  const href = url.href;
  const at = href.indexOf(host, url.protocol.length);
  return at < 0 ? null : href.slice(0, at) + joined + href.slice(at + host.length);
}
