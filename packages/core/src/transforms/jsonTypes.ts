// A JSON sample as a TypeScript declaration: nested objects inline, arrays as unions of the
// distinct element types, no optional fields.

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

function typeOf(value: unknown, indent: string): string {
  if (value === null) return "null";
  if (Array.isArray(value)) {
    if (value.length === 0) return "unknown[]";
    const distinct: string[] = [];
    for (const element of value) {
      const type = typeOf(element, indent);
      if (!distinct.includes(type)) distinct.push(type);
    }
    return distinct.length === 1 ? `${distinct[0]}[]` : `(${distinct.join(" | ")})[]`;
  }
  switch (typeof value) {
    case "number":
      return "number";
    case "boolean":
      return "boolean";
    case "string":
      return "string";
    case "object": {
      const entries = Object.entries(value as Record<string, unknown>);
      if (entries.length === 0) return "Record<string, unknown>";
      const deeper = `${indent}  `;
      const lines = entries.map(([key, inner]) => {
        const name = IDENTIFIER.test(key) ? key : JSON.stringify(key);
        return `${deeper}${name}: ${typeOf(inner, deeper)};`;
      });
      return `{\n${lines.join("\n")}\n${indent}}`;
    }
    default:
      return "unknown";
  }
}

/** The declaration of a JSON object or array text, or null when the text is not one. */
export function jsonToTypeDeclaration(text: string): string | null {
  const t = text.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return null;
  let value: unknown;
  try {
    value = JSON.parse(t);
  } catch {
    return null;
  }
  const type = typeOf(value, "");
  return type.startsWith("{") ? `export interface Root ${type}` : `export type Root = ${type};`;
}
