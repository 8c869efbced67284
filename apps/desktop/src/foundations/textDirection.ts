// Writing direction of a locale, for the document's `dir`.
const RIGHT_TO_LEFT = new Set(["ar", "dv", "fa", "he", "ku", "ps", "ur", "yi"]);

export function textDirectionOf(locale: string): "rtl" | "ltr" {
  const primary = locale.split(/[-_]/, 1)[0]!.trim().toLowerCase();
  return RIGHT_TO_LEFT.has(primary) ? "rtl" : "ltr";
}
