// Signing in to the cloud drive as an installed application: the consent page in the default
// browser, the redirect caught by the core's one-time loopback listener, PKCE, and the tokens kept
// in the secure store, refreshed a little before they expire and revoked on disconnect.
import { sha256 } from "@noble/hashes/sha2.js";
import { randomBytes, utf8Bytes } from "@tarno/core/crypto";
import { isDesktopHost } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import type { DriveTokenSource } from "./driveClient";
import { driveConfig, DRIVE_SCOPE } from "./driveConfig";

export const DRIVE_TOKENS_ENTRY = "tarno.googleDrive.tokens";
export const NOT_SET_UP = "Google Drive is not set up in this build of Tarno.";
export const NEEDS_APP = "Google Drive sign-in needs the Tarno app.";
export const SIGN_IN_CANCELLED = "Google sign-in was cancelled";
export const OTHER_STATE = "Google sign-in answered a different request. Try again.";
export const ACCESS_DENIED = "Google Drive access was not allowed.";
export const NO_CODE = "Google sign-in did not return a code.";
export const NOT_CONNECTED = "Google Drive was not connected.";
/** Tokens are refreshed this long before they expire. */
export const EXPIRY_MARGIN_MS = 30_000;

export interface DriveTokens {
  accessToken: string;
  refreshToken?: string;
  expiresAt: number;
}

/** The sign-in given up by the user or by a newer one; never shown. */
export class DriveSignInCancelled extends Error {
  override name = "AbortError";
  constructor() {
    super(SIGN_IN_CANCELLED);
  }
}

const quiet = { announce: false };

function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** A fresh code verifier (43 characters), its S256 challenge and a state (22 characters). */
export function pkceValues(): { verifier: string; challenge: string; state: string } {
  const verifier = base64Url(randomBytes(32));
  return {
    verifier,
    challenge: base64Url(sha256(utf8Bytes(verifier))),
    state: base64Url(randomBytes(16)),
  };
}

export function isValidDriveTokens(value: unknown): value is DriveTokens {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.accessToken === "string" &&
    record.accessToken !== "" &&
    typeof record.expiresAt === "number" &&
    Number.isFinite(record.expiresAt) &&
    (record.refreshToken === undefined || typeof record.refreshToken === "string")
  );
}

// ---- the stored tokens ----------------------------------------------------------------------

function local(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

async function secureGet(): Promise<string | null> {
  const value = await invokeNative<unknown>(
    "secure_store_get",
    { key: DRIVE_TOKENS_ENTRY },
    null,
    quiet,
  );
  return typeof value === "string" ? value : null;
}

async function secureSet(value: string): Promise<void> {
  await invokeNative("secure_store_set", { key: DRIVE_TOKENS_ENTRY, value }, null, quiet);
}

async function removeStoredTokens(): Promise<void> {
  local()?.removeItem(DRIVE_TOKENS_ENTRY);
  await invokeNative("secure_store_remove", { key: DRIVE_TOKENS_ENTRY }, null, quiet);
}

/** The stored tokens; an older copy in local storage moves into the secure store. */
export async function readDriveTokens(): Promise<DriveTokens | null> {
  const secure = await secureGet();
  const localValue = local()?.getItem(DRIVE_TOKENS_ENTRY) ?? null;
  const raw = secure ?? localValue;
  if (raw === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    parsed = null;
  }
  if (!isValidDriveTokens(parsed)) {
    await removeStoredTokens();
    return null;
  }
  // Outside the app there is no secure store to move them into.
  if (secure === null && isDesktopHost()) {
    await secureSet(raw);
    local()?.removeItem(DRIVE_TOKENS_ENTRY);
  }
  return parsed;
}

/** Stores new tokens, keeping the current refresh token when the new ones bring none. */
export async function saveDriveTokens(tokens: DriveTokens): Promise<void> {
  const current = await readDriveTokens();
  const refreshToken = tokens.refreshToken ?? current?.refreshToken;
  const next: DriveTokens = { accessToken: tokens.accessToken, expiresAt: tokens.expiresAt };
  if (refreshToken !== undefined) next.refreshToken = refreshToken;
  await secureSet(JSON.stringify(next));
}

export async function isDriveConnected(): Promise<boolean> {
  return (await readDriveTokens()) !== null;
}

// ---- token requests -------------------------------------------------------------------------

async function postForm(url: string, fields: Record<string, string | undefined>) {
  const body = new URLSearchParams();
  for (const [key, value] of Object.entries(fields)) {
    if (value) body.append(key, value);
  }
  return fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: body.toString(),
  });
}

async function tokenAnswer(response: Response, fallback: string): Promise<Record<string, unknown>> {
  let answer: Record<string, unknown> = {};
  try {
    const parsed: unknown = await response.json();
    if (typeof parsed === "object" && parsed !== null) answer = parsed as Record<string, unknown>;
  } catch {
    // An answer that is not JSON says nothing beyond its status.
  }
  if (!response.ok) {
    const text = (key: string) =>
      typeof answer[key] === "string" && answer[key] !== "" ? (answer[key] as string) : "";
    throw new Error(text("error_description") || text("error") || fallback);
  }
  return answer;
}

function tokensFrom(answer: Record<string, unknown>, now: number): DriveTokens {
  const expiresIn = typeof answer.expires_in === "number" ? answer.expires_in : 3600;
  const tokens: DriveTokens = {
    accessToken: String(answer.access_token ?? ""),
    expiresAt: now + Math.max(60, expiresIn - 60) * 1000,
  };
  if (typeof answer.refresh_token === "string") tokens.refreshToken = answer.refresh_token;
  return tokens;
}

export async function exchangeDriveCode(
  code: string,
  verifier: string,
  redirectUri: string,
): Promise<DriveTokens> {
  const { tokenUrl, clientId, clientSecret } = driveConfig();
  const response = await postForm(tokenUrl, {
    client_id: clientId,
    client_secret: clientSecret,
    code,
    code_verifier: verifier,
    redirect_uri: redirectUri,
    grant_type: "authorization_code",
  });
  return tokensFrom(await tokenAnswer(response, "Google sign-in failed."), Date.now());
}

export async function refreshDriveToken(refreshToken: string): Promise<DriveTokens> {
  const { tokenUrl, clientId, clientSecret } = driveConfig();
  const response = await postForm(tokenUrl, {
    client_id: clientId,
    client_secret: clientSecret,
    refresh_token: refreshToken,
    grant_type: "refresh_token",
  });
  const tokens = tokensFrom(
    await tokenAnswer(response, "Google Drive refresh failed."),
    Date.now(),
  );
  return { ...tokens, refreshToken: tokens.refreshToken ?? refreshToken };
}

export async function revokeDriveToken(token: string): Promise<void> {
  const response = await postForm(driveConfig().revokeUrl, { token });
  if (!response.ok) throw new Error(`Google Drive disconnect failed: ${response.status}`);
}

// ---- signing in -----------------------------------------------------------------------------

// The loopback port of the sign-in in progress, shared by every sign-in function of the page.
let signInPort: number | null = null;

function cancelListener(port: number): void {
  void invokeNative("oauth_loopback_cancel", { port }, null, quiet).catch(() => undefined);
}

/** Gives up the sign-in in progress; its wait ends silently. */
export function cancelDriveSignIn(): void {
  if (signInPort === null) return;
  const port = signInPort;
  signInPort = null;
  cancelListener(port);
}

/** Whether a sign-in is waiting for the browser. */
export function driveSignInPending(): boolean {
  return signInPort !== null;
}

function openInBrowser(url: string): Promise<unknown> {
  return invokeNative("__opener_open_url", { url }, NO_PREVIEW, quiet);
}

/** Runs the whole sign-in; answers true once tokens are saved. */
export async function signInToDrive(): Promise<true> {
  const { clientId, consentUrl } = driveConfig();
  if (clientId === "") throw new Error(NOT_SET_UP);
  if (!isDesktopHost()) throw new Error(NEEDS_APP);
  cancelDriveSignIn();
  const port = await invokeNative<number>("oauth_loopback_start", {}, NO_PREVIEW, quiet);
  signInPort = port;
  try {
    const redirectUri = `http://127.0.0.1:${port}`;
    const { verifier, challenge, state } = pkceValues();
    const consent = new URLSearchParams([
      ["client_id", clientId],
      ["redirect_uri", redirectUri],
      ["response_type", "code"],
      ["scope", DRIVE_SCOPE],
      ["code_challenge", challenge],
      ["code_challenge_method", "S256"],
      ["state", state],
      ["access_type", "offline"],
      ["prompt", "consent"],
    ]);
    await openInBrowser(`${consentUrl}?${consent}`);
    let query: string;
    try {
      query = await invokeNative<string>(
        "oauth_loopback_wait",
        { port, timeoutSecs: 300 },
        NO_PREVIEW,
        quiet,
      );
    } catch (error) {
      if (signInPort !== port) throw new DriveSignInCancelled();
      const message = error instanceof Error ? error.message : "";
      throw new Error(message || "Google sign-in failed.");
    }
    const answer = new URLSearchParams(query);
    if (answer.get("state") !== state) throw new Error(OTHER_STATE);
    const denied = answer.get("error");
    if (denied !== null) {
      throw new Error(
        denied === "access_denied" ? ACCESS_DENIED : `Google sign-in failed (${denied}).`,
      );
    }
    const code = answer.get("code");
    if (!code) throw new Error(NO_CODE);
    await saveDriveTokens(await exchangeDriveCode(code, verifier, redirectUri));
    return true;
  } finally {
    if (signInPort === port) signInPort = null;
    cancelListener(port);
  }
}

/** A usable access token, refreshed when it expires within the margin; none when signed out. */
export async function driveAccessToken(): Promise<string | null> {
  if (driveConfig().clientId === "") return null;
  const tokens = await readDriveTokens();
  if (!tokens) return null;
  if (tokens.expiresAt > Date.now() + EXPIRY_MARGIN_MS) return tokens.accessToken;
  if (!tokens.refreshToken) return null;
  const fresh = await refreshDriveToken(tokens.refreshToken);
  await saveDriveTokens(fresh);
  return fresh.accessToken;
}

/** An access token, signing in when there is none. */
export async function ensureDriveConnected(): Promise<string> {
  let token: string | null;
  try {
    token = await driveAccessToken();
  } catch {
    await removeStoredTokens();
    token = null;
  }
  if (token) return token;
  await signInToDrive();
  token = await driveAccessToken();
  if (!token) throw new Error(NOT_CONNECTED);
  return token;
}

/** The token source of the Drive client: the stored tokens, refreshed when due. */
export const driveTokenSource: DriveTokenSource = {
  token: () => driveAccessToken(),
  async invalidate(accessToken) {
    const tokens = await readDriveTokens();
    if (tokens?.accessToken === accessToken)
      await secureSet(JSON.stringify({ ...tokens, expiresAt: 0 }));
  },
};

/** Removes the stored tokens, revoking them first unless told not to; a failed revoke is passed on. */
export async function disconnectDrive(revoke = true): Promise<void> {
  const tokens = await readDriveTokens();
  let failure: unknown = null;
  if (revoke && tokens) {
    try {
      await revokeDriveToken(tokens.refreshToken ?? tokens.accessToken);
    } catch (error) {
      failure = error;
    }
  }
  await removeStoredTokens();
  if (failure) throw failure;
}
