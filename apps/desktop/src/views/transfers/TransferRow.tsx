// One transfer in the Send files page's lists: what it is, how far it got, and what can be done.
import { useState } from "react";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import type { TransferFiles } from "../../transfers/bridge";
import { pushTransferKeys } from "../../transfers/service";
import {
  isFinishedTransferState,
  needsAnswer,
  transferEtaSeconds,
  type TransferManager,
  type TransferRecord,
} from "../../transfers/manager";
import { KindIcon, sinceText } from "./parts";
import {
  describeTransferError,
  describeTransferState,
  fileKind,
  formatTransferBytes,
  formatTransferEta,
  formatTransferRate,
  transferKind,
} from "./texts";

export interface TransferRowProps {
  record: TransferRecord;
  peer: string;
  platform?: string;
  manager: TransferManager;
  files: TransferFiles;
  now: number;
  onError(message: string): void;
}

function title(record: TransferRecord): string {
  const first = record.files[0];
  if (!first) return record.direction === "in" ? "Incoming files" : "Files";
  const more = record.files.length - 1;
  return more > 0 ? `${first.name} and ${more} more` : first.name;
}

function subtitle(record: TransferRecord, peer: string, platform: string | undefined, now: number) {
  const toFrom = `${record.direction === "in" ? "From" : "To"} ${peer}`;
  if (record.state === "transferring") {
    const parts = [
      toFrom,
      `${formatTransferBytes(record.bytes)} of ${formatTransferBytes(record.totalBytes)}`,
    ];
    if (record.rate !== undefined) parts.push(formatTransferRate(record.rate));
    const eta = transferEtaSeconds(record);
    if (eta !== null) parts.push(formatTransferEta(eta));
    return parts.join(" · ");
  }
  if (record.state === "failed")
    return [
      describeTransferError(record.error, peer, platform),
      sinceText(record.finishedAt, now),
    ].join(" · ");
  if (record.state === "declined")
    return [describeTransferState(record, peer, platform), sinceText(record.finishedAt, now)].join(
      " · ",
    );
  if (isFinishedTransferState(record.state)) {
    const parts = [toFrom];
    if (record.totalBytes > 0) parts.push(formatTransferBytes(record.totalBytes));
    parts.push(sinceText(record.finishedAt, now));
    return parts.join(" · ");
  }
  return [
    describeTransferState(record, peer, platform),
    formatTransferBytes(record.totalBytes),
  ].join(" · ");
}

function finalBadge(record: TransferRecord): string | null {
  switch (record.state) {
    case "completed":
      return record.direction === "in" ? "Received" : "Sent";
    case "cancelled":
      return "Cancelled";
    case "declined":
      return record.error === "expired"
        ? "Not answered"
        : record.error === "busy"
          ? "Busy"
          : "Declined";
    default:
      return null;
  }
}

export function TransferRow({
  record,
  peer,
  platform,
  manager,
  files,
  now,
  onError,
}: TransferRowProps) {
  const [open, setOpen] = useState(false);
  const final = isFinishedTransferState(record.state);
  const saved =
    record.direction === "in" && record.state === "completed"
      ? record.files.filter((f) => f.done && f.uri)
      : [];
  const share = record.totalBytes > 0 ? Math.min(1, record.bytes / record.totalBytes) : 0;
  const pending =
    record.state === "connecting" || (record.direction === "out" && record.state === "waiting");
  const badge = finalBadge(record);
  const act = (run: () => Promise<unknown>) => {
    run().catch((error: unknown) =>
      onError(error instanceof Error ? error.message : String(error)),
    );
  };
  const many = record.files.length > 1;
  return (
    <li className="transfer-row" data-state={record.state} data-transfer-id={record.id}>
      <KindIcon
        kind={transferKind(record.files)}
        badge={record.state === "failed" ? "failed" : record.direction}
      />
      <div className="transfer-row-text">
        {many ? (
          <button
            type="button"
            className="transfer-row-title"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            {title(record)}
          </button>
        ) : (
          <span className="transfer-row-title">{title(record)}</span>
        )}
        <span className={`transfer-row-subtitle${record.state === "failed" ? " is-failed" : ""}`}>
          {subtitle(record, peer, platform, now)}
        </span>
        {record.state === "transferring" && (
          <span className="transfer-row-progress">
            <span className="transfer-progress">
              <span className="transfer-progress-fill" style={{ width: `${share * 100}%` }} />
            </span>
            <span className="transfer-row-percent">{Math.floor(share * 100)}%</span>
          </span>
        )}
        {pending && (
          <span className="transfer-progress is-indeterminate">
            <span className="transfer-progress-pending" />
          </span>
        )}
        {many && open && (
          <ul className="transfer-row-files">
            {record.files.map((file, i) => (
              <li key={i}>
                <KindIcon kind={fileKind(file)} size={22} />
                <span className="transfer-row-file-name">{file.name}</span>
                <span className="transfer-row-file-size">{formatTransferBytes(file.size)}</span>
                {record.direction === "in" &&
                  record.state === "completed" &&
                  file.done &&
                  file.uri && (
                    <Button
                      variant="ghost"
                      aria-label={`Show ${file.name} in its folder`}
                      onClick={() => void files.reveal(file.uri!)}
                    >
                      Show in folder
                    </Button>
                  )}
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="transfer-row-actions">
        {needsAnswer(record) ? (
          <>
            <Button onClick={() => act(() => manager.decline(record.id))}>Decline</Button>
            <Button variant="primary" onClick={() => act(() => manager.accept(record.id))}>
              Accept
            </Button>
          </>
        ) : (
          !final && <Button onClick={() => act(() => manager.cancel(record.id))}>Cancel</Button>
        )}
        {badge && <span className="transfer-row-badge">{badge}</span>}
        {manager.canRetry(record.id) && (
          <Button
            onClick={() =>
              // A retry is a send: the core gets the current keys first.
              act(async () => {
                await pushTransferKeys(true);
                return manager.retry(record.id);
              })
            }
          >
            <Icon name="refresh" size={14} aria-hidden /> Retry
          </Button>
        )}
        {saved.length > 0 && (
          <Button onClick={() => void files.reveal(saved[0]!.uri!)}>Show in folder</Button>
        )}
        {saved.length === 1 && (
          <Button onClick={() => void files.open(saved[0]!.uri!)}>Open</Button>
        )}
        {final && (
          <Button
            variant="ghost"
            aria-label="Remove from list"
            onClick={() => manager.remove(record.id)}
          >
            <Icon name="x" size={14} aria-hidden />
          </Button>
        )}
      </div>
    </li>
  );
}
