// The command palette: a modal list over the main window that filters commands as the user
// types and, from two characters on, adds what the library search finds.
import { Fragment, useEffect, useId, useMemo, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import { filterCommands } from "@tarno/core/palette";
import { KeyCap, ShortcutChord } from "../../components/controls";
import { Icon } from "../../components/Icon";
import type { PaletteCommand } from "./commands";
import "./palette.css";

export interface CommandPaletteProps {
  commands: readonly PaletteCommand[];
  /** Library results for a query of 2 characters or more. */
  onSearch?: (query: string) => Promise<readonly PaletteCommand[]>;
  onClose: () => void;
}

export const LIBRARY_SEARCH_DELAY_MS = 140;
const LIBRARY_SEARCH_MIN_CHARS = 2;

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

type Row =
  { kind: "heading"; text: string } | { kind: "option"; command: PaletteCommand; index: number };

export function CommandPalette({ commands, onSearch, onClose }: CommandPaletteProps) {
  const [text, setText] = useState("");
  const [active, setActive] = useState(0);
  const [library, setLibrary] = useState<readonly PaletteCommand[]>([]);
  const [searching, setSearching] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listId = useId();
  const query = text.trim();

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    input.current?.focus();
    return () => previous?.focus();
  }, []);

  // Each query gets its own token: a late answer for an older query is dropped.
  const searchToken = useRef(0);
  useEffect(() => {
    const token = ++searchToken.current;
    if (!onSearch || [...query].length < LIBRARY_SEARCH_MIN_CHARS) {
      setLibrary([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      onSearch(query).then(
        (results) => {
          if (token !== searchToken.current) return;
          setLibrary(results);
          setSearching(false);
        },
        () => {
          if (token !== searchToken.current) return;
          setLibrary([]);
          setSearching(false);
        },
      );
    }, LIBRARY_SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, onSearch]);

  const filtered = useMemo(() => filterCommands(commands, query), [commands, query]);
  const options = useMemo(() => {
    const listed = new Set(filtered.map((command) => command.id));
    return [...filtered, ...library.filter((command) => !listed.has(command.id))];
  }, [filtered, library]);

  const rows = useMemo(() => {
    const out: Row[] = [];
    let heading: string | undefined;
    options.forEach((command, index) => {
      if (index < filtered.length) {
        if (query === "" && command.group && command.group !== heading) {
          heading = command.group;
          out.push({ kind: "heading", text: heading });
        }
      } else if (index === filtered.length) {
        out.push({ kind: "heading", text: "Found in your library" });
      }
      out.push({ kind: "option", command, index });
    });
    return out;
  }, [options, filtered.length, query]);

  const current = Math.min(active, Math.max(options.length - 1, 0));
  const optionId = (index: number) => `${listId}-option-${index}`;

  useEffect(() => {
    document.getElementById(`${listId}-option-${current}`)?.scrollIntoView?.({ block: "nearest" });
  }, [current, listId]);

  const run = (command: PaletteCommand | undefined) => {
    if (!command) return;
    onClose();
    command.run();
  };

  const onInputKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const last = options.length - 1;
    switch (event.key) {
      case "Escape":
        onClose();
        break;
      case "ArrowDown":
        setActive(Math.max(0, Math.min(current + 1, last)));
        break;
      case "ArrowUp":
        setActive(Math.max(current - 1, 0));
        break;
      case "Home":
        setActive(0);
        break;
      case "End":
        setActive(Math.max(last, 0));
        break;
      case "Enter":
        run(options[current]);
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const onDialogKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== "Tab") return;
    // Options are reached with the arrows, not Tab.
    const all = [...dialog.current!.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (element) => element.tabIndex >= 0,
    );
    const first = all[0];
    const last = all.at(-1);
    if (!first || !last) return;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="palette-backdrop"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        event.preventDefault();
        onClose();
      }}
    >
      <div
        ref={dialog}
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        onKeyDown={onDialogKeyDown}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div className="palette-header">
          <Icon name="search" size={16} className="palette-search-icon" />
          <input
            ref={input}
            className="palette-input"
            value={text}
            placeholder="Type a command…"
            aria-label="Filter commands"
            role="combobox"
            aria-expanded="true"
            aria-autocomplete="list"
            aria-controls={listId}
            aria-activedescendant={options.length > 0 ? optionId(current) : undefined}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            onChange={(event) => {
              setText(event.target.value);
              setActive(0);
            }}
            onKeyDown={onInputKeyDown}
          />
          <button
            type="button"
            className="palette-close"
            aria-label="Close command palette"
            onClick={onClose}
          >
            <Icon name="x" size={14} />
          </button>
        </div>
        <div
          ref={list}
          id={listId}
          className="palette-list"
          role="listbox"
          aria-label="Commands"
          tabIndex={-1}
        >
          {rows.map((row) =>
            row.kind === "heading" ? (
              <div key={`heading-${row.text}`} className="palette-heading" role="presentation">
                {row.text}
              </div>
            ) : (
              <Fragment key={`${row.index < filtered.length ? "c" : "l"}-${row.command.id}`}>
                <button
                  type="button"
                  id={optionId(row.index)}
                  className="palette-option"
                  role="option"
                  tabIndex={-1}
                  aria-selected={row.index === current}
                  data-active={row.index === current ? "" : undefined}
                  onMouseMove={() => row.index !== current && setActive(row.index)}
                  onClick={() => run(row.command)}
                >
                  <span className="palette-option-icon">{row.command.icon}</span>
                  <span className="palette-option-text">
                    <span className="palette-option-label">{row.command.label}</span>
                    {row.command.detail && (
                      <span className="palette-option-detail">{row.command.detail}</span>
                    )}
                  </span>
                  {row.command.hint && (
                    <span className="palette-option-hint">{row.command.hint}</span>
                  )}
                  {row.command.keys && <ShortcutChord accelerator={row.command.keys} />}
                </button>
              </Fragment>
            ),
          )}
          {searching ? (
            <div
              className="palette-status"
              role="status"
              data-empty={options.length === 0 ? "" : undefined}
            >
              <span className="spinner palette-spinner" aria-hidden="true" />
              Searching your library…
            </div>
          ) : (
            options.length === 0 && <div className="palette-empty">No matching commands</div>
          )}
        </div>
        <div className="palette-footer">
          <KeyCap>↑</KeyCap> <KeyCap>↓</KeyCap> navigate · <KeyCap>Enter</KeyCap> run ·{" "}
          <KeyCap>Esc</KeyCap> close
        </div>
      </div>
    </div>
  );
}

export default CommandPalette;
