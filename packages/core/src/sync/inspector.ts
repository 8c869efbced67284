// The words of the sync inspector: how long ago something happened and how a peer stands.
import type { EnginePeerInspection } from "./engine";

/** "59s ago", "2m ago", "3h ago", "2d ago"; "unknown" for a time that is not a number. */
export function inspectorAge(at: unknown, now: number): string {
  if (typeof at !== "number" || !Number.isFinite(at)) return "unknown";
  const n = Math.max(0, Math.floor((now - at) / 1000));
  if (n < 60) return `${n}s ago`;
  if (n < 3_600) return `${Math.round(n / 60)}m ago`;
  if (n < 86_400) return `${Math.round(n / 3_600)}h ago`;
  return `${Math.round(n / 86_400)}d ago`;
}

/** How a reachable peer's session stands. */
export function peerState(peer: Pick<EnginePeerInspection, "route" | "session">): string {
  if (!peer.route || !peer.session) return "no session (identity key unknown?)";
  if (!peer.session.heardFrom) return "waiting for the peer's have";
  return peer.session.converged ? "in sync" : "catching up";
}
