// Loading placeholders of the main window: a status line, and a pending library that stays
// quiet for its first second so that a quick load does not flash a spinner.
import { useEffect, useState } from "react";

export const LIBRARY_PENDING_QUIET_MS = 1000;

export function LoadingStatus({ label }: { label: string }) {
  return (
    <div role="status" aria-live="polite" className="loading-status">
      <span className="spinner" aria-hidden="true" /> {label}
    </div>
  );
}

export function LibraryPending({ loading }: { loading: boolean }) {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (!loading) return;
    const timer = setTimeout(() => setSlow(true), LIBRARY_PENDING_QUIET_MS);
    return () => clearTimeout(timer);
  }, [loading]);
  if (loading && slow) return <LoadingStatus label="Opening your library…" />;
  return <div aria-busy={loading || undefined} />;
}
