// The library's schema statements as the native core applies them at every opening, so the
// in-process engine of the tests holds the same tables, indexes and triggers. The JSON copy is
// checked against the core's own list by a native test.
import statements from "./schema.json";

export const SCHEMA_STATEMENTS: readonly { optional: boolean; sql: string }[] = statements;
