import { describe, expect, it } from "vitest";
import { CLIP_TYPES } from "../clip/types";
import { extremeText } from "../testing/corpus";
import { seededRandom } from "../testing/fakes";
import {
  classifyClip,
  isPhoneShaped,
  linkDomain,
  trackingCarrier,
  type ClipClassification,
} from "./classify";
import { isJwtShaped } from "./secrets";
import { looksLikePlaceName } from "./address";
import { parseColorStrict } from "./color";

const classify = (content: string): ClipClassification => classifyClip({ content });

// Luhn-valid test card numbers.
const VISA = "4111111111111111";
const VISA_GROUPS = "4111 1111 1111 1111";

describe("colours", () => {
  it.each([
    ["#FFF", "#fff"],
    ["#ffff", "#ffffff"],
    ["#fff8", "#ffffff88"],
    ["#00FF0080", "#00ff0080"],
    ["rgb(255, 0, 0)", "#ff0000"],
    ["rgba(255 0 0 / 50%)", "#ff000080"],
    ["RGBA(0,0,255,0.5)", "#0000ff80"],
    ["rgb(100%, 50%, 0%)", "#ff8000"],
    ["rgb( .5 , 0 , 0 )", "#010000"],
    ["hsl(120, 100%, 50%)", "#00ff00"],
    ["hsl(480deg 100% 50%)", "#00ff00"],
    ["hsl(-120, 100%, 25%)", "#000080"],
    ["hsla(0 0% 100% / 0.25)", "#ffffff40"],
  ])("%s is a colour %s", (text, hex) => {
    expect(classify(text)).toEqual({ type: "color", intentAction: "search", colorHex: hex });
  });

  it.each([
    "rgb(300, 0, 0)",
    "red",
    "rgba(0,0,0,1.5)",
    "hsl(0, 120%, 50%)",
    "rgb(1,2)",
    "#ggg",
    "rgb(1 2, 3)",
  ])("%s is no colour", (text) => {
    expect(parseColorStrict(text)).toBeNull();
    expect(classify(text).type).not.toBe("color");
  });
});

describe("secrets", () => {
  it.each([
    [
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\nfunction x() {}",
      "password",
      "credential",
      "high",
    ],
    ["-----BEGIN PRIVATE KEY-----", "password", "credential", "high"],
    [
      "otpauth://totp/Acme:me?secret=JBSWY3DPEHPK3PXP&issuer=Acme",
      "password",
      "credential",
      "high",
    ],
    [
      "TARNO-RK1 ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345-6789-ABCD-EFGH",
      "password",
      "credential",
      "high",
    ],
    ["postgres://admin:s3cretpw@db.local:5432/app", "password", "credential", "high"],
    [VISA_GROUPS, "password", "credit-card", "high"],
    [VISA, "password", "credit-card", "high"],
    ["123-45-6789", "password", "ssn", "low"],
    [
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
      "password",
      "jwt",
      "high",
    ],
    ["key: AKIAIOSFODNN7EXAMPLE", "password", "api-token", "high"],
    ["ghp_" + "a".repeat(36), "password", "api-token", "high"],
    ["token=github_pat_" + "B".repeat(40), "password", "api-token", "high"],
    ["glpat-" + "x".repeat(20), "password", "api-token", "high"],
    ["xoxb-" + "1".repeat(20), "password", "api-token", "high"],
    ["sk_live_" + "a".repeat(16), "password", "api-token", "high"],
    ["whsec_" + "a".repeat(16), "password", "api-token", "high"],
    ["sk-proj-" + "a".repeat(20), "password", "api-token", "high"],
    ["OPENAI=sk-" + "a".repeat(24), "password", "api-token", "high"],
    ["SG." + "a".repeat(16) + "." + "b".repeat(20), "password", "api-token", "high"],
    ["AIza" + "c".repeat(35), "password", "api-token", "high"],
    ["Authorization: bearer=abcdefghijklmnop1234", "password", "api-token", "high"],
    ["api_key: abcdefghijklmnop1234", "password", "api-token", "high"],
    ["Your temporary password: Xy7#kq2!", "password", "temporary-password", "high"],
    ["verification code: 123456", "password", "temporary-password", "high"],
    ["OTP - 4821", "password", "temporary-password", "high"],
    ["password: abc1234", "password", "credential", "high"],
    ["DB_URL config\nclient_secret = 'averylongsecretvalue'", "password", "credential", "high"],
    ["ABCD-1234-EFGH", "password", "license-key", "high"],
  ])("%s → %s secret (%s, %s)", (text, type, reason, sensitivity) => {
    expect(classify(text)).toMatchObject({
      type,
      sensitive: true,
      sensitiveReason: reason,
      sensitivity,
    });
  });

  it("keeps the link type, intent and host of a secret https address", () => {
    expect(classify("https://user:hunter22@www.Example.com/x")).toEqual({
      type: "link",
      sensitive: true,
      sensitivity: "high",
      sensitiveReason: "credential",
      intentAction: "open",
      domain: "example.com",
    });
    expect(classify("postgres://u:hunter22@db/x").intentAction).toBeUndefined();
  });

  it("tells sign-in links from ordinary links by path word and parameter length", () => {
    expect(classify("https://app.example.com/auth/verify?token=abcdef")).toMatchObject({
      type: "link",
      sensitiveReason: "magic-link",
      domain: "app.example.com",
    });
    expect(classify("https://app.example.com/auth/verify?token=abcde")).toEqual({
      type: "link",
      intentAction: "open",
      domain: "app.example.com",
    });
    expect(classify("www.example.com/login?session_key=123456").sensitiveReason).toBe("magic-link");
    expect(classify("https://example.com/blog?code=abcdefgh").sensitive).toBeUndefined();
  });

  it.each([
    ["4111 1111 1111 1112", "a Luhn-invalid number with separators"],
    ["1111111111111117", "Luhn-valid digits without a card prefix or separators"],
    ["4111-1111-11", "too few digits"],
  ])("%s is no card: %s", (text) => {
    expect(classify(text).sensitiveReason).not.toBe("credit-card");
  });

  it("sends a Luhn-invalid grouped number on to the later rules", () => {
    expect(classify("4111 1111 1112")).toMatchObject({ type: "tracking" });
  });

  it.each(["000-12-3456", "666-12-3456", "900-12-3456", "123-00-4567", "123-45-0000"])(
    "%s is no social security number",
    (text) => {
      expect(classify(text).sensitiveReason).not.toBe("ssn");
    },
  );

  it.each([
    ["password: abc1234", true, "7 characters mixing letters and digits"],
    ["password = changeme", false, "a placeholder word"],
    ["password: ${DB_PASSWORD}", false, "a template variable"],
    ["password: your_password", false, "a your_ placeholder"],
    ["password: abcdefgh", false, "8 letters only"],
    ["password: abcdefghijkl", true, "12 letters"],
    ["my_password: abc1234", false, "not a whole word"],
  ])("%s credential: %s (%s)", (text, secret) => {
    expect(classify(text).sensitiveReason === "credential").toBe(secret);
  });

  it("takes licence keys only in upper case", () => {
    expect(classify("abcd-1234-efgh").sensitive).toBeUndefined();
    expect(classify("ABCD-EFGH-IJKL").sensitive).toBeUndefined();
  });
});

describe("contact data, tracking and addresses", () => {
  it.each([
    ["me@example.com", { type: "email", intentAction: "compose" }],
    [
      "https://www.Example.com/path?q=1",
      { type: "link", intentAction: "open", domain: "example.com" },
    ],
    ["www.tarno.app", { type: "link", intentAction: "open", domain: "tarno.app" }],
    ["123456789012", { type: "tracking", intentAction: "search" }],
    ["1Z 999 AA1 01 2345 6784", { type: "tracking", intentAction: "search" }],
    ["9400 1000 0000 0000 0000 00", { type: "tracking", intentAction: "search" }],
    ["5551234567", { type: "phone", intentAction: "call" }],
    ["+1 (555) 123-4567", { type: "phone", intentAction: "call" }],
    ["12 Main Street", { type: "address", intentAction: "navigate" }],
    ["Springfield, IL 62704", { type: "address", intentAction: "navigate" }],
    ["Sector 5, Salt Lake, Kolkata", { type: "address", intentAction: "navigate" }],
    ["Near Central Railway Station Mumbai", { type: "address", intentAction: "navigate" }],
    ["Central Station Monday 10:30", { type: "text", intentAction: "search" }],
  ] as const)("%s → %j", (text, result) => {
    expect(classify(text)).toEqual(result);
  });

  it("tells a 12-digit tracking number from a 10-digit phone number, and 16 digits from both", () => {
    expect(classify("123456789012").type).toBe("tracking");
    expect(classify("1234567890").type).toBe("phone");
    expect(classify("+1 234 567 890 123 456").type).toBe("text");
  });

  it.each([
    ["1Z999AA10123456784", "ups"],
    ["1z999aa1 0123456784", "ups"],
    ["123456789012", "fedex"],
    ["123 456 789 012 345", "fedex"],
    ["12345678901234567890", "usps"],
    ["1234567890123456789012", "usps"],
    ["1234567890123", undefined],
  ])("trackingCarrier(%s) = %s", (text, carrier) => {
    expect(trackingCarrier(text)).toBe(carrier);
  });

  it.each([
    ["https://www.Example.com:8080/a", "example.com"],
    ["WWW.Example.com?q", "example.com"],
    ["http://a.b#frag", "a.b"],
    ["https://user:pw@www.Example.com/@me", "example.com"],
    ["https://example.com/@me", "example.com"],
  ])("linkDomain(%s) = %s", (text, host) => {
    expect(linkDomain(text)).toBe(host);
  });

  it.each([
    ["Eiffel Tower, Paris", true],
    ["Golden Gate Park", true],
    ["Hi", false],
    ["Meet at 10:30 Central Park", false],
    ["see www.example.com now", false],
    ["12 34 56", false],
  ])("looksLikePlaceName(%s) = %s", (text, place) => {
    expect(looksLikePlaceName(text)).toBe(place);
  });
});

describe("code and plain text", () => {
  it.each([
    ["git status", "Shell"],
    ["npm install --save-exact vitest", "Shell"],
    ['{\n  "name": "tarno",\n  "version": 1\n}', "JSON"],
    ["def add(a, b):\n    return a + b\n", "Python"],
    ["const x = 1;\nconsole.log(x);", "JavaScript"],
    ["interface A {\n  b: string;\n}", "TypeScript"],
    ["SELECT id\nFROM clips\nWHERE pinned = 1;", "SQL"],
    ['fn main() {\n    println!("hi");\n}', "Rust"],
    ["package main\n\nfunc main() {\n}", "Go"],
    ['<div class="a">\n  <span>hi</span>\n</div>', "HTML"],
    [".card {\n  color: red;\n}", "CSS"],
    ['#!/bin/bash\necho "$HOME"', "Shell"],
    ["$ ls -la\ntotal 0", undefined],
  ])("%j is code in %s", (text, language) => {
    const result = classify(text);
    expect(result.type).toBe("code");
    expect(result.language).toBe(language);
  });

  it.each([
    "The meeting went well; see you soon",
    "Lunch at noon?",
    "   \n\t  ",
    "Dear team,\nthanks for the update.\nBest,\nAna",
  ])("%j is text", (text) => {
    expect(classify(text)).toEqual({ type: "text", intentAction: "search" });
  });

  it("takes flags and MIME types before the text", () => {
    expect(classifyClip({ content: "#fff", isImage: true })).toEqual({
      type: "image",
      intentAction: "open",
    });
    expect(classifyClip({ content: "x", mime: "image/png" }).type).toBe("image");
    expect(classifyClip({ content: "x", isFile: true }).type).toBe("file");
    expect(classifyClip({ content: "x", mime: "application/pdf" }).type).toBe("file");
    expect(classifyClip({ content: "git status", mime: "text/html" }).type).toBe("text");
    expect(classifyClip({ content: "git status", mime: "text/plain" }).type).toBe("code");
    expect(classifyClip({})).toEqual({ type: "text", intentAction: "search" });
  });
});

describe("classification of random input", () => {
  const fragments = [
    "#",
    "fff",
    "rgb(",
    ")",
    "%",
    "/",
    " ",
    "\n",
    "\t",
    "@",
    ".",
    "com",
    "http://",
    "www.",
    "-",
    "_",
    "1",
    "42",
    "0",
    "9",
    "{",
    "}",
    "[",
    "]",
    ":",
    ";",
    "=",
    '"',
    "'",
    "`",
    "$(",
    "<div>",
    "</div>",
    "sk-",
    "AKIA",
    "password",
    "BEGIN",
    "PRIVATE KEY",
    "-----",
    "Street",
    "TARNO-RK1",
    "otpauth://",
    "?secret=",
    "é",
    "ß",
    "漢",
    "🙂",
    "\u0000",
    "\ud800",
    "\u2028",
    "git ",
    "def ",
    "SELECT ",
    "hsl(",
  ];
  const SEEDS = [1, 2, 3, 7, 42, 1337, 20250101, 987654321];

  it.each(SEEDS)("seed %i never throws and always gives one of the eleven types", (seed) => {
    const random = seededRandom(seed);
    const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)] as T;
    for (let n = 0; n < 400; n += 1) {
      const parts: string[] = [];
      const length = Math.floor(random() * 24);
      for (let i = 0; i < length; i += 1) {
        parts.push(
          random() < 0.7 ? pick(fragments) : String.fromCharCode(Math.floor(random() * 0x3000)),
        );
      }
      const input = {
        content: parts.join(""),
        mime:
          random() < 0.1
            ? pick(["text/html", "text/plain", "image/png", "application/x", ""])
            : undefined,
        isFile: random() < 0.05,
        isImage: random() < 0.05,
      };
      const result = classifyClip(input);
      expect(CLIP_TYPES).toContain(result.type);
    }
  });
});

// Whether these stay fast is measured in classify.bench.ts; here only the answer counts, so the
// time limit is a generous guard against a hang, never a speed claim.
const HANG_GUARD_MS = 120_000;

describe("extreme texts", { timeout: HANG_GUARD_MS }, () => {
  const big = (unit: string): string => extremeText(unit);

  it.each([
    ["one line of letters", "a", "text"],
    ["one line of digits", "1", "text"],
    ["one line of base64url", "Ab1-_", "text"],
    ["one line of dotted names", "a.", "text"],
    ["upper-case groups", "AB1-", "text"],
    ["short lines", "ab c\n", "text"],
    ["dotted calls on lines", "a.b.c(x);\n", "code"],
  ])("8 MiB of %s classify without failing", (_name, unit, type) => {
    expect(classify(big(unit)).type).toBe(type);
  });

  it("finds a secret in a long line of a multi-line text", () => {
    expect(classify(big("a.") + "\npassword: abc1234").sensitiveReason).toBe("credential");
  });
});

describe("loop-based shape tests agree with their patterns", () => {
  const JWT = /^[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}$/;
  const PHONE = /^\+?[\d][\d\s().-]{6,}$/;

  it.each([5, 99, 4242])("seed %i", (seed) => {
    const random = seededRandom(seed);
    const alphabet = ["a", "Z", "0", "7", "-", "_", ".", ".", "+", " ", "(", ")", "\t"];
    for (let n = 0; n < 5000; n += 1) {
      let text = "";
      const length = Math.floor(random() * 40);
      for (let i = 0; i < length; i += 1) text += alphabet[Math.floor(random() * alphabet.length)];
      expect(isJwtShaped(text), text).toBe(JWT.test(text));
      expect(isPhoneShaped(text), text).toBe(PHONE.test(text));
    }
  });
});
