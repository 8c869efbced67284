// The title bar's three buttons: New (a menu of new clip and new collection), Send files with the
// number of transfers in progress, and Settings.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Icon } from "../../components/Icon";

interface IconButtonProps {
  label: string;
  tooltip: string;
  active: boolean;
  onClick(): void;
  children: ReactNode;
  badge?: number;
  hasPopup?: boolean;
  expanded?: boolean;
}

function TitleIconButton({
  label,
  tooltip,
  active,
  onClick,
  children,
  badge,
  hasPopup,
  expanded,
}: IconButtonProps) {
  return (
    <button
      type="button"
      className="title-icon-button"
      title={tooltip}
      aria-label={label}
      aria-pressed={hasPopup ? undefined : active}
      aria-haspopup={hasPopup ? "menu" : undefined}
      aria-expanded={hasPopup ? expanded : undefined}
      data-active={active ? "" : undefined}
      onClick={onClick}
    >
      {children}
      {badge !== undefined && badge > 0 && <span className="title-icon-badge">{badge}</span>}
    </button>
  );
}

export interface TitleButtonsProps {
  newTooltip: string;
  sendTooltip: string;
  settingsTooltip: string;
  transfersInProgress: number;
  transfersOpen: boolean;
  settingsOpen: boolean;
  onNewClip(): void;
  onNewCollection(): void;
  onSendFiles(): void;
  onSettings(): void;
}

export function TitleButtons(props: TitleButtonsProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
    const close = (event: PointerEvent) => {
      if (!menu.current?.parentElement?.contains(event.target as Node)) setMenuOpen(false);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [menuOpen]);
  const choose = (action: () => void) => () => {
    setMenuOpen(false);
    action();
  };
  return (
    <div className="title-buttons">
      <div className="title-new">
        <TitleIconButton
          label="New"
          tooltip={props.newTooltip}
          active={menuOpen}
          hasPopup
          expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
        >
          <Icon name="plus" size={16} aria-hidden="true" />
        </TitleIconButton>
        {menuOpen && (
          <div
            ref={menu}
            className="title-menu"
            role="menu"
            aria-label="New"
            onKeyDown={(event) => {
              if (event.key === "Escape") {
                event.stopPropagation();
                setMenuOpen(false);
              }
            }}
          >
            <button type="button" role="menuitem" onClick={choose(props.onNewClip)}>
              New clip
            </button>
            <button type="button" role="menuitem" onClick={choose(props.onNewCollection)}>
              New collection…
            </button>
          </div>
        )}
      </div>
      <TitleIconButton
        label="Send files"
        tooltip={props.sendTooltip}
        active={props.transfersOpen && !props.settingsOpen}
        badge={props.transfersInProgress}
        onClick={props.onSendFiles}
      >
        <Icon name="upload" size={16} aria-hidden="true" />
      </TitleIconButton>
      <TitleIconButton
        label="Settings"
        tooltip={props.settingsTooltip}
        active={props.settingsOpen}
        onClick={props.onSettings}
      >
        <Icon name="settings" size={16} aria-hidden="true" />
      </TitleIconButton>
    </div>
  );
}
