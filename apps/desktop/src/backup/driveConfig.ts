// Where the cloud drive and its sign-in live, and this build's OAuth client: settings of the build,
// which a test build points at a fake provider. An empty client id means the drive is not set up.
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

const built = typeof __TARNO_GOOGLE_DRIVE__ === "object" ? __TARNO_GOOGLE_DRIVE__ : undefined;

let config: DriveConfig = {
  apiUrl: built?.apiUrl || "https://www.googleapis.com",
  consentUrl: built?.consentUrl || "https://accounts.google.com/o/oauth2/v2/auth",
  tokenUrl: built?.tokenUrl || "https://oauth2.googleapis.com/token",
  revokeUrl: built?.revokeUrl || "https://oauth2.googleapis.com/revoke",
  clientId: built?.clientId ?? "",
  clientSecret: built?.clientSecret ?? "",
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
