// The view options' Date and Clip type menus edit the query text itself, so what the menus show
// and what the search box says can never disagree.
import type { ClipType } from "@tarno/core/clip";
import { removeQueryPhrase, type SearchPlan } from "@tarno/core/search";

export interface QueryMenuItem {
  readonly label: string;
  readonly phrase: string;
}

export const DATE_ITEMS: readonly QueryMenuItem[] = [
  { label: "Today", phrase: "today" },
  { label: "Yesterday", phrase: "yesterday" },
  { label: "Last 7 days", phrase: "last 7 days" },
  { label: "Last 30 days", phrase: "last 30 days" },
];

export const TYPE_ITEMS: readonly (QueryMenuItem & { type: ClipType })[] = [
  { label: "Images", phrase: "images", type: "image" },
  { label: "Links", phrase: "links", type: "link" },
  { label: "Code", phrase: "code", type: "code" },
  { label: "Emails", phrase: "emails", type: "email" },
  { label: "Addresses", phrase: "addresses", type: "address" },
  { label: "Phone numbers", phrase: "phone numbers", type: "phone" },
  { label: "Files", phrase: "files", type: "file" },
  { label: "Colors", phrase: "colors", type: "color" },
];

function append(query: string, phrase: string): string {
  const trimmed = query.trim();
  return trimmed === "" ? phrase : `${trimmed} ${phrase}`;
}

export function dateItemChecked(plan: SearchPlan, item: QueryMenuItem): boolean {
  return plan.chips.some((chip) => chip.kind === "time" && chip.label === item.label);
}

/** Replaces the query's time phrase by the item's; the checked item just removes it. */
export function applyDateItem(query: string, plan: SearchPlan, item: QueryMenuItem): string {
  const time = plan.chips.find((chip) => chip.kind === "time");
  const without = time ? removeQueryPhrase(query, time.phrase) : query.trim();
  return dateItemChecked(plan, item) ? without : append(without, item.phrase);
}

export function typeItemChecked(plan: SearchPlan, item: QueryMenuItem): boolean {
  return plan.chips.some((chip) => chip.kind === "type" && chip.label === item.label);
}

/** Toggles a type word in the query. */
export function applyTypeItem(query: string, plan: SearchPlan, item: QueryMenuItem): string {
  const chip = plan.chips.find((c) => c.kind === "type" && c.label === item.label);
  return chip ? removeQueryPhrase(query, chip.phrase) : append(query, item.phrase);
}

/** Clip type items for the types the library holds. */
export function typeItemsFor(
  typesHeld: ReadonlySet<string>,
): (QueryMenuItem & { type: ClipType })[] {
  return TYPE_ITEMS.filter((item) => typesHeld.has(item.type));
}
