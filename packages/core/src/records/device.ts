// A device of the sync group: its record, its row in `devices` and back. Rows written before the
// trust state existed read as trusted.
import { optional, withoutUndefined, type Row, type RowParams } from "./row";

export type TrustState = "trusted" | "revoked" | "recovery-required";

export interface Device {
  id: string;
  name: string;
  platform: string;
  lastSeenAt: string;
  lastConvergedAt?: string;
  publicKey: string;
  paired: boolean;
  online: boolean;
  isCurrent: boolean;
  trustState: TrustState;
  revokedAt?: string;
}

/** The columns in the order `deviceParams` binds them. */
export const DEVICE_COLUMNS = [
  "id",
  "name",
  "platform",
  "last_seen_at",
  "public_key",
  "paired",
  "online",
  "is_current",
  "last_converged_at",
  "trust_state",
  "revoked_at",
] as const;

export function deviceFromRow(row: Row): Device {
  return withoutUndefined<Device>({
    id: String(row.id),
    name: String(row.name ?? ""),
    platform: String(row.platform ?? ""),
    lastSeenAt: String(row.last_seen_at ?? ""),
    lastConvergedAt: optional(row.last_converged_at),
    publicKey: String(row.public_key ?? ""),
    paired: row.paired === 1,
    online: row.online === 1,
    isCurrent: row.is_current === 1,
    trustState: (optional(row.trust_state) ?? "trusted") as TrustState,
    revokedAt: optional(row.revoked_at),
  });
}

export function deviceParams(device: Device): RowParams {
  return [
    device.id,
    device.name,
    device.platform,
    device.lastSeenAt,
    device.publicKey,
    device.paired ? 1 : 0,
    device.online ? 1 : 0,
    device.isCurrent ? 1 : 0,
    device.lastConvergedAt ?? null,
    device.trustState ?? "trusted",
    device.revokedAt ?? null,
  ];
}
