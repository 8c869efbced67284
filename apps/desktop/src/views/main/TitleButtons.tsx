// The title bar's three buttons: New (a menu of new clip and new collection), Send files with the
// number of transfers in progress, and Settings.
import { useRef, type ReactNode } from "react";
import { Icon } from "../../components/Icon";
import { MENU_MIN_WIDTH, useContextMenu } from "../kit/contextMenu";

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
  const menu = useContextMenu();
  const anchor = useRef<HTMLDivElement>(null);
  // A press on New while its menu is open closes the menu; the click that follows must not
  // open it again.
  const closingPress = useRef(false);
  const toggle = () => {
    if (closingPress.current) {
      closingPress.current = false;
      return;
    }
    const box = anchor.current?.getBoundingClientRect();
    if (!box) return;
    menu.openAt(
      { x: Math.max(0, box.right - MENU_MIN_WIDTH), y: box.bottom + 4 },
      [
        { label: "New clip", onSelect: props.onNewClip },
        { label: "New collection…", onSelect: props.onNewCollection },
      ],
      { label: "New" },
    );
  };
  return (
    <div className="title-buttons">
      <div
        ref={anchor}
        className="title-new"
        onPointerDown={() => {
          closingPress.current = menu.isOpen;
        }}
      >
        <TitleIconButton
          label="New"
          tooltip={props.newTooltip}
          active={menu.isOpen}
          hasPopup
          expanded={menu.isOpen}
          onClick={toggle}
        >
          <Icon name="plus" size={16} aria-hidden="true" />
        </TitleIconButton>
        {menu.menu}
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
