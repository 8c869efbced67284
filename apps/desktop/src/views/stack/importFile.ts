// Reading a file the user imports into the paste stack: plain lines, or a comma- or TAB-separated
// table whose column the user then picks.

export interface ImportTable {
  readonly columns: readonly string[];
  readonly rows: readonly (readonly string[])[];
}

export const UNCLOSED_QUOTE = "The CSV contains an unclosed quoted field.";

const LINE_FILE = /\.(txt|text|md)$/i;

function splitDelimited(text: string, delimiter: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i]!;
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i += 1;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === delimiter) {
      row.push(field);
      field = "";
    } else if (c === "\r" || c === "\n") {
      if (c === "\r" && text[i + 1] === "\n") i += 1;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else {
      field += c;
    }
  }
  if (quoted) throw new Error(UNCLOSED_QUOTE);
  row.push(field);
  rows.push(row);
  return rows;
}

/** The file as a table: one column "Line" for plain text, else "Column 1", "Column 2", …. */
export function parseImport(raw: string, fileName = ""): ImportTable {
  const text = (raw.startsWith("\uFEFF") ? raw.slice(1) : raw).trim();
  if (text === "") return { columns: ["Line"], rows: [] };
  if (LINE_FILE.test(fileName) || (!text.includes(",") && !text.includes("\t"))) {
    const lines = text
      .split(/\r?\n/)
      .map((line) => line.trim())
      .filter((line) => line !== "");
    return { columns: ["Line"], rows: lines.map((line) => [line]) };
  }
  const delimiter = text.includes("\t") && !text.includes(",") ? "\t" : ",";
  const rows = splitDelimited(text, delimiter)
    .map((row) => row.map((field) => field.trim()))
    .filter((row) => row.some((field) => field !== ""));
  const width = rows.reduce((most, row) => Math.max(most, row.length), 0);
  const columns = Array.from({ length: width }, (_, i) => `Column ${i + 1}`);
  return { columns, rows };
}

/** The trimmed non-empty cells of one column. */
export function columnValues(table: ImportTable, column: number): string[] {
  return table.rows.map((row) => (row[column] ?? "").trim()).filter((value) => value !== "");
}
