// The requests to the relay's pairing mailbox: leave a payload under a slot (answered with a short
// code) and look a slot or code up.

export const PAIRING_PUBLISH_FAILED = "Could not publish pairing code.";
export const PAIRING_RELAY_UNREACHABLE =
  "Couldn't reach the Tarno pairing relay. Check your connection and try again.";

export type FetchLike = (
  url: string,
  init?: { method?: string; headers?: Record<string, string>; body?: string },
) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

async function bodyOf(response: { json(): Promise<unknown> }): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

/** Publishes a payload; the relay's code, or a failure with the relay's error or ours. */
export async function publishPairingPayload(
  base: string,
  payload: string,
  slot?: string,
  fetchImpl: FetchLike = globalThis.fetch as unknown as FetchLike,
): Promise<string> {
  let response: Awaited<ReturnType<FetchLike>>;
  try {
    response = await fetchImpl(`${base}/pairing`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(slot === undefined ? { payload } : { payload, slot }),
    });
  } catch {
    throw new Error(PAIRING_RELAY_UNREACHABLE);
  }
  const body = await bodyOf(response);
  if (response.ok && isRecord(body) && typeof body.code === "string" && body.code !== "") {
    return body.code;
  }
  const error = isRecord(body) && typeof body.error === "string" ? body.error : "";
  throw new Error(error || PAIRING_PUBLISH_FAILED);
}

/** The payload under a slot name or code; nothing for any other outcome, failures included. */
export async function lookupPairingPayload(
  base: string,
  name: string,
  fetchImpl: FetchLike = globalThis.fetch as unknown as FetchLike,
): Promise<string | null> {
  try {
    const response = await fetchImpl(`${base}/pairing/${encodeURIComponent(name)}`);
    if (!response.ok) return null;
    const body = await bodyOf(response);
    return isRecord(body) && typeof body.payload === "string" ? body.payload : null;
  } catch {
    return null;
  }
}
