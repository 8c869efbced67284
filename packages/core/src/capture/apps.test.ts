import { describe, expect, it } from "vitest";
import { appKey, isKnownSecretApp, seedRulesFor } from "./apps";

describe("appKey", () => {
  it.each([
    ["  C:\\Program Files\\Bitwarden\\Bitwarden.exe ", "bitwarden.exe"],
    ["/usr/bin/keepassxc", "keepassxc"],
    ["/usr/share/applications/org.keepassxc.KeePassXC.desktop", "org.keepassxc.keepassxc"],
    ["file:///opt/1Password/1password", "1password"],
    ["android-app://com.x8bit.bitwarden", "com.x8bit.bitwarden"],
    ["/Applications/1Password.app", "1password"],
    ["Keychain Access", "keychain access"],
  ])("%j → %j", (text, key) => {
    expect(appKey(text)).toBe(key);
  });
});

describe("isKnownSecretApp", () => {
  it.each([
    ["C:\\Program Files\\Bitwarden\\Bitwarden.exe", true],
    ["KeePassXC.exe", true],
    ["KEEPASSXC.EXE", true],
    ["/usr/bin/keepassxc", true],
    ["org.keepassxc.KeePassXC.desktop", true],
    ["com.bitwarden.desktop.desktop", true],
    ["bitwarden.desktop", true],
    ["/opt/1Password/1password", true],
    ["1password.bin", true],
    ["com.example.bitwarden", true],
    ["in.sinew.Enpass-Desktop", true],
    ["bitwardenhelper", false],
    ["notepad.exe", false],
    ["/usr/bin/gedit", false],
    ["", false],
  ])("%j → %s", (app, known) => {
    expect(isKnownSecretApp(app)).toBe(known);
  });
});

describe("seedRulesFor", () => {
  it("adds a rule with the first pattern an installed application matches, in table order", () => {
    const rules = seedRulesFor([
      { name: "KeePassXC", identifier: "org.keepassxc.KeePassXC" },
      { name: "1Password", identifier: "1Password-8.exe" },
      { name: "Text Editor", identifier: "org.gnome.TextEditor" },
    ]);
    expect(rules).toEqual([
      {
        id: "ig_1password",
        label: "1Password",
        match: "1password*.exe",
        kind: "app",
        enabled: true,
      },
      {
        id: "ig_keepassxc",
        label: "KeePassXC",
        match: "org.keepassxc.*",
        kind: "app",
        enabled: true,
      },
    ]);
  });

  it("seeds nothing without matching applications", () => {
    expect(seedRulesFor([])).toEqual([]);
  });
});
