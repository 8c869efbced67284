// The outside actions a clip offers in the detail panel and the main window: the intent actions
// of its type, a calendar draft read from plain language, the address a link clip opens, and
// opening an address with the desktop's default handler.
import { casual } from "chrono-node";
import type { ClipCard } from "@tarno/core/card";
import type { ClipType } from "@tarno/core";
import { intentActionsFor, type IntentAction } from "@tarno/core/intents";
import { clipTypeOfKind } from "@tarno/core/transforms";

export { openExternalUrl } from "./openUrl";

export type ClipAction = IntentAction;

/** Where calendar drafts open; a build can point it elsewhere with VITE_TARNO_CALENDAR_HOST. */
const CALENDAR_HOST =
  (import.meta.env["VITE_TARNO_CALENDAR_HOST"] as string | undefined) ?? "calendar.google.com";

const pad = (n: number, width = 2): string => String(n).padStart(width, "0");
const utcDate = (d: Date): string =>
  `${pad(d.getUTCFullYear(), 4)}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;
const utcDateTime = (d: Date): string =>
  `${utcDate(d)}T${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}Z`;

/** A calendar draft for a short text that names a day, or null. Dates are read forward from now. */
export function naturalCalendarDraft(text: string, now: Date = new Date()): ClipAction | null {
  const t = text.trim();
  if (t === "" || t.length > 300) return null;
  const result = casual.parse(t, now, { forwardDate: true })[0];
  if (!result) return null;
  if (!result.start.isCertain("day") && !result.start.isCertain("weekday")) return null;
  const allDay = !result.start.isCertain("hour");
  const start = result.start.date();
  const end = result.end?.date() ?? new Date(start.getTime() + (allDay ? 86_400_000 : 3_600_000));
  const write = allDay ? utcDate : utcDateTime;
  const query = new URLSearchParams({
    action: "TEMPLATE",
    text: "Event from Tarno",
    dates: `${write(start)}/${write(end)}`,
    details: `Drafted from: ${t}`,
  });
  const when = allDay ? start.toLocaleDateString() : start.toLocaleString();
  return {
    label: "Create calendar draft",
    url: `https://${CALENDAR_HOST}/calendar/render?${query.toString()}`,
    kind: "calendar",
    preview: `Event from Tarno\n${when}\n\nSource: ${t}`,
    requiresConfirmation: true,
  };
}

/** The clip's own text for its actions: the trimmed body, else the preview. */
const actionText = (card: ClipCard): string => (card.body ?? "").trim() || card.preview.trim();

/** A clip's intent actions, then a calendar draft where the text names a day. */
export function clipActions(card: ClipCard, now: Date = new Date()): ClipAction[] {
  const text = actionText(card);
  const list = intentActionsFor({
    type: clipTypeOfKind(card.kind) as ClipType,
    content: text,
    ...(card.intentAction !== undefined ? { intentAction: card.intentAction } : {}),
    concealed: card.concealed,
  });
  if (
    text !== "" &&
    !card.concealed &&
    card.kind !== "code" &&
    card.kind !== "template" &&
    !list.some((a) => a.kind === "calendar")
  ) {
    const draft = naturalCalendarDraft(text, now);
    if (draft) list.push(draft);
  }
  return list;
}

/** The http(s) address a link clip opens, normalised; null for other clips. */
export function linkUrlOf(card: ClipCard): string | null {
  if (card.concealed || card.kind !== "link") return null;
  const word = actionText(card).split(/\s+/)[0] ?? "";
  if (word === "") return null;
  const text = /^[a-z][a-z0-9+.-]*:/i.test(word) ? word : `https://${word}`;
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}
