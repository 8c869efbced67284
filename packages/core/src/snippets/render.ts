// Turning a snippet into the text that is pasted, with the caret's place counted from the end.
import { newClipId } from "../clip/ids";
import { fieldOf, placeholderTokens, type PlaceholderToken } from "./grammar";

export interface RenderOptions {
  now?: Date;
  uuid?: () => string;
  locale?: string;
  clipboard?: string;
  variables?: Readonly<Record<string, string>>;
  fields?: Readonly<Record<string, string>>;
}

export interface RenderResult {
  text: string;
  /** UTF-16 code units from the caret to the end of the text; null when no cursor is set. */
  cursorOffset: number | null;
}

const MARKER = "\u0000";
const withoutMarkers = (value: string) => value.replaceAll(MARKER, "");

type DateStyle = "date" | "time" | "datetime";

function formatDate(now: Date, style: DateStyle, locale: string | undefined): string {
  const format = (tag: string | undefined) =>
    style === "date"
      ? now.toLocaleDateString(tag)
      : style === "time"
        ? now.toLocaleTimeString(tag)
        : now.toLocaleString(tag);
  try {
    return format(locale === "" ? undefined : locale);
  } catch (error) {
    // A tag the runtime cannot read renders in the default locale instead of failing the paste.
    if (error instanceof RangeError) return format(undefined);
    throw error;
  }
}

function valueFor(token: PlaceholderToken, options: RenderOptions, now: Date): string {
  const fields = options.fields ?? {};
  switch (token.builtIn) {
    case null: {
      const field = fieldOf(token);
      const value = field ? fields[field.label] : undefined;
      return value === undefined ? token.raw : withoutMarkers(value);
    }
    case "date":
    case "time":
    case "datetime": {
      const tag = token.argument?.trim();
      return formatDate(now, token.builtIn, tag ? tag : options.locale);
    }
    case "clipboard":
      return withoutMarkers(options.clipboard ?? "");
    case "uuid":
      return (options.uuid ?? newClipId)();
    case "cursor":
      return MARKER;
    case "variable": {
      const value = options.variables?.[token.argument?.trim() ?? ""];
      return token.argument === null || value === undefined ? token.raw : withoutMarkers(value);
    }
    case "input": {
      const field = fieldOf(token);
      if (!field) return token.raw;
      const value = fields[field.label] ?? field.default;
      return value === undefined ? token.raw : withoutMarkers(value);
    }
  }
}

export function renderSnippet(text: string, options: RenderOptions = {}): RenderResult {
  const now = options.now ?? new Date();
  let out = "";
  let from = 0;
  for (const token of placeholderTokens(text)) {
    // Text outside tokens is the user's own: a NUL there is not a cursor.
    out += withoutMarkers(text.slice(from, token.start)) + valueFor(token, options, now);
    from = token.end;
  }
  out += withoutMarkers(text.slice(from));
  const caret = out.indexOf(MARKER);
  if (caret < 0) return { text: out, cursorOffset: null };
  const final = withoutMarkers(out);
  return { text: final, cursorOffset: final.length - caret };
}
