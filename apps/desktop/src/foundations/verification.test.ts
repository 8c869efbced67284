import { describe, expect, it } from "vitest";
import { helloUnavailableMessage, revealNeedsVerification } from "./verification";

describe("revealNeedsVerification", () => {
  it("follows each platform's switch and defaults to on", () => {
    expect(revealNeedsVerification("windows", {})).toBe(true);
    expect(
      revealNeedsVerification("windows", { windowsIntegration: { requireHello: false } }),
    ).toBe(false);
    expect(revealNeedsVerification("macos", { macIntegration: { touchId: false } })).toBe(false);
    expect(revealNeedsVerification("linux", {})).toBe(true);
    expect(revealNeedsVerification("linux", { windowsIntegration: { requireHello: false } })).toBe(
      false,
    );
    expect(revealNeedsVerification("plan9", {})).toBe(false);
  });
});

describe("helloUnavailableMessage", () => {
  it("words the Windows reasons per context", () => {
    expect(helloUnavailableMessage("busy", "settings")).toBe(
      "Windows Hello is busy. Try again in a moment.",
    );
    expect(helloUnavailableMessage("disabled-by-policy")).toBe(
      "Your organization has turned off Windows Hello on this PC. To reveal secrets anyway, turn off “Require Windows authentication” in Tarno’s Privacy & security settings.",
    );
    expect(helloUnavailableMessage("something-new", "settings")).toBe(
      "Windows Hello is not set up on this PC, so secrets stay hidden while this is on. Add a PIN in Windows Settings > Accounts > Sign-in options.",
    );
  });

  it("tells Linux users what their system lacks, and names the switch only where a reveal failed", () => {
    const reasons = ["no-device", "not-set-up", "disabled-by-policy", "busy", "other"];
    const texts = reasons.map((r) => helloUnavailableMessage(r, "reveal", "linux"));
    const besideSwitch = reasons.map((r) => helloUnavailableMessage(r, "settings", "linux"));
    expect(new Set(texts).size).toBe(4); // an unknown reason reads as no-device
    reasons.forEach((reason, i) => {
      const [text, beside] = [texts[i] ?? "", besideSwitch[i] ?? ""];
      expect(text).not.toMatch(/Windows|Hello/);
      const waits = reason === "busy";
      expect(text.includes("turn off “Ask for your password")).toBe(!waits);
      expect(beside.endsWith("so secrets stay hidden while this is on.")).toBe(!waits);
    });
    expect(besideSwitch[1]).toBe(
      "No authentication agent is running, so secrets stay hidden while this is on.",
    );
  });
});
