import { bench, describe } from "vitest";
import { SETTINGS_INDEX, searchSettings } from "./settingsIndex";

const scope = {
  tabs: [...new Set(SETTINGS_INDEX.map((row) => row.tab))],
  platform: "linux",
} as const;

// Each keystroke searches the whole index again; these are the queries as a user types them.
describe("settings search keystrokes", () => {
  for (const query of ["l", "lau", "launch", "wifi", "battery percent", "zzqx"]) {
    bench(`"${query}"`, () => {
      searchSettings(query, scope);
    });
  }
});
