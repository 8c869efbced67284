// The outside actions a clip offers (open, mail, call, map, track, calendar), each confirmed by the user first.

import { trackingCarrier } from "../classify/classify";
import type { ClipType } from "../clip/types";

export type IntentKind = "open" | "email" | "phone" | "map" | "tracking" | "calendar";

export interface IntentAction {
  readonly label: string;
  readonly url: string;
  readonly kind: IntentKind;
  readonly preview: string;
  readonly requiresConfirmation: boolean;
}

export interface IntentInput {
  readonly type: ClipType;
  /** The clip's plain text. */
  readonly content: string;
  readonly intentAction?: string;
  readonly concealed: boolean;
}

const MAPS_SEARCH = "https://www.google.com/maps/search/";
const CALENDAR_RENDER = "https://calendar.google.com/calendar/render";
const UPS_TRACK = "https://www.ups.com/track";
const FEDEX_TRACK = "https://www.fedex.com/fedextrack/";
const USPS_TRACK = "https://tools.usps.com/go/TrackConfirmAction";

const action = (label: string, url: string, kind: IntentKind, preview: string): IntentAction => ({
  label,
  url,
  kind,
  preview,
  requiresConfirmation: true,
});

/** The text when it has a URL scheme, else the text after "https://". */
export function withScheme(text: string): string {
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`;
}

export function trackingActions(text: string): IntentAction[] {
  const n = text.replace(/\s+/g, "").toUpperCase();
  const q = encodeURIComponent(n);
  const preview = `Tracking number: ${n}\nChoose the carrier that issued it. Tarno will not send it until you confirm.`;
  return [
    action("Track with UPS", `${UPS_TRACK}?tracknum=${q}`, "tracking", preview),
    action("Track with FedEx", `${FEDEX_TRACK}?trknbr=${q}`, "tracking", preview),
    action("Track with USPS", `${USPS_TRACK}?tLabels=${q}`, "tracking", preview),
  ];
}

const DATE_TIME =
  /\b(20\d{2})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::\d{2})?(Z|[+-]\d{2}:\d{2})?)?\b/;

const pad = (n: number, width = 2): string => String(n).padStart(width, "0");

function utcDate(d: Date): string {
  return `${pad(d.getUTCFullYear(), 4)}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;
}

function utcBasic(d: Date): string {
  return `${utcDate(d)}T${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}Z`;
}

interface FoundDate {
  readonly start: Date;
  readonly end: Date;
  readonly allDay: boolean;
}

/** The draft's start and end, or null for a date or time that does not exist. */
function draftTimes(m: RegExpExecArray): FoundDate | null {
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (m[4] === undefined) {
    const start = new Date(Date.UTC(year, month - 1, day));
    if (
      start.getUTCFullYear() !== year ||
      start.getUTCMonth() !== month - 1 ||
      start.getUTCDate() !== day
    ) {
      return null;
    }
    return { start, end: new Date(start.getTime() + 86_400_000), allDay: true };
  }
  const [hour, minute] = [Number(m[4]), Number(m[5])];
  if (hour > 23 || minute > 59) return null;
  const zone = m[6];
  let start: Date;
  if (zone === undefined) {
    start = new Date(year, month - 1, day, hour, minute, 0);
    if (start.getFullYear() !== year || start.getMonth() !== month - 1 || start.getDate() !== day)
      return null;
  } else {
    const probe = new Date(Date.UTC(year, month - 1, day));
    if (probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) return null;
    let offsetMinutes = 0;
    if (zone !== "Z") {
      const sign = zone.startsWith("-") ? -1 : 1;
      offsetMinutes = sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6)));
    }
    start = new Date(Date.UTC(year, month - 1, day, hour, minute, 0) - offsetMinutes * 60_000);
  }
  return { start, end: new Date(start.getTime() + 3_600_000), allDay: false };
}

/** A calendar draft for the first ISO date (and time) in a short text. */
export function calendarDraftAction(text: string): IntentAction | null {
  const t = text.trim();
  if (t === "" || t.length > 300) return null;
  const m = DATE_TIME.exec(t);
  if (!m) return null;
  const times = draftTimes(m);
  if (!times) return null;
  const dates = times.allDay
    ? `${utcDate(times.start)}/${utcDate(times.end)}`
    : `${utcBasic(times.start)}/${utcBasic(times.end)}`;
  const rest = (t.slice(0, m.index) + t.slice(m.index + m[0].length))
    .replace(/\s+/g, " ")
    .replace(/^[\s\-–—:;,]+|[\s\-–—:;,]+$/g, "")
    .slice(0, 80);
  const title = rest === "" ? "Event from Tarno" : rest;
  const query = new URLSearchParams({
    action: "TEMPLATE",
    text: title,
    dates,
    details: `Drafted from: ${t}`,
  });
  const when = times.allDay ? m[0].slice(0, 10) : times.start.toISOString();
  return action(
    "Create calendar draft",
    `${CALENDAR_RENDER}?${query.toString()}`,
    "calendar",
    `${title}\n${when}`,
  );
}

/** The actions a clip's views offer, in order; none for an empty or concealed clip. */
export function intentActionsFor(input: IntentInput): IntentAction[] {
  const t = input.content.trim();
  if (t === "" || input.concealed) return [];
  const out: IntentAction[] = [];
  switch (input.intentAction) {
    case "open":
      if (input.type === "link") out.push(action("Open link", withScheme(t), "open", t));
      break;
    case "compose":
      out.push(
        action(
          "Compose email",
          `mailto:${t}`,
          "email",
          `To: ${t}\nNo message will be sent automatically.`,
        ),
      );
      break;
    case "call":
      out.push(action("Call", `tel:${t.replace(/[^\d+]/g, "")}`, "phone", `Number: ${t}`));
      break;
    case "navigate":
      out.push(
        action(
          "Open in Maps",
          `${MAPS_SEARCH}?api=1&query=${encodeURIComponent(t)}`,
          "map",
          `Destination: ${t}`,
        ),
      );
      break;
    default:
      break;
  }
  if (input.type === "tracking" || trackingCarrier(t) !== undefined)
    out.push(...trackingActions(t));
  if (input.type !== "code") {
    const draft = calendarDraftAction(t);
    if (draft) out.push(draft);
  }
  return out;
}
