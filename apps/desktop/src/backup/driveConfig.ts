// Where the cloud drive and its sign-in live, and this build's OAuth client: settings of the build,
// which a test build's core can point at a fake provider when it starts. An empty client id means
// the drive is not set up.
declare const __TARNO_GOOGLE_DRIVE__:
  | {
      apiUrl?: string;
      consentUrl?: string;
      tokenUrl?: string;
      revokeUrl?: string;
      clientId?: string;
      clientSecret?: string;
    }
  | undefined;

export interface DriveConfig {
  apiUrl: string;
  consentUrl: string;
  tokenUrl: string;
  revokeUrl: string;
  clientId: string;
  clientSecret: string;
}

const FIELDS = [
  "apiUrl",
  "consentUrl",
  "tokenUrl",
  "revokeUrl",
  "clientId",
  "clientSecret",
] as const;

/**
 * The drive settings the core handed over at start, field by field: a test build's core gives
 * them from its environment (and lets the pages reach those addresses); other builds give none.
 */
export function handedOverDriveConfig(facts: unknown): Partial<DriveConfig> {
  if (typeof facts !== "object" || facts === null) return {};
  const settings = (facts as { settings?: unknown }).settings;
  if (typeof settings !== "object" || settings === null) return {};
  const drive = (settings as { drive?: unknown }).drive;
  if (typeof drive !== "object" || drive === null) return {};
  const given: Partial<DriveConfig> = {};
  for (const field of FIELDS) {
    const value = (drive as Record<string, unknown>)[field];
    if (typeof value === "string" && value !== "") given[field] = value;
  }
  return given;
}

const built = typeof __TARNO_GOOGLE_DRIVE__ === "object" ? __TARNO_GOOGLE_DRIVE__ : undefined;
const handed = handedOverDriveConfig(
  typeof window === "undefined" ? undefined : window.__TARNO_SHELL__,
);

let config: DriveConfig = {
  apiUrl: handed.apiUrl ?? (built?.apiUrl || "https://www.googleapis.com"),
  consentUrl:
    handed.consentUrl ?? (built?.consentUrl || "https://accounts.google.com/o/oauth2/v2/auth"),
  tokenUrl: handed.tokenUrl ?? (built?.tokenUrl || "https://oauth2.googleapis.com/token"),
  revokeUrl: handed.revokeUrl ?? (built?.revokeUrl || "https://oauth2.googleapis.com/revoke"),
  clientId: handed.clientId ?? built?.clientId ?? "",
  clientSecret: handed.clientSecret ?? built?.clientSecret ?? "",
};

export function driveConfig(): DriveConfig {
  return config;
}

/** Tests point the client at their own provider. */
export function setDriveConfig(patch: Partial<DriveConfig>): void {
  config = { ...config, ...patch };
}

/** The Drive scope of the application-data space. */
export const DRIVE_SCOPE = "https://www.googleapis.com/auth/drive.appdata";
