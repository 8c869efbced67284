// The strip along the bottom of the main window: how sync stands, how many clips are in view,
// devices that need an update, the paste stack and the community link.
import { clipCountLabel } from "../foundations/labels";
import { Icon } from "../components/Icon";
import { isDesktopHost } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import { displayedSync, legacyDevicesLabel, syncIndicator } from "./notices";

export const COMMUNITY_LINK = "https://discord.gg/tarno";

export interface StatusBarProps {
  /** The sync engine's status; null before it has said anything. */
  syncStatus: string | null;
  /** Paired devices, this one included. */
  pairedDevices: number;
  /** The clips in view, only while a filtered library view is shown. */
  visibleCount?: number | null;
  more?: boolean;
  total?: number | null;
  /** Said in place of the count, e.g. while the library cannot be opened. */
  countLabel?: string;
  legacyDevices: number;
  stackCount: number;
  onOpenStack(): void;
  communityLink?: string;
}

function openCommunity(link: string): void {
  if (!isDesktopHost()) {
    window.open(link, "_blank", "noopener");
    return;
  }
  invokeNative("__opener_open_url", { url: link }, NO_PREVIEW, { announce: false }).catch(
    () => undefined,
  );
}

function Separator() {
  return (
    <span className="status-bar-sep" aria-hidden="true">
      ·
    </span>
  );
}

export function StatusBar({
  syncStatus,
  pairedDevices,
  visibleCount,
  more = false,
  total,
  countLabel,
  legacyDevices,
  stackCount,
  onOpenStack,
  communityLink = COMMUNITY_LINK,
}: StatusBarProps) {
  const shown = displayedSync(syncStatus, pairedDevices);
  const sync = syncIndicator(shown);
  return (
    <footer className="status-bar" data-testid="status-bar">
      <span className="status-bar-sync" data-sync={shown}>
        <span
          className="status-bar-dot"
          aria-hidden="true"
          style={{
            background: sync.color,
            animation: sync.pulse ? "tarno-pulse 2.4s var(--ease) infinite" : undefined,
          }}
        />
        {/* A status of its own: plain text in the footer's landmark is not given to screen
            readers, and a change of sync is said as it happens. */}
        <span role="status">{sync.label}</span>
      </span>
      <Separator />
      <span className="status-bar-count">
        {countLabel ?? clipCountLabel(visibleCount, total, more)}
      </span>
      {legacyDevices > 0 && (
        <>
          <Separator />
          <span
            className="status-bar-legacy"
            title="Devices running an older version of Tarno can't sync with this one. Update Tarno on them to sync again."
          >
            <span className="status-bar-dot" style={{ background: "var(--warn)" }} />
            {legacyDevicesLabel(legacyDevices)}
          </span>
        </>
      )}
      <span className="status-bar-spacer" />
      <button
        type="button"
        className="status-bar-stack"
        title="Open the paste stack"
        aria-label={stackCount > 0 ? `Paste stack, ${stackCount} queued` : "Paste stack"}
        data-active={stackCount > 0 ? "" : undefined}
        onClick={onOpenStack}
      >
        <Icon name="layers" size={13} aria-hidden="true" />
        <span className="status-bar-stack-label">Paste stack</span>
        {stackCount > 0 && <span className="status-bar-badge">{stackCount}</span>}
      </button>
      <button
        type="button"
        className="status-bar-discord"
        title="Join the Tarno community on Discord"
        aria-label="Join the Tarno community on Discord"
        onClick={() => openCommunity(communityLink)}
      >
        <Icon name="user" size={14} aria-hidden="true" />
      </button>
    </footer>
  );
}
