// What the page benchmarks over the real core share: min/median/max figures, one command through
// the bridge harness, and a library of plain text clips seeded straight into its database.
import type { HarnessTransport } from "../../../apps/desktop/src/test/harnessTransport";

export interface Stats {
  min: number;
  median: number;
  max: number;
}

export function stats(values: number[]): Stats {
  const sorted = [...values].sort((a, b) => a - b);
  return {
    min: sorted[0]!,
    median: sorted[Math.floor(sorted.length / 2)]!,
    max: sorted[sorted.length - 1]!,
  };
}

export const fmt = (s: Stats) =>
  `${s.min.toFixed(1)} / ${s.median.toFixed(1)} / ${s.max.toFixed(1)} ms`;

export async function call(
  harness: HarnessTransport,
  command: string,
  args: unknown,
): Promise<unknown> {
  const answer = await harness.call(command, { kind: "json", text: JSON.stringify(args) }, {});
  if (answer.kind === "error") throw new Error(answer.message);
  return answer.kind === "json" ? answer.value : null;
}

export async function seed(harness: HarnessTransport, count: number): Promise<void> {
  const chunk = 20_000;
  for (let from = 1; from <= count; from += chunk) {
    const to = Math.min(count, from + chunk - 1);
    const rows =
      `WITH RECURSIVE n(i) AS (SELECT ${from} UNION ALL SELECT i + 1 FROM n WHERE i < ${to}) ` +
      `SELECT printf('seed-%07d', i) AS id, printf('Clip %d', i) AS title, ` +
      `printf('Clip %d: note about item %d and %s', i, i % 997, hex(randomblob(60))) AS body, ` +
      `strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-17', printf('-%d minutes', i)) AS at FROM n`;
    await call(harness, "database_execute_batch", {
      statements: [
        {
          sql:
            `INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, fields_clock) ` +
            `SELECT id, 'text', body, substr(body, 1, 120), title, '{}', at, at, hex(randomblob(32)), '{}' FROM (${rows})`,
          params: [],
        },
        {
          sql: `INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, substr(body, 1, 120), 'text', body FROM (${rows})`,
          params: [],
        },
      ],
    });
  }
}
