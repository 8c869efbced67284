// The clip views' empty states and the warning banner.
import type { ReactNode } from "react";
import { Icon, type IconName } from "../../components/Icon";
import { emptyText, type EmptyKind } from "./emptyStates";
import "./kit.css";

const ICONS: Partial<Record<EmptyKind, IconName>> = {
  "empty-pinned": "pin",
  "empty-stack": "layers",
  "empty-snippets": "zap",
  "empty-trash": "trash",
  "empty-collection": "folder",
  "empty-label": "hash",
  "empty-type": "type",
  "empty-smart": "star",
  "no-matching-filters": "search",
  "no-results": "search",
  "no-results-in-view": "search",
  offline: "wifi",
  "sync-paused": "pause",
  "device-unpaired": "alert-triangle",
  "clipboard-revoked": "shield",
};

export interface EmptyAction {
  label: string;
  onClick(): void;
}

export interface EmptyStateProps {
  kind: EmptyKind;
  query?: string;
  name?: string;
  detail?: string;
  primary?: EmptyAction;
  secondary?: EmptyAction;
  /** The capture pill: its text, and whether capture is running. */
  captureStatus?: { detail: string; active: boolean };
  compact?: boolean;
  /** Texts that replace the table's, for views that word a state their own way. */
  title?: string;
  body?: string;
}

function Outlines() {
  return (
    <span className="kit-empty-outlines" aria-hidden="true">
      <span />
      <span />
    </span>
  );
}

export function EmptyState(props: EmptyStateProps) {
  const text = emptyText(props.kind, props);
  const iconSize = props.compact ? 46 : 64;
  const outlines = props.kind === "empty-library" || props.kind === "empty-search";
  const pill =
    props.captureStatus ??
    (props.kind === "empty-library" && !props.primary
      ? { detail: "Waiting for your first clip", active: true }
      : undefined);
  return (
    <div
      className="kit-empty"
      role="status"
      data-empty={props.kind}
      data-tone={text.tone}
      data-compact={props.compact ? "" : undefined}
    >
      {outlines ? (
        <Outlines />
      ) : (
        <span
          className="kit-empty-icon"
          style={{ width: iconSize, height: iconSize }}
          aria-hidden="true"
        >
          <Icon name={ICONS[props.kind] ?? "clipboard"} size={Math.round(iconSize * 0.42)} />
        </span>
      )}
      <h2 className="kit-empty-title">{props.title ?? text.title}</h2>
      <p className="kit-empty-body">{props.body ?? text.body}</p>
      {pill && (
        <span className="kit-empty-pill" data-active={pill.active ? "true" : "false"}>
          {pill.detail}
        </span>
      )}
      {props.primary && (
        <button type="button" className="kit-empty-primary" onClick={props.primary.onClick}>
          {props.primary.label}
        </button>
      )}
      {props.secondary && (
        <button type="button" className="kit-empty-secondary" onClick={props.secondary.onClick}>
          {props.secondary.label}
        </button>
      )}
    </div>
  );
}

export function WarningBanner({ title, body }: { title: string; body: ReactNode }) {
  return (
    <div className="kit-warning" role="alert">
      <Icon name="alert-triangle" size={16} />
      <div>
        <strong>{title}</strong>
        <p>{body}</p>
      </div>
    </div>
  );
}
