// Settings › Devices: the other paired devices with their state, a menu per device to rename it,
// pair it again or remove it, and the pairing screen in place of the list while pairing.
import { useEffect, useState, type MouseEvent } from "react";
import { deviceDisplayName } from "@tarno/core/sync";
import { ConfirmDialog, Dialog } from "../../components/Dialog";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import type { DeviceEntry } from "../../store/devices";
import { useDevices } from "../../store/hooks";
import { useContextMenu, type MenuEntry } from "../kit/contextMenu";
import { Note, Section } from "../settings/rows";
import { PairingScreen } from "./PairingScreen";
import type { DevicesServices, RotationProgress } from "./services";
import { backlogText, isInactive, isPhone, platformLabel, seenText } from "./texts";
import "./devices.css";

export const NAME_LIMIT = 40;
const REVOCATION_FAILED = "Device revocation failed.";

interface Props {
  services: DevicesServices;
  /** Opens straight on the pairing screen, as the settings' setup list does. */
  pairing?: boolean;
  now?: () => number;
}

export function DevicesTab({ services, pairing = false, now = Date.now }: Props) {
  const devices = useDevices() as readonly DeviceEntry[];
  const others = devices.filter((device) => !device.isCurrent);
  const [pairingOpen, setPairingOpen] = useState(pairing);
  const [renaming, setRenaming] = useState<DeviceEntry | null>(null);
  const [removing, setRemoving] = useState<DeviceEntry | null>(null);
  const [progress, setProgress] = useState<RotationProgress | null>(null);
  const [revoking, setRevoking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const menu = useContextMenu();

  useEffect(() => setPairingOpen(pairing), [pairing]);

  if (pairingOpen) {
    return (
      <div className="devices-tab">
        <PairingScreen services={services} onBack={() => setPairingOpen(false)} />
      </div>
    );
  }

  async function revoke(device: DeviceEntry) {
    setRemoving(null);
    setFailure(null);
    setRevoking(true);
    try {
      await services.unpairDevice(device.id, (report) => setProgress({ ...report }));
    } catch (error) {
      setFailure(error instanceof Error && error.message ? error.message : REVOCATION_FAILED);
    } finally {
      setRevoking(false);
      setProgress(null);
    }
  }

  function entries(device: DeviceEntry): MenuEntry[] {
    return [
      { label: "Rename…", onSelect: () => setRenaming(device) },
      ...(device.trustState === "recovery-required"
        ? [{ label: "Pair again", onSelect: () => setPairingOpen(true) }]
        : []),
      { kind: "separator" },
      { label: "Remove device…", danger: true, onSelect: () => setRemoving(device) },
    ];
  }

  const at = now();
  return (
    <div className="devices-tab">
      {/* The settings view's header above carries the tab's description. */}
      <div className="devices-head">
        <Button variant="primary" onClick={() => setPairingOpen(true)}>
          Pair a device
        </Button>
      </div>
      {/* Where the settings search lands for pairing and removing devices. */}
      <div data-setting-label="Paired devices">
        <Section title="Paired devices">
          {others.length === 0 ? (
            <p className="devices-empty">
              No paired devices yet. Pair a phone or another computer to sync your clipboard.
            </p>
          ) : (
            others.map((device) => (
              <DeviceRow
                key={device.id}
                device={device}
                now={at}
                onRepair={() => setPairingOpen(true)}
                onOptions={(event) =>
                  menu.open(event, entries(device), {
                    label: `Options for ${deviceDisplayName(device.name)}`,
                  })
                }
              />
            ))
          )}
        </Section>
      </div>
      {others.length > 0 && (
        <Note>
          Removing a device stops it syncing with this one. Clips already on it stay there.
        </Note>
      )}
      {failure && (
        <p className="devices-failure" role="alert">
          {failure}
        </p>
      )}
      {revoking && progress && (
        <p className="devices-progress" role="status">
          {`Securing devices: ${progress.phase} (${progress.completed}/${progress.total})`}
        </p>
      )}
      {menu.menu}
      {renaming && (
        <RenameDialog
          device={renaming}
          onClose={() => setRenaming(null)}
          onSave={(name) => {
            setRenaming(null);
            void Promise.resolve(services.renameDevice(renaming.id, name)).catch((error: unknown) =>
              setFailure(error instanceof Error ? error.message : String(error)),
            );
          }}
        />
      )}
      {removing && (
        <ConfirmDialog
          title={`Revoke “${deviceDisplayName(removing.name)}”?`}
          message="Tarno will rotate the sync key so this device cannot receive anything new. Clips already on it stay there. Every other device will need to be paired again."
          confirmLabel="Revoke and rotate key"
          onConfirm={() => void revoke(removing)}
          onCancel={() => setRemoving(null)}
        />
      )}
    </div>
  );
}

interface RowProps {
  device: DeviceEntry;
  now: number;
  onRepair(): void;
  onOptions(event: MouseEvent<HTMLButtonElement>): void;
}

function DeviceRow({ device, now, onRepair, onOptions }: RowProps) {
  const name = deviceDisplayName(device.name);
  const recovery = device.trustState === "recovery-required";
  const inactive = isInactive(device, now);
  const parts = [platformLabel(device.platform), seenText(device, now)];
  if (!recovery && !inactive) parts.push(backlogText(device.syncBacklog));
  return (
    <div
      className={["device-row", inactive ? "device-row-inactive" : ""].join(" ").trim()}
      data-device={device.id}
    >
      <span className="device-icon">
        <Icon name={isPhone(device.platform) ? "phone" : "monitor"} size={20} />
      </span>
      <div className="device-text">
        <div className="device-name-line">
          <span className="device-name">{name}</span>
          {recovery ? (
            <span className="device-badge device-badge-warn">Needs re-pairing</span>
          ) : inactive ? (
            <span className="device-badge">Inactive</span>
          ) : null}
          {device.online && <span className="device-online" aria-label="Online" />}
        </div>
        <div className="device-detail">{parts.join(" · ")}</div>
        {recovery && (
          <p className="device-recovery">
            This device’s encryption key changed, so the two can no longer reach each other. Pair
            them again, showing the code on this device, to reconnect.
          </p>
        )}
      </div>
      <div className="device-actions">
        {recovery && (
          <Button variant="primary" onClick={onRepair}>
            Re-pair
          </Button>
        )}
        <Button
          variant="ghost"
          aria-label="Options"
          title="Options"
          aria-haspopup="menu"
          onClick={onOptions}
        >
          <Icon name="more-horizontal" size={16} />
        </Button>
      </div>
    </div>
  );
}

function RenameDialog({
  device,
  onClose,
  onSave,
}: {
  device: DeviceEntry;
  onClose(): void;
  onSave(name: string): void;
}) {
  const current = deviceDisplayName(device.name);
  const [text, setText] = useState(current);
  const trimmed = text.trim();
  const disabled = trimmed === "" || trimmed === current || trimmed === device.name;
  return (
    <Dialog title="Rename device" onClose={onClose} width={400} initialFocus="input">
      <p className="devices-dialog-text">
        Only on this computer. The device keeps its own name elsewhere.
      </p>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (!disabled) onSave(trimmed);
        }}
      >
        <input
          className="devices-rename-field"
          aria-label="Device name"
          maxLength={NAME_LIMIT}
          value={text}
          onFocus={(event) => event.target.select()}
          onChange={(event) => setText(event.target.value)}
        />
        <div className="dialog-actions">
          <Button onClick={onClose}>Cancel</Button>
          <Button type="submit" variant="primary" disabled={disabled}>
            Save
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
