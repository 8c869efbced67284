// The developers' view of a running sync: this device's vector, every reachable peer's session,
// and the paired devices that are not reachable, read again every second.
import { useEffect, useState } from "react";
import type { Device } from "@tarno/core/records";
import {
  deviceDisplayName,
  inspectorAge,
  peerState,
  type EngineInspection,
  type EnginePeerInspection,
  type SyncVector,
} from "@tarno/core/sync";
import { messageOf } from "@tarno/core/shared";
import "./sync.css";

export type InspectedDevice = Device & { syncBacklog?: number };

export interface SyncInspection {
  inspection: EngineInspection | null;
  devices: readonly InspectedDevice[];
}

export interface SyncInspectorProps {
  inspect(): Promise<SyncInspection>;
  copyText(text: string): Promise<unknown>;
  now?: () => number;
  everyMs?: number;
}

type Read =
  | { phase: "waiting" }
  | { phase: "failed"; error: string }
  | { phase: "read"; value: SyncInspection };

function Fact({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="sync-inspector-fact">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

function VectorTable({
  ours,
  theirs,
  sentUpTo,
  devices,
}: {
  ours: SyncVector;
  theirs?: SyncVector;
  sentUpTo?: SyncVector;
  devices: readonly InspectedDevice[];
}) {
  const peer = theirs !== undefined;
  const origins = [
    ...new Set([
      ...Object.keys(ours),
      ...Object.keys(theirs ?? {}),
      ...Object.keys(sentUpTo ?? {}),
    ]),
  ].sort();
  if (origins.length === 0) return <p className="sync-inspector-empty">Empty vector.</p>;
  const named = new Map(devices.map((d) => [d.id, deviceDisplayName(d.name)]));
  const cell = (v: SyncVector | undefined, origin: string) =>
    v?.[origin] === undefined ? "-" : String(v[origin]);
  return (
    <table className="sync-inspector-vector">
      <thead>
        <tr>
          <th>Origin</th>
          <th>Ours</th>
          {peer && <th>Theirs</th>}
          {peer && <th>Sent up to</th>}
        </tr>
      </thead>
      <tbody>
        {origins.map((origin) => {
          const differs = peer && (ours[origin] ?? 0) !== (theirs?.[origin] ?? 0);
          const name = named.get(origin);
          return (
            <tr key={origin} data-differs={differs ? "" : undefined}>
              <td>{name ? `${name} (${origin})` : origin}</td>
              <td>{cell(ours, origin)}</td>
              {peer && <td>{cell(theirs, origin)}</td>}
              {peer && <td>{cell(sentUpTo, origin)}</td>}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

function PeerCard({
  peer,
  vector,
  devices,
  now,
}: {
  peer: EnginePeerInspection;
  vector: SyncVector;
  devices: readonly InspectedDevice[];
  now: number;
}) {
  const device = devices.find((d) => d.id === peer.peerId);
  const session = peer.session;
  const dash = (value: () => string | number) => (session ? value() : "-");
  return (
    <section className="sync-inspector-peer" aria-label={device?.name ?? "Unknown device"}>
      <h4>
        {device ? deviceDisplayName(device.name) : "Unknown device"} <code>{peer.peerId}</code>{" "}
        <span className="sync-inspector-state">{peerState(peer)}</span>
      </h4>
      <dl>
        <Fact label="Route" value={peer.route ?? "none"} />
        <Fact
          label="Reachable on"
          value={peer.reachable.length > 0 ? peer.reachable.join(", ") : "nothing"}
        />
        <Fact label="They lack" value={dash(() => `${peer.theyLack} versions`)} />
        <Fact label="We lack" value={dash(() => `${peer.weLack} versions`)} />
        <Fact label="In flight" value={dash(() => session!.inFlight)} />
        <Fact
          label="Ranges sent / received"
          value={dash(() => `${session!.rangesSent} / ${session!.rangesReceived}`)}
        />
        <Fact label="Their pre-v3 history" value={dash(() => session!.peerSeeded)} />
        <Fact
          label="Last matched"
          value={
            peer.lastConvergedAt === null ? "not this run" : inspectorAge(peer.lastConvergedAt, now)
          }
        />
      </dl>
      <VectorTable
        ours={vector}
        theirs={session?.theirs ?? {}}
        sentUpTo={session?.sentUpTo ?? {}}
        devices={devices}
      />
    </section>
  );
}

function Inspection({
  value,
  now,
  copyText,
}: {
  value: SyncInspection & { inspection: EngineInspection };
  now: number;
  copyText(text: string): Promise<unknown>;
}) {
  const { inspection, devices } = value;
  const peerIds = new Set(inspection.peers.map((p) => p.peerId));
  const unreachable = devices.filter(
    (d) =>
      d.paired &&
      !d.isCurrent &&
      d.id !== inspection.deviceId &&
      d.trustState !== "revoked" &&
      !peerIds.has(d.id),
  );
  return (
    <div className="sync-inspector-body">
      <section className="sync-inspector-device" aria-label="This device">
        <h4>
          This device{" "}
          <button
            type="button"
            className="btn btn-small"
            onClick={() => void copyText(JSON.stringify(value, null, 2)).catch(() => undefined)}
          >
            Copy JSON
          </button>
        </h4>
        <dl>
          <Fact label="Origin" value={inspection.deviceId} />
          <Fact label="Relay" value={inspection.relay} />
          <Fact label="LAN" value={inspection.lan} />
          <Fact label="Pre-v3 history through" value={inspection.seeded} />
          <Fact label="Prefetching images" value={inspection.prefetchingImages ? "yes" : "no"} />
        </dl>
        <VectorTable ours={inspection.vector} devices={devices} />
      </section>
      <h4>
        {inspection.peers.length > 0
          ? `Reachable peers (${inspection.peers.length})`
          : "No peer is reachable on any route."}
      </h4>
      {inspection.peers.map((peer) => (
        <PeerCard
          key={peer.peerId}
          peer={peer}
          vector={inspection.vector}
          devices={devices}
          now={now}
        />
      ))}
      {unreachable.length > 0 && (
        <>
          <h4>{`Paired, not reachable (${unreachable.length})`}</h4>
          {unreachable.map((d) => (
            <section key={d.id} className="sync-inspector-peer" aria-label={d.name}>
              <h4>
                {deviceDisplayName(d.name)} <code>{d.id}</code>{" "}
                <span className="sync-inspector-state">{d.trustState ?? "trusted"}</span>
              </h4>
              <dl>
                <Fact label="Platform" value={d.platform} />
                <Fact label="Last seen" value={d.lastSeenAt} />
                <Fact label="Last matched" value={d.lastConvergedAt ?? "never"} />
                <Fact
                  label="Behind on our writes"
                  value={d.syncBacklog === undefined ? "unknown" : d.syncBacklog}
                />
              </dl>
            </section>
          ))}
        </>
      )}
    </div>
  );
}

export function SyncInspector({
  inspect,
  copyText,
  now = Date.now,
  everyMs = 1_000,
}: SyncInspectorProps) {
  const [read, setRead] = useState<Read>({ phase: "waiting" });
  useEffect(() => {
    let live = true;
    const poll = () =>
      inspect().then(
        (value) => live && setRead({ phase: "read", value }),
        (error: unknown) => live && setRead({ phase: "failed", error: messageOf(error) }),
      );
    void poll();
    const timer = setInterval(() => void poll(), everyMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [inspect, everyMs]);
  let body;
  if (read.phase === "waiting") body = <p>Reading sync state…</p>;
  else if (read.phase === "failed") body = <p>{`Could not read sync state: ${read.error}`}</p>;
  else if (!read.value.inspection) {
    body = (
      <p>No sync runtime in this window. Sync is off, local-only, or owned by another window.</p>
    );
  } else {
    body = (
      <Inspection
        value={read.value as SyncInspection & { inspection: EngineInspection }}
        now={now()}
        copyText={copyText}
      />
    );
  }
  return <div className="sync-inspector">{body}</div>;
}
