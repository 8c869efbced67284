// The settings search above the tab list: up to seven matching settings for what is typed;
// choosing one opens its tab and, on the next frame, scrolls its row into view with a brief mark
// and gives its control the focus.
import { useId, useMemo, useState, type KeyboardEvent } from "react";
import { searchSettings, type SettingsIndexRow, type SettingsPlatform } from "@tarno/core";
import "./settings.css";

export const FOUND_CLASS = "settings-row-found";
const CONTROLS = "button:not([disabled]), select:not([disabled]), input:not([disabled])";

export interface SettingsSearchProps {
  /** The tabs the view lists: only their rows are offered. */
  tabs: readonly string[];
  platform: SettingsPlatform;
  /** Opens a tab; the row is looked for once it has drawn. */
  onTab(tab: string): void;
}

function clearFound(): void {
  for (const row of document.querySelectorAll(`.${FOUND_CLASS}`)) row.classList.remove(FOUND_CLASS);
}

/** The row of a label in the tab on screen, scrolled to the middle and marked; absent rows are left be. */
function revealRow(label: string): void {
  const row = [...document.querySelectorAll("[data-setting-label]")].find(
    (element) => element.getAttribute("data-setting-label") === label,
  );
  if (!row) return;
  row.scrollIntoView({ block: "center" });
  row.classList.add(FOUND_CLASS);
  // The row's own control takes the focus, so Space or Enter changes what was looked for.
  const control = row.matches(CONTROLS) ? row : row.querySelector(CONTROLS);
  if (control instanceof HTMLElement) control.focus({ preventScroll: true });
}

export function SettingsSearch({ tabs, platform, onTab }: SettingsSearchProps) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const listId = useId();
  const trimmed = query.trim();
  const matches = useMemo(
    () => searchSettings(trimmed, { tabs, platform }),
    [trimmed, tabs, platform],
  );

  const change = (text: string) => {
    clearFound();
    setQuery(text);
    setActive(0);
  };

  const choose = (row: SettingsIndexRow) => {
    onTab(row.tab);
    change("");
    requestAnimationFrame(() => revealRow(row.label));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      if (matches.length === 0) return;
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((current) => Math.min(Math.max(current + step, 0), matches.length - 1));
    } else if (event.key === "Enter") {
      const match = matches[active];
      if (match) {
        event.preventDefault();
        choose(match.row);
      }
    } else if (event.key === "Escape" && query !== "") {
      // Only a field with text takes Escape; an empty one lets it close the settings.
      event.preventDefault();
      change("");
    }
  };

  const optionId = (index: number) => `${listId}-${index}`;
  return (
    <div className="settings-search">
      <div className="settings-search-field">
        <input
          className="tarno-field"
          type="text"
          role="combobox"
          placeholder="Search settings…"
          aria-label="Search settings"
          aria-expanded={matches.length > 0}
          aria-controls={listId}
          aria-activedescendant={matches.length > 0 ? optionId(active) : undefined}
          value={query}
          onChange={(event) => change(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {query !== "" && (
          <button
            type="button"
            className="settings-search-clear"
            aria-label="Clear settings search"
            onClick={() => change("")}
          >
            ×
          </button>
        )}
      </div>
      {trimmed !== "" &&
        (matches.length > 0 ? (
          <ul
            id={listId}
            className="settings-search-results"
            role="listbox"
            aria-label="Matching settings"
          >
            {matches.map(({ row }, index) => (
              <li
                key={`${row.tab}\u0000${row.label}`}
                id={optionId(index)}
                role="option"
                aria-selected={index === active}
                className="settings-search-result"
                onMouseEnter={() => setActive(index)}
                // Chosen on press, before the field's blur can move anything under the pointer.
                onMouseDown={(event) => {
                  event.preventDefault();
                  choose(row);
                }}
              >
                <span className="settings-search-label">{row.label}</span>
                <span className="settings-search-tab">{row.tab}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="settings-search-empty" role="status">
            No setting matches “{trimmed}”
          </p>
        ))}
    </div>
  );
}
