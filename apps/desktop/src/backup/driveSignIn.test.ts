// The sign-in against a fake provider and shell: PKCE values, the consent address, the answered
// query's checks, cancellation, and the stored tokens with their refresh margin and move.
import { sha256 } from "@noble/hashes/sha2.js";
import { afterEach, describe, expect, it } from "vitest";
import { setDriveConfig } from "./driveConfig";
import {
  ACCESS_DENIED,
  cancelDriveSignIn,
  disconnectDrive,
  driveAccessToken,
  NOT_SET_UP,
  OTHER_STATE,
  pkceValues,
  readDriveTokens,
  SIGN_IN_CANCELLED,
  signInToDrive,
} from "./driveSignIn";
import { CONSENT_URL, fakeDrive, storeTokens, type FakeDrive } from "./testing/fakeDrive";

const ENTRY = "tarno.googleDrive.tokens";
let drive: FakeDrive | undefined;
afterEach(() => {
  drive?.restore();
  drive = undefined;
});

function base64Url(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString("base64url");
}

/** The browser's part: the redirect's query, made from the consent address the app opened. */
function redirectWith(answer: (state: string) => string) {
  drive!.shell.handlers.oauth_loopback_start = () => 4242;
  drive!.shell.handlers.oauth_loopback_wait = () => {
    const state = new URL(drive!.opened.at(-1)!).searchParams.get("state")!;
    return answer(state);
  };
}

describe("PKCE", () => {
  it("makes a 43-character verifier, its S256 challenge and a 22-character state", () => {
    const { verifier, challenge, state } = pkceValues();
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(state).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(challenge).toBe(base64Url(sha256(new TextEncoder().encode(verifier))));
  });
});

describe("signInToDrive", () => {
  it("opens the consent page, exchanges the code and stores the tokens", async () => {
    drive = fakeDrive();
    drive!.nextAccess.push("access-9");
    redirectWith((state) => `state=${state}&code=the-code&scope=x`);
    await expect(signInToDrive()).resolves.toBe(true);

    const consent = new URL(drive!.opened[0]!);
    expect(`${consent.origin}${consent.pathname}`).toBe(CONSENT_URL);
    expect([...consent.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
      "access_type",
      "prompt",
    ]);
    expect(consent.searchParams.get("redirect_uri")).toBe("http://127.0.0.1:4242");
    expect(consent.searchParams.get("scope")).toMatch(/\/auth\/drive\.appdata$/);

    const exchange = new URLSearchParams(drive!.requests[0]!.body);
    expect(Object.fromEntries(exchange)).toMatchObject({
      client_id: "client-1",
      client_secret: "secret-1",
      code: "the-code",
      redirect_uri: "http://127.0.0.1:4242",
      grant_type: "authorization_code",
    });
    const verifier = exchange.get("code_verifier")!;
    expect(consent.searchParams.get("code_challenge")).toBe(
      base64Url(sha256(new TextEncoder().encode(verifier))),
    );
    expect(JSON.parse(drive!.secure.get(ENTRY)!)).toMatchObject({ accessToken: "access-9" });
    expect(drive!.shell.calls.at(-1)).toMatchObject({
      command: "oauth_loopback_cancel",
      args: { port: 4242 },
    });
  });

  it.each([
    ["another state", () => "state=other&code=c", OTHER_STATE],
    ["a denial", (s: string) => `state=${s}&error=access_denied`, ACCESS_DENIED],
    [
      "another error",
      (s: string) => `state=${s}&error=server_error`,
      "Google sign-in failed (server_error).",
    ],
    [
      "code and error together",
      (s: string) => `state=${s}&code=c&error=access_denied`,
      ACCESS_DENIED,
    ],
    ["no code", (s: string) => `state=${s}`, "Google sign-in did not return a code."],
  ])("refuses %s", async (_, answer, message) => {
    drive = fakeDrive();
    redirectWith(answer);
    await expect(signInToDrive()).rejects.toThrow(message);
    expect(drive!.secure.has(ENTRY)).toBe(false);
  });

  it("passes on the core's wait failure while it is the sign-in in progress", async () => {
    drive = fakeDrive();
    drive!.shell.handlers.oauth_loopback_start = () => 4242;
    drive!.shell.handlers.oauth_loopback_wait = () => {
      throw "Google sign-in timed out. Try again.";
    };
    await expect(signInToDrive()).rejects.toThrow("Google sign-in timed out. Try again.");
  });

  it("ends silently when cancelled", async () => {
    drive = fakeDrive();
    let endWait: (reason: string) => void = () => {};
    drive!.shell.handlers.oauth_loopback_start = () => 4242;
    drive!.shell.handlers.oauth_loopback_wait = () =>
      new Promise((_, reject) => {
        endWait = reject;
      });
    drive!.shell.handlers.oauth_loopback_cancel = () => {
      endWait("Google sign-in was cancelled.");
      return null;
    };
    const signIn = signInToDrive();
    await expect.poll(() => drive!.shell.commands()).toContain("oauth_loopback_wait");
    cancelDriveSignIn();
    await expect(signIn).rejects.toMatchObject({ name: "AbortError", message: SIGN_IN_CANCELLED });
  });

  it("is refused when the build has no client id", async () => {
    drive = fakeDrive();
    setDriveConfig({ clientId: "" });
    await expect(signInToDrive()).rejects.toThrow(NOT_SET_UP);
    expect(drive!.shell.commands()).not.toContain("oauth_loopback_start");
  });
});

describe("tokens", () => {
  it.each([
    [20_000, "access-2"],
    [40_000, "access-1"],
  ])("a token expiring in %i ms gives %s", async (inMs, expected) => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", inMs);
    drive!.nextAccess.push("access-2");
    await expect(driveAccessToken()).resolves.toBe(expected);
    expect(JSON.parse(drive!.secure.get(ENTRY)!)).toMatchObject({
      accessToken: expected,
      refreshToken: "refresh-1",
    });
  });

  it("answers none for an expired token without a refresh token", async () => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", 1000, false);
    await expect(driveAccessToken()).resolves.toBeNull();
  });

  it("moves tokens found only in local storage into the secure store", async () => {
    drive = fakeDrive();
    const value = JSON.stringify({ accessToken: "a", expiresAt: 1 });
    localStorage.setItem(ENTRY, value);
    await expect(readDriveTokens()).resolves.toEqual({ accessToken: "a", expiresAt: 1 });
    expect(drive!.secure.get(ENTRY)).toBe(value);
    expect(localStorage.getItem(ENTRY)).toBeNull();
  });

  it.each(["{", '{"accessToken":"","expiresAt":1}', '{"accessToken":"a","expiresAt":"1"}'])(
    "removes the invalid value %s from both places",
    async (value) => {
      drive = fakeDrive();
      drive!.secure.set(ENTRY, value);
      localStorage.setItem(ENTRY, value);
      await expect(readDriveTokens()).resolves.toBeNull();
      expect(drive!.secure.has(ENTRY)).toBe(false);
      expect(localStorage.getItem(ENTRY)).toBeNull();
    },
  );

  it("revokes the refresh token on disconnect and removes the tokens even when that fails", async () => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", 3_600_000);
    drive!.revokeStatus = 503;
    await expect(disconnectDrive()).rejects.toThrow("Google Drive disconnect failed: 503");
    expect(drive!.requests[0]!.body).toBe("token=refresh-1");
    expect(drive!.secure.has(ENTRY)).toBe(false);
  });
});
