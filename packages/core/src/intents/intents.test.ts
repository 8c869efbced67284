import { describe, expect, it } from "vitest";
import {
  calendarDraftAction,
  intentActionsFor,
  trackingActions,
  withScheme,
  type IntentInput,
} from "./intents";

const clip = (fields: Partial<IntentInput>): IntentInput => ({
  type: "text",
  content: "",
  intentAction: "search",
  concealed: false,
  ...fields,
});

describe("intentActionsFor", () => {
  it("offers nothing for a concealed or empty clip", () => {
    expect(
      intentActionsFor(
        clip({ type: "link", content: "https://a.com", intentAction: "open", concealed: true }),
      ),
    ).toEqual([]);
    expect(intentActionsFor(clip({ content: "  " }))).toEqual([]);
  });

  it("opens links, adding https:// only when there is no scheme", () => {
    const [open] = intentActionsFor(
      clip({ type: "link", content: " www.example.com ", intentAction: "open" }),
    );
    expect(open).toEqual({
      label: "Open link",
      url: "https://www.example.com",
      kind: "open",
      preview: "www.example.com",
      requiresConfirmation: true,
    });
    expect(withScheme("ftp://host/x")).toBe("ftp://host/x");
    expect(withScheme("Git+SSH://host")).toBe("Git+SSH://host");
    expect(intentActionsFor(clip({ type: "text", content: "x", intentAction: "open" }))).toEqual(
      [],
    );
  });

  it("composes mail and calls numbers with only digits and plus signs", () => {
    expect(
      intentActionsFor(clip({ type: "email", content: "me@x.org", intentAction: "compose" })),
    ).toEqual([
      {
        label: "Compose email",
        url: "mailto:me@x.org",
        kind: "email",
        preview: "To: me@x.org\nNo message will be sent automatically.",
        requiresConfirmation: true,
      },
    ]);
    const [call] = intentActionsFor(
      clip({ type: "phone", content: "+1 (555) 123-4567", intentAction: "call" }),
    );
    expect(call?.url).toBe("tel:+15551234567");
    expect(call?.preview).toBe("Number: +1 (555) 123-4567");
  });

  it("searches maps with the address encoded", () => {
    const [map] = intentActionsFor(
      clip({ type: "address", content: "12 Main Street, Springfield", intentAction: "navigate" }),
    );
    expect(map?.url).toBe(
      "https://www.google.com/maps/search/?api=1&query=12%20Main%20Street%2C%20Springfield",
    );
    expect(map?.kind).toBe("map");
    expect(map?.preview).toBe("Destination: 12 Main Street, Springfield");
  });

  it("offers all three carriers for a tracking number, also on a text clip of that shape", () => {
    const labels = (input: IntentInput) => intentActionsFor(input).map((a) => a.label);
    const carriers = ["Track with UPS", "Track with FedEx", "Track with USPS"];
    expect(labels(clip({ type: "tracking", content: "123456789012" }))).toEqual(carriers);
    expect(labels(clip({ type: "text", content: "1z999aa10123456784" }))).toEqual(carriers);
  });

  it("drafts a calendar event from any clip but code", () => {
    const content = "Launch 2025-06-01";
    expect(intentActionsFor(clip({ content })).map((a) => a.kind)).toEqual(["calendar"]);
    expect(intentActionsFor(clip({ type: "code", content }))).toEqual([]);
  });
});

describe("trackingActions", () => {
  it("writes the number without spaces in upper case into each carrier's page", () => {
    const actions = trackingActions("1z 999 aa1");
    expect(actions.map((a) => a.url)).toEqual([
      "https://www.ups.com/track?tracknum=1Z999AA1",
      "https://www.fedex.com/fedextrack/?trknbr=1Z999AA1",
      "https://tools.usps.com/go/TrackConfirmAction?tLabels=1Z999AA1",
    ]);
    expect(actions[0]?.preview).toBe(
      "Tracking number: 1Z999AA1\nChoose the carrier that issued it. Tarno will not send it until you confirm.",
    );
  });
});

describe("calendarDraftAction", () => {
  const query = (url: string) => new URL(url).searchParams;

  it("drafts an all-day event from a date without time", () => {
    const action = calendarDraftAction("Launch 2025-06-01");
    expect(action?.label).toBe("Create calendar draft");
    expect(action?.url.startsWith("https://calendar.google.com/calendar/render?")).toBe(true);
    const q = query(action?.url ?? "");
    expect(q.get("action")).toBe("TEMPLATE");
    expect(q.get("text")).toBe("Launch");
    expect(q.get("dates")).toBe("20250601/20250602");
    expect(q.get("details")).toBe("Drafted from: Launch 2025-06-01");
    expect(action?.preview).toBe("Launch\n2025-06-01");
  });

  it("drafts one hour from a time in its zone", () => {
    const action = calendarDraftAction("— Standup 2025-03-04T09:30+02:00 in room 4:");
    const q = query(action?.url ?? "");
    expect(q.get("dates")).toBe("20250304T073000Z/20250304T083000Z");
    expect(q.get("text")).toBe("Standup in room 4");
    expect(action?.preview).toBe("Standup in room 4\n2025-03-04T07:30:00.000Z");
  });

  it("reads a time without zone as local time and ignores seconds", () => {
    const action = calendarDraftAction("Call 2025-03-04 09:30:59");
    const start = new Date(2025, 2, 4, 9, 30, 0);
    const basic = (d: Date) =>
      d
        .toISOString()
        .replace(/[-:]/g, "")
        .replace(/\.\d{3}/, "");
    expect(query(action?.url ?? "").get("dates")).toBe(
      `${basic(start)}/${basic(new Date(start.getTime() + 3_600_000))}`,
    );
  });

  it.each([
    ["2025-06-01", "Event from Tarno"],
    ["— 2025-06-01 —", "Event from Tarno"],
    ["x".repeat(100) + " 2025-06-01", "x".repeat(80)],
  ])("titles %j as %j", (text, title) => {
    expect(query(calendarDraftAction(text)?.url ?? "").get("text")).toBe(title);
  });

  it.each([
    ["no date at all", "tomorrow at nine"],
    ["an impossible date", "Party 2025-02-30"],
    ["an impossible time", "Party 2025-02-03 25:00Z"],
    ["a text over 300 characters", "2025-06-01 " + "x".repeat(290)],
    ["a year outside 20xx", "1999-01-01"],
  ])("offers nothing for %s", (_name, text) => {
    expect(calendarDraftAction(text)).toBeNull();
  });
});
