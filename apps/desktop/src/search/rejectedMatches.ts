// Meaning-only matches the user turned down on this device: kept in local storage (never
// synced) and left out of later searches by meaning.
import { migrateRejectedIds, validRejectedIds, withRejectedId } from "@tarno/core/search";
import { VersionedLocalStore } from "../foundations/versionedLocalStore";

export const REJECTED_MATCHES_KEY = "tarno.irrelevantSemanticMatches";

interface RejectedMatches {
  rejectedClipIds: string[];
}

const store = new VersionedLocalStore<RejectedMatches>({
  key: REJECTED_MATCHES_KEY,
  version: 1,
  defaults: () => ({ rejectedClipIds: [] }),
  validate: (value): value is RejectedMatches =>
    typeof value === "object" &&
    value !== null &&
    validRejectedIds((value as { rejectedClipIds?: unknown }).rejectedClipIds),
  migrate: (stored) => {
    const ids = migrateRejectedIds(stored);
    return ids ? { rejectedClipIds: ids } : null;
  },
});

/** The ids of rejected meaning matches; an unusable stored value reads as none. */
export function rejectedMatchIds(): string[] {
  return [...store.read().rejectedClipIds];
}

export function recordIrrelevantMatch(clipId: string): void {
  store.write({ rejectedClipIds: withRejectedId(rejectedMatchIds(), clipId) });
}
