// The Send files page: the paired devices as tiles to click or drop files on, the transfers in
// progress and the recent ones. Files dropped from the desktop arrive through the shell's
// "tarno://file-drop" event, in device pixels, since the page's own drop events carry no paths.
import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import { listenNative } from "../../errors/invokeNative";
import { traceSync } from "../../errors/log";
import type { TransferDevice } from "../../transfers/keys";
import { isFinishedTransferState, needsAnswer, type TransferRecord } from "../../transfers/manager";
import {
  getTransferManager,
  sendTransferPaths,
  transferContext,
  useReachablePeers,
  useTransferDevices,
  useTransfers,
  useTransferSettings,
} from "../../transfers/service";
import { DeviceIcon, DeviceRing, deviceName, devicePlatform } from "./parts";
import { TransferRow } from "./TransferRow";
import "./transfers.css";

export const FILE_DROP_EVENT = "tarno://file-drop";
const SEND_FAILED = "Couldn’t start sending those files.";
const NONE_NEARBY_DROP =
  "None of your devices are nearby. Open Tarno on one that’s on the same Wi-Fi.";
const DROP_ONTO = "Drop the files onto the device to send them to.";

export interface FileDropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
  x: number;
  y: number;
}

export interface TransfersPageProps {
  onOpenSettings(): void;
  onOpenSyncSettings(): void;
  onPairDevice(): void;
}

interface Activity {
  label: string;
  progress: number | null;
  pending: boolean;
}

function activityOf(records: readonly TransferRecord[]): Activity | null {
  const live = records.filter((r) => !isFinishedTransferState(r.state));
  if (live.length === 0) return null;
  const moving = live.filter((r) => r.state === "transferring");
  if (moving.length > 0) {
    const ins = moving.some((r) => r.direction === "in");
    const outs = moving.some((r) => r.direction === "out");
    const bytes = moving.reduce((sum, r) => sum + r.bytes, 0);
    const total = moving.reduce((sum, r) => sum + r.totalBytes, 0);
    const share = total > 0 ? Math.min(1, bytes / total) : 0;
    const word = ins && outs ? "Transferring" : outs ? "Sending" : "Receiving";
    return { label: `${word} · ${Math.floor(100 * share)}%`, progress: share, pending: false };
  }
  if (live.some(needsAnswer))
    return { label: "Wants to send files", progress: null, pending: false };
  if (live.some((r) => r.direction === "out" && r.state === "waiting"))
    return { label: "Waiting for an answer…", progress: null, pending: true };
  return { label: "Connecting…", progress: null, pending: true };
}

/** The home folder written "~", as people read their own paths. */
export function homeShort(path: string): string {
  return path.replace(/^(\/home\/[^/]+|\/Users\/[^/]+|[A-Za-z]:\\Users\\[^\\]+)(?=$|[/\\])/, "~");
}

function messageOf(error: unknown): string {
  return error instanceof Error && error.message ? error.message : SEND_FAILED;
}

export function TransfersPage({
  onOpenSettings,
  onOpenSyncSettings,
  onPairDevice,
}: TransfersPageProps) {
  const manager = getTransferManager();
  const files = transferContext().files;
  const records = useTransfers();
  const reachable = useReachablePeers();
  const settings = useTransferSettings();
  const allDevices = useTransferDevices();
  const [defaultFolder, setDefaultFolder] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [target, setTarget] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    files.defaultFolder().then(
      (folder) => live && setDefaultFolder(folder),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [files]);

  // Relative times in the rows move on by the minute.
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => setNow(Date.now()), [records]);

  const devices = useMemo(() => {
    const shown = allDevices.filter((d) => d.paired && !d.isCurrent && d.trustState !== "revoked");
    return [
      ...shown.filter((d) => reachable.has(d.id)),
      ...shown.filter((d) => !reachable.has(d.id)),
    ];
  }, [allDevices, reachable]);
  const nearby = devices.filter((d) => reachable.has(d.id));
  const syncOff = settings.localOnlyMode === true || settings.p2pSyncEnabled === false;

  const send = (peerId: string, paths: readonly string[]) => {
    setError(null);
    sendTransferPaths(peerId, paths).catch((failure: unknown) => setError(messageOf(failure)));
  };

  const choose = async (device: TransferDevice) => {
    try {
      const picked = await files.pick();
      if (picked.length > 0) send(device.id, picked);
    } catch (failure) {
      setError(messageOf(failure));
    }
  };

  // The drop's handler reads the latest devices without listening again on each change.
  const latest = useRef({ nearby, reachable });
  latest.current = { nearby, reachable };
  useEffect(() => {
    traceSync("sync.transfer.page", {});
    return listenNative<FileDropEvent>(FILE_DROP_EVENT, (event) => {
      const { nearby: near, reachable: reach } = latest.current;
      const ratio = window.devicePixelRatio || 1;
      const under = document.elementFromPoint(event.x / ratio, event.y / ratio);
      const named = under?.closest<HTMLElement>("[data-transfer-target]")?.dataset.transferTarget;
      const chosen = named && reach.has(named) ? named : near.length === 1 ? near[0]!.id : null;
      if (event.type === "leave") {
        setDragging(false);
        setTarget(null);
        return;
      }
      if (event.type !== "drop") {
        if (event.type === "enter") traceSync("sync.transfer.drag", { files: event.paths.length });
        setDragging(true);
        setTarget(chosen);
        return;
      }
      setDragging(false);
      setTarget(null);
      traceSync("sync.transfer.drop", { files: event.paths.length, target: chosen !== null });
      if (!chosen) {
        setError(near.length === 0 ? NONE_NEARBY_DROP : DROP_ONTO);
        return;
      }
      send(chosen, event.paths);
    });
  }, []);

  const folder = settings.transferSaveDir || defaultFolder;
  const inProgress = records.filter((r) => !isFinishedTransferState(r.state));
  const recent = records.filter((r) => isFinishedTransferState(r.state));
  const targetName = devices.find((d) => d.id === target)?.name;

  let status: string;
  if (dragging) status = targetName ? `Drop to send to ${targetName}.` : DROP_ONTO;
  else if (devices.length === 0)
    status = "Files go only to devices you’ve paired with this one, over your local network.";
  else if (syncOff) status = "Turn on local network sync to find your devices.";
  else if (nearby.length === 0)
    status =
      "None of them are nearby. Open Tarno on one that’s on the same Wi-Fi as this computer.";
  else if (nearby.length === 1)
    status = `Click ${nearby[0]!.name} to choose files, or drop files anywhere here to send them to it.`;
  else status = "Click a device to choose files, or drop files onto it.";

  const row = (record: TransferRecord) => (
    <TransferRow
      key={record.id}
      record={record}
      peer={deviceName(allDevices, record.peerId, "your device")}
      platform={devicePlatform(allDevices, record.peerId)}
      manager={manager}
      files={files}
      now={now}
      onError={setError}
    />
  );

  return (
    <div
      className={`transfers-page${dragging ? " is-dragging" : ""}`}
      // The web view's own drop would open the file: the shell's event does the sending.
      onDragOver={(event) => event.preventDefault()}
      onDrop={(event) => event.preventDefault()}
    >
      <h1 className="transfers-heading">Send files</h1>
      {error && (
        <div className="transfers-error" role="alert">
          <span>{error}</span>
          <Button variant="ghost" onClick={() => setError(null)}>
            Dismiss
          </Button>
        </div>
      )}
      {syncOff && (
        <div className="transfers-notice" role="status">
          <span>
            {settings.localOnlyMode ? "Local-only mode is on" : "Local network sync is off"}, so
            this computer can’t send or receive files. Files only ever travel over the local
            network.
          </span>
          <Button onClick={onOpenSyncSettings}>Sync settings…</Button>
        </div>
      )}
      <section className="transfers-section" aria-label="Your devices">
        <header className="transfers-section-head">
          <h2>Your devices</h2>
          <Button
            variant="ghost"
            title={`Files you receive are saved to ${homeShort(folder ?? "Downloads")}`}
            onClick={() => void files.openFolder(settings.transferSaveDir || null).catch(() => {})}
          >
            <Icon name="folder" size={14} aria-hidden /> Received files
          </Button>
          <Button
            variant="ghost"
            aria-label="Transfer settings"
            title="Transfer settings"
            onClick={onOpenSettings}
          >
            <Icon name="settings" size={14} aria-hidden />
          </Button>
        </header>
        <div className="transfer-tiles">
          {devices.map((device) => {
            const near = reachable.has(device.id);
            const activity = activityOf(records.filter((r) => r.peerId === device.id));
            const isTarget = dragging && target === device.id;
            return (
              <button
                type="button"
                key={device.id}
                className={`transfer-tile${isTarget ? " is-target" : ""}`}
                disabled={!near}
                data-transfer-target={near ? device.id : undefined}
                title={
                  near
                    ? `Choose files to send to ${device.name}`
                    : `Open Tarno on ${device.name}, on the same Wi-Fi as this device`
                }
                onClick={() => void choose(device)}
              >
                <span className="transfer-tile-art">
                  <DeviceRing
                    progress={activity?.progress ?? null}
                    pending={activity?.pending ?? false}
                  />
                  <DeviceIcon platform={device.platform} />
                  {near && !activity && <span className="transfer-tile-dot" aria-hidden />}
                </span>
                <span className="transfer-tile-name">{device.name}</span>
                <span className="transfer-tile-status">
                  {isTarget
                    ? "Drop to send"
                    : (activity?.label ?? (near ? "Nearby" : "Not nearby"))}
                </span>
              </button>
            );
          })}
          <button
            type="button"
            className="transfer-tile is-add"
            title="Pair a phone or computer with this one"
            onClick={onPairDevice}
          >
            <span className="transfer-tile-art">
              <Icon name="plus" size={26} aria-hidden />
            </span>
            <span className="transfer-tile-name">Pair a device</span>
            <span className="transfer-tile-status">Phone or computer</span>
          </button>
        </div>
        <p className="transfers-status" role="status">
          {status}
        </p>
      </section>
      {inProgress.length > 0 && (
        <section className="transfers-section" aria-label="In progress">
          <header className="transfers-section-head">
            <h2>In progress</h2>
          </header>
          <ul className="transfer-list">{inProgress.map(row)}</ul>
        </section>
      )}
      {(recent.length > 0 || (records.length === 0 && devices.length > 0)) && (
        <section className="transfers-section" aria-label="Recent">
          <header className="transfers-section-head">
            <h2>Recent</h2>
            {recent.length > 0 && (
              <Button variant="ghost" onClick={() => manager.clearFinished()}>
                Clear
              </Button>
            )}
          </header>
          {recent.length > 0 ? (
            <ul className="transfer-list">{recent.map(row)}</ul>
          ) : (
            <div className="transfers-empty">
              <strong>No transfers yet</strong>
              <span>Files you send and receive show up here, with a way to open them.</span>
            </div>
          )}
        </section>
      )}
    </div>
  );
}

/** The toolbar badge's number: transfers connecting, waiting or under way. */
export function useTransfersInProgress(): number {
  return useTransfers().filter(
    (r) => r.state === "connecting" || r.state === "waiting" || r.state === "transferring",
  ).length;
}
