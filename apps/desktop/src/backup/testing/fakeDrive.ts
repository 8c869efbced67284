// A stand-in for the cloud drive and its OAuth provider in page tests: the Drive's listing and
// deletion, the token and revoke endpoints answered from memory, and the core's drive, loopback
// and secure-store commands on a fake shell.
import { vi } from "vitest";
import { fakeShell, type FakeShell } from "../../test/fakeShell";
import { setDriveConfig } from "../driveConfig";

export const API = "https://drive.test";
export const TOKEN_URL = "https://oauth.test/token";
export const REVOKE_URL = "https://oauth.test/revoke";
export const CONSENT_URL = "https://oauth.test/consent";

export interface FakeFile {
  id: string;
  createdTime?: string;
  modifiedTime?: string;
  appProperties?: Record<string, string>;
}

export interface FakeDrive {
  shell: FakeShell;
  files: FakeFile[];
  secure: Map<string, string>;
  /** Every request that reached the Drive or the provider. */
  requests: { method: string; url: URL; body: string }[];
  /** Access tokens the Drive accepts; others get a 401. */
  accepted: Set<string>;
  /** The next access token the token endpoint hands out. */
  nextAccess: string[];
  revokeStatus: number;
  /** Opened browser addresses. */
  opened: string[];
  restore(): void;
}

function json(value: unknown, status = 200): Response {
  return new Response(JSON.stringify(value), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

export function fakeDrive(): FakeDrive {
  setDriveConfig({
    apiUrl: API,
    tokenUrl: TOKEN_URL,
    revokeUrl: REVOKE_URL,
    consentUrl: CONSENT_URL,
    clientId: "client-1",
    clientSecret: "secret-1",
  });
  const secure = new Map<string, string>();
  const opened: string[] = [];
  const shell = fakeShell({
    secure_store_get: (call) => secure.get((call.args as { key: string }).key) ?? null,
    secure_store_set: (call) => {
      const { key, value } = call.args as { key: string; value: string };
      secure.set(key, value);
      return null;
    },
    secure_store_remove: (call) => {
      secure.delete((call.args as { key: string }).key);
      return null;
    },
    __opener_open_url: (call) => {
      opened.push((call.args as { url: string }).url);
      return null;
    },
    oauth_loopback_cancel: () => null,
    backup_archive_discard: () => null,
  });
  const drive: FakeDrive = {
    shell,
    files: [],
    secure,
    requests: [],
    accepted: new Set(["access-1"]),
    nextAccess: [],
    revokeStatus: 200,
    opened,
    restore() {
      vi.unstubAllGlobals();
      shell.restore();
    },
  };
  vi.stubGlobal("fetch", async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    const method = init.method ?? "GET";
    const body = typeof init.body === "string" ? init.body : "";
    drive.requests.push({ method, url, body });
    if (url.href === TOKEN_URL) {
      const access = drive.nextAccess.shift();
      if (!access) return json({ error: "invalid_grant" }, 400);
      drive.accepted.add(access);
      return json({ access_token: access, expires_in: 3600 });
    }
    if (url.href === REVOKE_URL) return new Response("", { status: drive.revokeStatus });
    const auth = new Headers(init.headers).get("Authorization") ?? "";
    if (!drive.accepted.has(auth.replace("Bearer ", ""))) return json({}, 401);
    if (method === "GET" && url.pathname === "/drive/v3/files") {
      const start = Number(url.searchParams.get("pageToken") ?? "0");
      const size = Number(url.searchParams.get("pageSize"));
      const page = drive.files.slice(start, start + size);
      const next = start + size < drive.files.length ? String(start + size) : undefined;
      return json({ files: page, ...(next ? { nextPageToken: next } : {}) });
    }
    if (method === "DELETE" && url.pathname.startsWith("/drive/v3/files/")) {
      const id = decodeURIComponent(url.pathname.slice("/drive/v3/files/".length));
      const at = drive.files.findIndex((f) => f.id === id);
      if (at < 0) return json({ error: { message: "File not found" } }, 404);
      drive.files.splice(at, 1);
      return new Response(null, { status: 204 });
    }
    return json({}, 400);
  });
  return drive;
}

/** Stores tokens as the sign-in would, expiring `inMs` from now. */
export function storeTokens(drive: FakeDrive, accessToken: string, inMs: number, refresh = true) {
  drive.secure.set(
    "tarno.googleDrive.tokens",
    JSON.stringify({
      accessToken,
      expiresAt: Date.now() + inMs,
      ...(refresh ? { refreshToken: "refresh-1" } : {}),
    }),
  );
}
