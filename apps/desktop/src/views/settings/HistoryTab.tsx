// History & storage: how long clips are kept (asking before a shorter time deletes any), what
// the library takes on disk and its clean-up, unreadable rows, and the two destructive actions.
import { useEffect, useState } from "react";
import { Button } from "../../components/controls";
import { ConfirmDialog } from "../../components/Dialog";
import { userMessageOf } from "../../errors/categories";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { logWarn } from "../../errors/log";
import { pageClipRepo } from "../../store/pageStore";
import { Choice, Row, Section } from "./rows";
import { useSettingsRecord } from "./record";
import {
  cleanupMessage,
  keepsAsLong,
  megabytes,
  RETENTION_BODY,
  RETENTION_CHOICES,
  retentionLabel,
  retentionQuestion,
  unreadableText,
  usageText,
} from "./texts";

type Asking =
  { kind: "retention"; days: number; title: string } | { kind: "clear" } | { kind: "reset" };

const DEFAULT_RETENTION = 90;

/** Wipes everything this computer holds of Tarno, then quits. */
async function factoryReset(): Promise<void> {
  await invokeNative("factory_reset", {}, NO_PREVIEW, { announce: false });
  try {
    localStorage.clear();
  } catch {
    // A refused local storage has nothing left to clear.
  }
  await invokeNative("quit_app", {}, undefined, { announce: false });
}

export function HistoryTab({ onTab }: { onTab(tab: string): void }) {
  const [settings, write] = useSettingsRecord();
  const repo = pageClipRepo();
  const retention =
    typeof settings.retentionDays === "number" ? settings.retentionDays : DEFAULT_RETENTION;
  const [asking, setAsking] = useState<Asking | null>(null);
  const [usage, setUsage] = useState<string | null>(null);
  const [cleanup, setCleanup] = useState<string | null>(null);
  const [cleaning, setCleaning] = useState(false);
  const [unreadable, setUnreadable] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    repo?.storageUsage().then(
      (answer) => live && setUsage(usageText(answer)),
      (error: unknown) => logWarn("settings.storage.usage.failed", {}, error),
    );
    repo?.invalidClipRecords().then(
      (rows) => live && setUnreadable(rows.length),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [repo]);

  const chooseRetention = async (days: number) => {
    if (days === retention) return;
    if (keepsAsLong(retention, days)) return void write("retentionDays", days);
    const older = repo ? await repo.clipsOutsideRetention(days).catch(() => -1) : -1;
    if (older === 0) return void write("retentionDays", days);
    setAsking({ kind: "retention", days, title: retentionQuestion(older, days) });
  };

  const cleanUp = async () => {
    if (!repo) return;
    setCleaning(true);
    try {
      const report = await repo.cleanupStorage();
      setCleanup(cleanupMessage(report));
      const after = await repo.storageUsage().catch(() => null);
      if (after) setUsage(`${megabytes(after.totalBytes)} after cleanup`);
    } catch (error) {
      setCleanup(userMessageOf(error) || "Could not clean up storage.");
    } finally {
      setCleaning(false);
    }
  };

  const confirm = async (what: Asking) => {
    setAsking(null);
    setFailure(null);
    if (what.kind === "retention") return void write("retentionDays", what.days);
    if (what.kind === "clear") {
      try {
        await repo?.clearAll();
      } catch (error) {
        const message = userMessageOf(error);
        setFailure(
          message
            ? `Could not clear every clip: ${message} Retry after checking storage.`
            : "Could not clear every clip. Retry after checking storage.",
        );
      }
      return;
    }
    try {
      await factoryReset();
    } catch (error) {
      setFailure(userMessageOf(error) || "Tarno could not complete the factory reset.");
    }
  };

  return (
    <>
      <Section title="Keep clips for">
        <Row
          label="Keep history"
          detail="Older clips are deleted automatically. Pinned clips are always kept."
          control={
            <Choice
              label="Keep history"
              value={retention}
              options={RETENTION_CHOICES.map((choice) => ({
                value: choice.days,
                label: choice.label,
              }))}
              onChange={(days) => void chooseRetention(days)}
              describe={retentionLabel}
            />
          }
        />
      </Section>
      <Section title="Storage">
        <Row
          label="Storage usage"
          detail={
            <>
              {usage ?? "Calculating…"}
              {cleanup && (
                <span className="settings-row-status" role="status">
                  {cleanup}
                </span>
              )}
            </>
          }
          control={
            <Button disabled={cleaning || !repo} onClick={() => void cleanUp()}>
              Clean up safely
            </Button>
          }
        />
        {unreadable > 0 && (
          <Row
            label="Unreadable clips"
            detail={unreadableText(unreadable)}
            control={<Button onClick={() => onTab("Support")}>Get help</Button>}
          />
        )}
      </Section>
      <Section title="Danger zone">
        <Row
          label="Clear all clips"
          detail="Move every clip to Trash; other devices follow on the next sync"
          message={failure}
          onChoose={() => setAsking({ kind: "clear" })}
        />
        <Row
          label="Factory reset…"
          detail="Wipe the local database, settings, pairing identity and encryption keys"
          onChoose={() => setAsking({ kind: "reset" })}
        />
      </Section>
      {asking?.kind === "retention" && (
        <ConfirmDialog
          title={asking.title}
          message={<p className="confirm-dialog-text">{RETENTION_BODY}</p>}
          confirmLabel="Delete older clips"
          onConfirm={() => void confirm(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
      {asking?.kind === "clear" && (
        <ConfirmDialog
          title="Clear all clips?"
          message={
            <p className="confirm-dialog-text">
              Every clip moves to Trash, on this computer and, with the next sync, on your other
              devices. Restore them from Trash within 30 days; after that they are deleted for good.
            </p>
          }
          confirmLabel="Clear all clips"
          onConfirm={() => void confirm(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
      {asking?.kind === "reset" && (
        <ConfirmDialog
          title="Factory reset Tarno?"
          message={
            <p className="confirm-dialog-text">
              The local database, trash, collections, blobs, settings, pairing identity and
              encryption keys are removed from this computer for good. Your other devices must be
              reset separately. Tarno quits when it has finished.
            </p>
          }
          confirmLabel="Factory reset"
          onConfirm={() => void confirm(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
    </>
  );
}
