// A small popup menu for chips, cards and the bulk bar: arrow keys move, Enter chooses, Escape
// or a click elsewhere closes it and focus goes back where it was.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../../components/Icon";

export type MenuEntry =
  | {
      kind?: "item";
      label: string;
      onSelect?: () => void;
      checked?: boolean;
      disabled?: boolean;
      danger?: boolean;
      /** Choosing it opens a menu of its own in this one's place. */
      submenu?: boolean;
    }
  | { kind: "separator" };

export interface MenuProps {
  label: string;
  entries: readonly MenuEntry[];
  at: { x: number; y: number };
  onClose: () => void;
}

const ITEM = '[role^="menuitem"]:not([aria-disabled="true"])';
const EDGE = 8;

/**
 * Where a menu of this size opened at `at` stays inside the window: it opens upwards (or
 * leftwards) when it would pass the bottom (or right) edge, and is pushed back inside when it
 * fits neither way. One taller than the window gets the window's height and scrolls.
 */
export function placeMenu(
  at: { x: number; y: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number; maxHeight?: number } {
  const fit = (start: number, length: number, room: number) => {
    if (start + length <= room - EDGE) return start;
    if (start - length >= EDGE) return start - length;
    return Math.max(EDGE, room - EDGE - length);
  };
  const usable = view.height - 2 * EDGE;
  if (size.height > usable) {
    return { left: fit(at.x, size.width, view.width), top: EDGE, maxHeight: usable };
  }
  return { left: fit(at.x, size.width, view.width), top: fit(at.y, size.height, view.height) };
}

export function Menu({ label, entries, at, onClose }: MenuProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<ReturnType<typeof placeMenu> | null>(null);
  const { x, y } = at;
  // Measured before it is painted, so it never shows cut off for a frame.
  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const width = element.getBoundingClientRect().width;
    // The whole list with its border, also when an earlier placement made it scroll.
    const height = element.scrollHeight + element.offsetHeight - element.clientHeight;
    const size = { width, height };
    setPlace(placeMenu({ x, y }, size, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, entries]);
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = panel.current?.querySelector<HTMLElement>(ITEM);
    (first ?? panel.current)?.focus();
    const outside = (event: PointerEvent) => {
      if (!panel.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", outside, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      previous?.focus();
    };
    // Opened once; later renders keep the focus where the user moved it.
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const items = [...(panel.current?.querySelectorAll<HTMLElement>(ITEM) ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  };

  return createPortal(
    <div
      ref={panel}
      role="menu"
      aria-label={label}
      tabIndex={-1}
      className="collection-menu"
      style={
        place
          ? {
              left: place.left,
              top: place.top,
              ...(place.maxHeight ? { maxHeight: place.maxHeight, overflowY: "auto" } : {}),
            }
          : { left: x, top: y }
      }
      onKeyDown={onKeyDown}
    >
      {entries.map((entry, i) =>
        entry.kind === "separator" ? (
          <div key={`sep-${i}`} role="separator" className="collection-menu-separator" />
        ) : (
          <div
            key={entry.label}
            role={entry.checked === undefined ? "menuitem" : "menuitemcheckbox"}
            aria-checked={entry.checked}
            aria-disabled={entry.disabled === true ? true : undefined}
            aria-haspopup={entry.submenu === true ? "menu" : undefined}
            tabIndex={-1}
            data-danger={entry.danger === true ? "" : undefined}
            className="collection-menu-item"
            onClick={() => {
              if (entry.disabled) return;
              onClose();
              entry.onSelect?.();
            }}
            onKeyDown={(event) => {
              if (entry.disabled || (event.key !== "Enter" && event.key !== " ")) return;
              event.preventDefault();
              onClose();
              entry.onSelect?.();
            }}
          >
            <span className="collection-menu-tick" aria-hidden="true">
              {entry.checked && <Icon name="check" size={13} />}
            </span>
            {entry.label}
            {entry.submenu && (
              <span className="collection-menu-more" aria-hidden="true">
                <Icon name="chevron-right" size={13} />
              </span>
            )}
          </div>
        ),
      )}
    </div>,
    document.body,
  );
}
