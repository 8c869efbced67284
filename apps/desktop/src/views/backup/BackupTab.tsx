// The Backup tab: export and import of backup files, cloud backups on the drive, the drive's
// connection and the recovery key. One operation runs at a time; its button shows what it does.
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { CloudBackupEntry, CloudProvider } from "../../backup/cloudBackups";
import type { PendingImport } from "../../backup/importFlow";
import type { ImportMode, ImportResult } from "../../backup/restore";
import { Dialog, ConfirmDialog } from "../../components/Dialog";
import { Button } from "../../components/controls";
import { Note, Row, Section } from "../settings/rows";
import type { BackupServices } from "./services";
import {
  backupSummary,
  busyLabel,
  DRIVE,
  importContents,
  importSummary,
  isCancellation,
  localDateTime,
  messageOf,
  restoreProgress,
  savedName,
  type OperationKind,
} from "./texts";
import "./backup.css";

interface Operation {
  kind: OperationKind;
  provider?: CloudProvider;
  phase?: string;
}

const FAILED = "The backup did not finish.";

export function BackupTab({ services, locale }: { services: BackupServices; locale?: string }) {
  const [operation, setOperation] = useState<Operation | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [importResult, setImportResult] = useState<ImportResult | null>(null);
  const [pending, setPending] = useState<PendingImport | null>(null);
  const [importing, setImporting] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [candidates, setCandidates] = useState<CloudBackupEntry[] | null>(null);
  const [connected, setConnected] = useState(false);
  const [toDelete, setToDelete] = useState<CloudBackupEntry | null>(null);
  const [askDisconnect, setAskDisconnect] = useState(false);
  const [shownKey, setShownKey] = useState<string | null>(null);
  const [enteringKey, setEnteringKey] = useState(false);
  const [pictures, setPictures] = useState(() => services.backupPictures());
  // Guards starts in the same turn, before the state above has drawn.
  const running = useRef(false);
  const importRun = useRef<AbortController | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    services
      .isDriveConnected()
      .then(setConnected, () => setError("Could not check the Google Drive connection."));
  }, [services]);

  const busy = operation !== null || importing;

  // The pressed import button turns disabled and lets go of the focus, so the dialog no longer
  // sees Escape; the window still does.
  useEffect(() => {
    if (!importing) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") cancelImport();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [importing]);

  async function run<T>(
    start: Operation,
    work: (onPhase: (phase: string) => void) => Promise<T>,
    done: (value: T) => string | null | void,
  ): Promise<void> {
    if (running.current || importRun.current) return;
    running.current = true;
    setError(null);
    setImportResult(null);
    setMessage(null);
    setOperation(start);
    try {
      const value = await work((phase) => setOperation({ ...start, phase }));
      const text = done(value);
      if (text) setMessage(text);
    } catch (failure) {
      if (!isCancellation(failure)) setError(messageOf(failure, FAILED));
    } finally {
      running.current = false;
      setOperation(null);
    }
  }

  const exportFile = () =>
    run(
      { kind: "export" },
      (onPhase) => services.exportToFile(onPhase),
      (result) => {
        if (result.path) void services.revealFile(result.path).catch(() => undefined);
        return `Saved ${savedName(result.path)} to Downloads. ${backupSummary(result, locale)}`;
      },
    );

  const backUp = () =>
    run(
      { kind: "backup", provider: "googleDrive" },
      (onPhase) => services.backupTo("googleDrive", onPhase),
      (result) => {
        setConnected(true);
        return `Backed up to ${DRIVE}. ${backupSummary(result, locale)}`;
      },
    );

  const listCloud = () =>
    run(
      { kind: "list", provider: "googleDrive" },
      () => services.listBackups("googleDrive"),
      (entries) => {
        setConnected(true);
        if (entries.length === 0) return `No backups from a computer were found in ${DRIVE}.`;
        setCandidates(entries);
      },
    );

  const chooseFile = (file: File) =>
    run(
      { kind: "open" },
      () => services.openImport(file),
      (opened) => {
        setPending(opened);
      },
    );

  async function startImport(mode: ImportMode) {
    if (!pending || importRun.current || running.current) return;
    const controller = new AbortController();
    importRun.current = controller;
    setImporting(true);
    setError(null);
    setMessage(null);
    try {
      setImportResult(await services.importData(pending, mode, controller.signal));
    } catch (failure) {
      if (!isCancellation(failure)) setError(messageOf(failure, "Import failed."));
    } finally {
      importRun.current = null;
      setPending(null);
      setImporting(false);
      setCancelling(false);
    }
  }

  function cancelImport() {
    if (importRun.current) {
      importRun.current.abort();
      setCancelling(true);
      return;
    }
    if (pending) void services.discardImport(pending).catch(() => undefined);
    setPending(null);
  }

  const restoreEntry = (entry: CloudBackupEntry) =>
    run(
      { kind: "restore", provider: entry.provider },
      (onPhase) => services.restoreFromCloudBackup(entry, onPhase),
      (result) => {
        setCandidates(null);
        setImportResult(result);
      },
    );

  const deleteEntry = (entry: CloudBackupEntry) =>
    run(
      { kind: "delete", provider: entry.provider },
      () => services.deleteCloudBackup(entry),
      () => {
        setCandidates((list) => list?.filter((item) => item.id !== entry.id) ?? null);
      },
    );

  async function disconnect() {
    setAskDisconnect(false);
    setError(null);
    try {
      await services.disconnectDrive(true);
      void services.updateSetting("googleDriveBackupEnabled", false).catch(() => undefined);
    } catch {
      setError(
        "Disconnected on this computer, but Google could not be reached to end Tarno's access. You can remove it under Third-party connections in your Google Account.",
      );
    }
    setConnected(false);
  }

  async function showKey() {
    setError(null);
    try {
      const key = await services.recoveryKey();
      if (key === null) {
        setError("Tarno could not confirm it was you, so the recovery key stays hidden.");
      } else {
        setShownKey(key);
      }
    } catch (failure) {
      setError(messageOf(failure, "Tarno could not read this computer's recovery key."));
    }
  }

  const own = (kind: OperationKind) => operation?.kind === kind;
  const signingIn = own("backup") && operation?.phase === "connecting";
  const listingSignIn = own("list") && !connected;
  const label = (kind: OperationKind, idle: string) =>
    own(kind) ? busyLabel(kind, operation?.phase) : idle;

  return (
    <div className="backup-tab">
      <Section title="What to back up">
        <Row
          label="Back up images"
          detail="Off keeps every other clip and makes backups much smaller; images are most of a library's size"
          toggle={{
            on: pictures,
            onChange: (on) => {
              setPictures(on);
              void services.updateSetting("backupPictures", on);
            },
          }}
        />
      </Section>
      <Section title="Backup files">
        <Row
          label="Export history…"
          detail="Save an encrypted .tarno file to Downloads"
          control={
            <Button disabled={busy} onClick={() => void exportFile()}>
              {label("export", "Export")}
            </Button>
          }
        />
        <Row
          label="Import backup…"
          detail="Restore a .tarno backup by merging it into your library or replacing the library"
          control={
            <>
              <Button disabled={busy} onClick={() => picker.current?.click()}>
                {label("open", "Choose file")}
              </Button>
              <input
                ref={picker}
                type="file"
                hidden
                accept=".tarno,application/json,.json"
                aria-label="Backup file"
                onClick={(event) => {
                  // Cleared first, so the same file chosen again still counts as a change.
                  event.currentTarget.value = "";
                }}
                onChange={(event) => {
                  const file = event.currentTarget.files?.[0];
                  event.currentTarget.value = "";
                  if (file) void chooseFile(file);
                }}
              />
            </>
          }
        />
      </Section>
      <Section title="Cloud backups">
        <Row
          label="Back up to Google Drive"
          detail="Create a new encrypted snapshot for this computer; keep its three newest"
          control={
            <Button
              variant="primary"
              disabled={busy && !signingIn}
              onClick={() => (signingIn ? services.cancelDriveSignIn() : void backUp())}
            >
              {label("backup", connected ? "Back up now" : "Sign in and back up")}
            </Button>
          }
        />
        <Row
          label="Manage Google Drive backups"
          detail="Restore or permanently delete a snapshot from this or another computer"
          control={
            <Button
              disabled={busy && !listingSignIn}
              onClick={() => (listingSignIn ? services.cancelDriveSignIn() : void listCloud())}
            >
              {listingSignIn ? "Cancel sign-in" : label("list", "Choose backup")}
            </Button>
          }
        />
        {connected && (
          <div className="backup-danger">
            <Row
              label="Disconnect Google Drive"
              detail="Revoke Tarno access and remove the saved credential; backups remain until deleted"
              control={
                <Button variant="danger" disabled={busy} onClick={() => setAskDisconnect(true)}>
                  Disconnect
                </Button>
              }
            />
          </div>
        )}
      </Section>
      <Section title="Recovery key">
        <Row
          label="Show recovery key…"
          detail="Keep it in your password manager. A backup opens only with it, so on a new computer it is what lets you restore"
          control={<Button onClick={() => void showKey()}>Show</Button>}
        />
        <Row
          label="Use a recovery key…"
          detail="On a computer set up again: take back your key, so the backups it made open here"
          control={
            <Button disabled={busy} onClick={() => setEnteringKey(true)}>
              Enter key
            </Button>
          }
        />
      </Section>
      <Note>
        Backups are encrypted with this device group’s recovery key and leave out passwords, tokens
        and other secrets. A computer’s backups restore on any of your computers; your phone keeps
        its own.
      </Note>
      {error && (
        <p className="backup-line backup-error" role="alert">
          {error}
        </p>
      )}
      {message && (
        <p className="backup-line" role="status">
          {message}
        </p>
      )}
      {importResult && (
        <p className="backup-line" role="status">
          {importSummary(importResult, locale)}
        </p>
      )}

      {pending && (
        <Dialog title="Import this backup?" onClose={cancelImport} initialFocus="last">
          <p className="backup-dialog-text">
            It contains {importContents(pending.clips, pending.collections)}. Merge keeps everything
            you have now and adds what's missing. Replace deletes your current clips and collections
            on every device first, then restores the backup.
          </p>
          <p className="backup-dialog-small">
            Secrets aren't stored in backups, so they won't be restored either way.
          </p>
          <div className="dialog-actions">
            <Button disabled={cancelling} onClick={cancelImport}>
              {cancelling ? "Cancelling…" : "Cancel"}
            </Button>
            <Button
              variant="danger"
              disabled={importing}
              onClick={() => void startImport("replace")}
            >
              Replace everything
            </Button>
            <Button
              variant="primary"
              disabled={importing}
              onClick={() => void startImport("merge")}
            >
              {importing ? "Importing…" : "Merge into library"}
            </Button>
          </div>
        </Dialog>
      )}

      {candidates && !toDelete && (
        <Dialog
          title={
            candidates[0]?.provider === "icloud"
              ? "Manage iCloud backups"
              : "Manage Google Drive backups"
          }
          onClose={() => {
            if (!busy) setCandidates(null);
          }}
          width={520}
        >
          <p className="backup-dialog-text">
            Each computer keeps its own three newest. Restoring adds what your library is missing
            and never overwrites what it has.
          </p>
          <ul className="backup-candidates">
            {candidates.map((entry) => (
              <li key={entry.id} className="backup-candidate">
                <button
                  type="button"
                  className="backup-candidate-main"
                  disabled={busy}
                  onClick={() => void restoreEntry(entry)}
                >
                  <span className="backup-candidate-name">
                    {entry.thisDevice ? "This computer" : entry.deviceName}
                    {entry.legacy ? " · Older format" : ""}
                  </span>
                  <span className="backup-candidate-detail">
                    {localDateTime(entry.createdAt, locale)}
                    {entry.clips !== null
                      ? ` · ${entry.clips.toLocaleString(locale)} clips · ${(entry.collections ?? 0).toLocaleString(locale)} collections`
                      : ""}
                  </span>
                </button>
                <Button variant="danger" disabled={busy} onClick={() => setToDelete(entry)}>
                  Delete
                </Button>
              </li>
            ))}
          </ul>
          {own("restore") && (
            <p className="backup-line" role="status">
              {restoreProgress(operation?.phase)}
            </p>
          )}
          {error && !own("restore") && (
            <p className="backup-line backup-error" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            <Button disabled={busy} onClick={() => setCandidates(null)}>
              Cancel
            </Button>
          </div>
        </Dialog>
      )}

      {toDelete && (
        <ConfirmDialog
          title={`Delete ${toDelete.deviceName} backup?`}
          message={`Permanently delete the backup from ${localDateTime(toDelete.createdAt, locale)}? This cannot be undone.`}
          confirmLabel="Delete backup"
          onCancel={() => setToDelete(null)}
          onConfirm={() => {
            const entry = toDelete;
            setToDelete(null);
            void deleteEntry(entry);
          }}
        />
      )}

      {askDisconnect && (
        <ConfirmDialog
          title="Disconnect Google Drive?"
          message="Tarno stops backing up to Drive and gives up its access to your account. Backups already in Drive stay there until you delete them."
          confirmLabel="Disconnect"
          onCancel={() => setAskDisconnect(false)}
          onConfirm={() => void disconnect()}
        />
      )}

      {shownKey !== null && (
        <RecoveryKeyDialog
          value={shownKey}
          onCopy={async () => {
            try {
              await services.copyText(shownKey);
              setMessage("Recovery key copied. Paste it into your password manager.");
            } catch {
              setError("Could not copy the recovery key.");
            }
          }}
          onClose={() => setShownKey(null)}
        />
      )}

      {enteringKey && (
        <UseKeyDialog
          use={(text) => services.useRecoveryKey(text)}
          onDone={(text) => {
            setEnteringKey(false);
            setMessage(text);
          }}
          onClose={() => setEnteringKey(false)}
        />
      )}
    </div>
  );
}

function RecoveryKeyDialog({
  value,
  onCopy,
  onClose,
}: {
  value: string;
  onCopy(): Promise<void>;
  onClose(): void;
}) {
  return (
    <Dialog title="Recovery key" onClose={onClose} width={520}>
      <p className="backup-dialog-text">
        With this key, anyone who has your backups can read them. Keep it in your password manager,
        not in a note or a message. Removing a device changes it, so save it again after.
      </p>
      <pre className="backup-key" tabIndex={0}>
        {value}
      </pre>
      <div className="dialog-actions">
        <Button onClick={() => void onCopy()}>Copy</Button>
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </div>
    </Dialog>
  );
}

function UseKeyDialog({
  use,
  onDone,
  onClose,
}: {
  use(text: string): Promise<"already" | "adopted">;
  onDone(message: string): void;
  onClose(): void;
}) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (checking || text.trim() === "") return;
    setChecking(true);
    try {
      const answer = await use(text);
      onDone(
        answer === "already"
          ? "This computer already uses that recovery key."
          : "Recovery key added. Backups made with it now open here: choose one under Cloud backups, or import a backup file.",
      );
    } catch (failure) {
      setError(messageOf(failure, "Tarno could not use that recovery key."));
      setChecking(false);
    }
  }

  return (
    <Dialog title="Use a recovery key" onClose={onClose} width={520}>
      <form onSubmit={(event) => void submit(event)}>
        <p className="backup-dialog-text">
          Paste the key you saved from this computer or another one. Tarno keeps the key it has now
          too, so nothing here stops opening.
        </p>
        <input
          className="tarno-field backup-key-entry"
          aria-label="Recovery key"
          placeholder="TARNO-RK1-…"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            setError(null);
          }}
        />
        {error && (
          <p className="backup-line backup-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <Button onClick={onClose}>Cancel</Button>
          <Button type="submit" variant="primary" disabled={checking || text.trim() === ""}>
            {checking ? "Checking…" : "Use this key"}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
