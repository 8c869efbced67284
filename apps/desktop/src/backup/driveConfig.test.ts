import { describe, expect, it } from "vitest";
import { handedOverDriveConfig } from "./driveConfig";

describe("handedOverDriveConfig", () => {
  const drive = {
    apiUrl: "http://127.0.0.1:4100",
    consentUrl: "http://127.0.0.1:4100/o/oauth2/v2/auth",
    tokenUrl: "http://127.0.0.1:4100/token",
    revokeUrl: "http://127.0.0.1:4100/revoke",
    clientId: "client",
    clientSecret: "secret",
  };

  it.each([
    ["no facts", undefined, {}],
    ["facts without settings", { platform: "linux", label: "main" }, {}],
    ["settings without the drive", { settings: {} }, {}],
    ["a drive that is not an object", { settings: { drive: "http://x" } }, {}],
    ["every field", { settings: { drive } }, drive],
    [
      "empty and non-text fields left out",
      { settings: { drive: { apiUrl: "", tokenUrl: 7, clientId: "id", other: "x" } } },
      { clientId: "id" },
    ],
  ])("%s", (_name, facts, expected) => {
    expect(handedOverDriveConfig(facts)).toEqual(expected);
  });
});
