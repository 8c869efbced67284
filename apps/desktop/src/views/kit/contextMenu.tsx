// The one context menu of the clip views, chips and bars: opened at the pointer, under a button
// the keyboard pressed, or above a point; kept inside the window; arrow keys, Home and End move,
// ArrowRight opens a submenu, Escape, a press elsewhere, a scroll or a resize close it, and the
// focus goes back where it was.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { Icon, type IconName } from "../../components/Icon";
import { menuPoint } from "./menuPoint";
import "./contextMenu.css";

export type MenuEntry =
  | { kind: "separator" }
  | {
      kind?: "item";
      label: string;
      icon?: IconName;
      danger?: boolean;
      /** A check mark in place of the icon when true; a check box item either way. */
      checked?: boolean;
      disabled?: boolean;
      onSelect?: () => void;
    }
  | { kind: "submenu"; label: string; items: readonly MenuEntry[]; disabled?: boolean };

export interface MenuPoint {
  x: number;
  y: number;
}

export interface OpenOptions {
  /** The menu's accessible name. */
  label?: string;
}

export interface ContextMenu {
  /**
   * Opens at the pointer, or under the element for a click the keyboard made; prevents the
   * browser's menu. An empty list opens nothing.
   */
  open(
    event: Pick<
      MouseEvent,
      "type" | "preventDefault" | "detail" | "clientX" | "clientY" | "currentTarget"
    >,
    entries: readonly MenuEntry[],
    options?: OpenOptions,
  ): void;
  /** Opens at a point; with `above`, the menu's bottom edge sits at the point. */
  openAt(
    point: MenuPoint,
    entries: readonly MenuEntry[],
    options?: OpenOptions & { above?: boolean },
  ): void;
  close(): void;
  /** Render this where the menu belongs; it portals itself to the page's body. */
  menu: ReactNode;
  isOpen: boolean;
}

/** How far a menu stays from the window's edges. */
export const MENU_MARGIN = 8;
/** The narrowest a menu is drawn; a submenu opens leftwards when one this wide would not fit. */
export const MENU_MIN_WIDTH = 210;

interface Size {
  width: number;
  height: number;
}

function fit(start: number, length: number, room: number, before: number): number {
  if (start + length <= room - MENU_MARGIN && start >= MENU_MARGIN) return start;
  // Flipped, it still keeps the margin: a point inside the margin does not pull it there.
  if (before - length >= MENU_MARGIN) return Math.min(before - length, room - MENU_MARGIN - length);
  return Math.max(MENU_MARGIN, Math.min(start, room - MENU_MARGIN - length));
}

/**
 * Where a menu of this size opened at `at` stays inside the window: it opens upwards (or
 * leftwards) when it would pass the bottom (or right) edge, and is pushed back inside when it
 * fits neither way. With `above`, it prefers to end at the point and opens downwards when it
 * does not fit there. One taller than the window gets the window's height and scrolls.
 */
export function placeMenu(
  at: MenuPoint,
  size: Size,
  view: Size,
  above = false,
): { left: number; top: number; maxHeight?: number } {
  const left = fit(at.x, size.width, view.width, at.x);
  const usable = view.height - 2 * MENU_MARGIN;
  if (size.height > usable) return { left, top: MENU_MARGIN, maxHeight: usable };
  if (above) {
    const up = at.y - size.height;
    if (up >= MENU_MARGIN) return { left, top: up };
    return { left, top: fit(at.y, size.height, view.height, at.y) };
  }
  return { left, top: fit(at.y, size.height, view.height, at.y) };
}

/** Where a submenu beside a row goes: right of it, or left when a narrow menu would not fit. */
export function placeSubmenu(
  row: { left: number; right: number; top: number },
  size: Size,
  view: Size,
): { left: number; top: number; maxHeight?: number } {
  const rightwards = row.right + Math.max(size.width, MENU_MIN_WIDTH) <= view.width - MENU_MARGIN;
  const left = rightwards ? row.right : Math.max(MENU_MARGIN, row.left - size.width);
  const usable = view.height - 2 * MENU_MARGIN;
  if (size.height > usable) return { left, top: MENU_MARGIN, maxHeight: usable };
  return {
    left,
    top: Math.max(MENU_MARGIN, Math.min(row.top, view.height - MENU_MARGIN - size.height)),
  };
}

interface OpenMenu {
  entries: readonly MenuEntry[];
  at: MenuPoint;
  above: boolean;
  label: string;
  /** Counts openings, so a menu opened again over an open one measures and focuses afresh. */
  serial: number;
}

const ITEM = ':scope > [role^="menuitem"]:not([aria-disabled="true"])';

function enabledItems(panel: HTMLElement | null): HTMLElement[] {
  return panel ? [...panel.querySelectorAll<HTMLElement>(ITEM)] : [];
}

/**
 * Focuses a menu item without scrolling the page under the menu (a scroll would close it); a
 * menu taller than the window scrolls itself to show the item.
 */
function focusItem(item: HTMLElement | null | undefined): void {
  if (!item) return;
  item.focus({ preventScroll: true });
  const panel = item.parentElement;
  if (!panel || panel.scrollHeight <= panel.clientHeight) return;
  if (item.offsetTop < panel.scrollTop) panel.scrollTop = item.offsetTop;
  else if (item.offsetTop + item.offsetHeight > panel.scrollTop + panel.clientHeight) {
    panel.scrollTop = item.offsetTop + item.offsetHeight - panel.clientHeight;
  }
}

function viewSize(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

/** A context menu for one view: `menu` is its element, the rest open and close it. */
export function useContextMenu(): ContextMenu {
  const [state, setState] = useState<OpenMenu | null>(null);
  const current = useRef<OpenMenu | null>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const serial = useRef(0);

  const show = useCallback(
    (at: MenuPoint, entries: readonly MenuEntry[], above: boolean, label: string | undefined) => {
      if (entries.length === 0) return;
      // A menu opened over an open one keeps the first one's place to go back to.
      if (!current.current) {
        const focused = document.activeElement;
        returnFocus.current = focused instanceof HTMLElement ? focused : null;
      }
      serial.current += 1;
      const next = { entries, at, above, label: label ?? "Menu", serial: serial.current };
      current.current = next;
      setState(next);
    },
    [],
  );

  const close = useCallback(() => {
    if (!current.current) return;
    current.current = null;
    setState(null);
    const back = returnFocus.current;
    returnFocus.current = null;
    // Before a chosen item runs, so a dialog it opens keeps the focus it takes.
    if (back?.isConnected) back.focus();
  }, []);

  const open = useCallback<ContextMenu["open"]>(
    (event, entries, options) => {
      event.preventDefault();
      if (entries.length === 0) return;
      const element = event.currentTarget;
      const at =
        event.type === "click" && element instanceof Element
          ? menuPoint(event, element.getBoundingClientRect())
          : { x: event.clientX, y: event.clientY };
      show(at, entries, false, options?.label);
    },
    [show],
  );

  const openAt = useCallback<ContextMenu["openAt"]>(
    (point, entries, options) => show(point, entries, options?.above === true, options?.label),
    [show],
  );

  return {
    open,
    openAt,
    close,
    menu: state ? <MenuLayer key={state.serial} menu={state} onClose={close} /> : null,
    isOpen: state !== null,
  };
}

function MenuLayer({ menu, onClose }: { menu: OpenMenu; onClose: () => void }) {
  const layer = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: Event) => {
      if (!layer.current?.contains(event.target as Node)) onClose();
    };
    // A menu taller than the window scrolls itself; any other scroll moves what it points at.
    const scrolled = (event: Event) => {
      if (!(event.target instanceof Node && layer.current?.contains(event.target))) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      event.preventDefault();
      onClose();
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("contextmenu", outside, true);
    // From the next frame on: the scroll events of that frame report scrolls made before the menu
    // opened (focusing the card it belongs to, a list settling), which move nothing under it.
    const frame = requestAnimationFrame(() => window.addEventListener("scroll", scrolled, true));
    window.addEventListener("resize", onClose);
    window.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("contextmenu", outside, true);
      cancelAnimationFrame(frame);
      window.removeEventListener("scroll", scrolled, true);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("keydown", escape, true);
    };
  }, [onClose]);
  return createPortal(
    <div ref={layer} className="context-menu-layer">
      <MenuPanel
        label={menu.label}
        entries={menu.entries}
        place={(size) => placeMenu(menu.at, size, viewSize(), menu.above)}
        onClose={onClose}
        focusFirst
      />
    </div>,
    document.body,
  );
}

interface PanelProps {
  label: string;
  entries: readonly MenuEntry[];
  place: (size: Size) => { left: number; top: number; maxHeight?: number };
  onClose: () => void;
  focusFirst: boolean;
  /** In a submenu: goes back to the row that opened it. */
  onBack?: () => void;
}

function MenuPanel({ label, entries, place, onClose, focusFirst, onBack }: PanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<ReturnType<typeof place> | null>(null);
  const [submenu, setSubmenu] = useState<{ index: number; focus: boolean } | null>(null);
  const rows = useRef(new Map<number, HTMLDivElement>());

  // Measured before it is painted, so it never shows cut off for a frame.
  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const width = element.getBoundingClientRect().width;
    // The whole list with its border, also when an earlier placement made it scroll.
    const height = element.scrollHeight + element.offsetHeight - element.clientHeight;
    setPlaced(place({ width, height }));
    // Placed once per opening; the entries of an open menu do not move it.
  }, []);

  useEffect(() => {
    if (!placed || !focusFirst) return;
    focusItem(enabledItems(panel.current)[0] ?? panel.current);
  }, [placed, focusFirst]);

  const choose = (entry: MenuEntry, index: number, byKey: boolean) => {
    if (entry.kind === "separator" || entry.disabled) return;
    if (entry.kind === "submenu") {
      setSubmenu({ index, focus: byKey });
      return;
    }
    onClose();
    entry.onSelect?.();
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.target instanceof Node && !isOwnRow(panel.current, event.target)) return;
    const items = enabledItems(panel.current);
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next: HTMLElement | undefined;
    switch (event.key) {
      case "ArrowDown":
        next = items[(at + 1) % items.length];
        break;
      case "ArrowUp":
        next = items[(at - 1 + items.length) % items.length];
        break;
      case "Home":
        next = items[0];
        break;
      case "End":
        next = items[items.length - 1];
        break;
      case "ArrowRight":
      case "Enter":
      case " ": {
        const index = Number((document.activeElement as HTMLElement | null)?.dataset.index);
        const entry = entries[index];
        if (!entry || (event.key === "ArrowRight" && entry.kind !== "submenu")) return;
        event.preventDefault();
        choose(entry, index, true);
        return;
      }
      case "ArrowLeft":
        if (!onBack) return;
        event.preventDefault();
        onBack();
        return;
      default:
        return;
    }
    event.preventDefault();
    setSubmenu(null);
    focusItem(next);
  };

  const open = submenu ? entries[submenu.index] : undefined;
  const row = submenu ? rows.current.get(submenu.index) : undefined;
  return (
    <>
      <div
        ref={panel}
        role="menu"
        aria-label={label}
        tabIndex={-1}
        className="context-menu"
        style={
          placed
            ? {
                left: placed.left,
                top: placed.top,
                ...(placed.maxHeight ? { maxHeight: placed.maxHeight, overflowY: "auto" } : {}),
              }
            : { left: 0, top: 0, visibility: "hidden" }
        }
        onKeyDown={onKeyDown}
      >
        {entries.map((entry, index) => {
          if (entry.kind === "separator") {
            return (
              <div key={`separator-${index}`} role="separator" className="context-menu-separator" />
            );
          }
          const isSubmenu = entry.kind === "submenu";
          const checked = entry.kind === "submenu" ? undefined : entry.checked;
          const icon = entry.kind === "submenu" ? undefined : entry.icon;
          return (
            <div
              key={`${index}-${entry.label}`}
              ref={(element) => {
                if (element) rows.current.set(index, element);
                else rows.current.delete(index);
              }}
              data-index={index}
              role={checked === undefined ? "menuitem" : "menuitemcheckbox"}
              aria-checked={checked}
              aria-disabled={entry.disabled === true ? true : undefined}
              aria-haspopup={isSubmenu ? "menu" : undefined}
              aria-expanded={isSubmenu ? submenu?.index === index : undefined}
              tabIndex={-1}
              data-danger={entry.kind !== "submenu" && entry.danger === true ? "" : undefined}
              className="context-menu-item"
              onClick={() => choose(entry, index, false)}
              onMouseEnter={() => {
                if (isSubmenu && !entry.disabled) setSubmenu({ index, focus: false });
                else if (!isSubmenu) setSubmenu(null);
              }}
            >
              <span className="context-menu-icon" aria-hidden="true">
                {checked ? <Icon name="check" size={13} /> : icon && <Icon name={icon} size={13} />}
              </span>
              {entry.label}
              {isSubmenu && (
                <span className="context-menu-more" aria-hidden="true">
                  <Icon name="chevron-right" size={13} />
                </span>
              )}
            </div>
          );
        })}
      </div>
      {open && open.kind === "submenu" && row && (
        <MenuPanel
          key={submenu?.index}
          label={open.label}
          entries={open.items}
          place={(size) => placeSubmenu(row.getBoundingClientRect(), size, viewSize())}
          onClose={onClose}
          focusFirst={submenu?.focus === true}
          onBack={() => {
            setSubmenu(null);
            focusItem(row);
          }}
        />
      )}
    </>
  );
}

/** Whether a key came from one of this panel's own rows (or the panel), not a submenu's. */
function isOwnRow(panel: HTMLElement | null, target: Node): boolean {
  return target === panel || (target instanceof HTMLElement && target.parentElement === panel);
}
