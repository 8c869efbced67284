// The collection dialogs the main window opens: new collection, icon and colour, and the
// delete and keep-on-this-device confirmations.
import { useState, type ReactNode } from "react";
import {
  COLLECTION_COLORS,
  COLLECTION_ICONS,
  DEFAULT_COLLECTION_COLOR,
  DEFAULT_COLLECTION_ICON,
} from "@tarno/core/records";
import { Dialog } from "../../components/Dialog";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import {
  CHANGE_FAILED,
  CREATE_FAILED,
  DELETE_FAILED,
  deleteCollectionBody,
  deleteCollectionTitle,
  failureText,
  localOnlyCollectionBody,
  localOnlyCollectionTitle,
} from "./texts";
import "../../styles/collections.css";

/** The icon on a tint of its colour, as chips and dialog headers show it. */
export function CollectionBadge({
  icon,
  color,
  size = 32,
}: {
  icon: string;
  color: string;
  size?: number;
}) {
  return (
    <span
      className="collection-badge"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        fontSize: Math.round(size * 0.55),
        background: `color-mix(in srgb, ${color} 18%, transparent)`,
        boxShadow: `inset 0 0 0 1px color-mix(in srgb, ${color} 45%, transparent)`,
      }}
    >
      {icon}
    </span>
  );
}

function IconGrid({ value, onChange }: { value: string; onChange: (icon: string) => void }) {
  return (
    <fieldset className="collection-picker">
      <legend>Icon</legend>
      <div className="collection-icon-grid" role="radiogroup" aria-label="Icon">
        {COLLECTION_ICONS.map((icon) => (
          <button
            key={icon}
            type="button"
            role="radio"
            aria-checked={icon === value}
            aria-label={icon}
            className="collection-icon-choice"
            onClick={() => onChange(icon)}
          >
            {icon}
          </button>
        ))}
      </div>
    </fieldset>
  );
}

function ColorRow({ value, onChange }: { value: string; onChange: (color: string) => void }) {
  return (
    <fieldset className="collection-picker">
      <legend>Color</legend>
      <div className="collection-color-row" role="radiogroup" aria-label="Color">
        {COLLECTION_COLORS.map((color) => (
          <button
            key={color}
            type="button"
            role="radio"
            aria-checked={color === value}
            aria-label={color}
            className="collection-color-choice"
            style={{ background: color }}
            onClick={() => onChange(color)}
          >
            {color === value && <Icon name="check" size={14} />}
          </button>
        ))}
      </div>
    </fieldset>
  );
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p role="alert" className="collection-dialog-error">
      {text}
    </p>
  ) : null;
}

export interface NewCollectionDialogProps {
  onCreate: (name: string, icon: string, color: string) => Promise<unknown>;
  onClose: () => void;
}

export function NewCollectionDialog({ onCreate, onClose }: NewCollectionDialogProps) {
  const [name, setName] = useState("");
  const [icon, setIcon] = useState(DEFAULT_COLLECTION_ICON);
  const [color, setColor] = useState(DEFAULT_COLLECTION_COLOR);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blank = name.trim() === "";

  const create = async () => {
    if (blank || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onCreate(name.trim(), icon, color);
      onClose();
    } catch (failure) {
      setError(failureText(failure, CREATE_FAILED));
      setBusy(false);
    }
  };

  return (
    <Dialog
      title="New collection"
      onClose={onClose}
      width={420}
      initialFocus=".collection-name-field"
      className="collection-dialog"
    >
      <div className="collection-dialog-header">
        <CollectionBadge icon={icon} color={color} size={40} />
        <div>
          <div className="collection-dialog-name">{blank ? "New collection" : name}</div>
          <div className="collection-dialog-hint">
            Name it and pick a look. You can change both later.
          </div>
        </div>
      </div>
      <input
        className="tarno-field collection-name-field"
        aria-label="Collection name"
        placeholder="Collection name"
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            void create();
          }
        }}
      />
      <IconGrid value={icon} onChange={setIcon} />
      <ColorRow value={color} onChange={setColor} />
      <ErrorLine text={error} />
      <div className="dialog-actions">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={blank || busy} onClick={() => void create()}>
          Create collection
        </Button>
      </div>
    </Dialog>
  );
}

export interface AppearanceDialogProps {
  name: string;
  icon: string;
  color: string;
  onSave: (icon: string, color: string) => Promise<unknown>;
  onClose: () => void;
}

export function AppearanceDialog(props: AppearanceDialogProps) {
  const [icon, setIcon] = useState(props.icon);
  const [color, setColor] = useState(props.color);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    try {
      await props.onSave(icon, color);
      props.onClose();
    } catch (failure) {
      setError(failureText(failure, CHANGE_FAILED));
    }
  };
  return (
    <Dialog
      title="Change icon & color"
      onClose={props.onClose}
      width={420}
      className="collection-dialog"
    >
      <div className="collection-dialog-header">
        <CollectionBadge icon={icon} color={color} size={40} />
        <div className="collection-dialog-name">{props.name}</div>
      </div>
      <IconGrid value={icon} onChange={setIcon} />
      <ColorRow value={color} onChange={setColor} />
      <ErrorLine text={error} />
      <div className="dialog-actions">
        <Button onClick={props.onClose}>Cancel</Button>
        <Button variant="primary" onClick={() => void save()}>
          Save
        </Button>
      </div>
    </Dialog>
  );
}

export interface ConfirmActionProps {
  title: string;
  paragraphs: readonly string[];
  confirmLabel: string;
  /** The work the confirmation starts; a failure is shown and the dialog stays. */
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
  failure: string;
  danger?: boolean;
  children?: ReactNode;
}

/** A question with Cancel and one action; the action's failure is shown in place. */
export function ConfirmAction(props: ConfirmActionProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.onConfirm();
      props.onClose();
    } catch (failure) {
      setError(failureText(failure, props.failure));
      setBusy(false);
    }
  };
  return (
    <Dialog title={props.title} onClose={props.onClose} width={440} className="confirm-dialog">
      <div className="confirm-dialog-body">
        {props.danger !== false && (
          <Icon name="alert-triangle" size={20} className="confirm-dialog-icon" />
        )}
        <div className="confirm-dialog-text">
          {props.paragraphs.map((text) => (
            <p key={text}>{text}</p>
          ))}
          {props.children}
        </div>
      </div>
      <ErrorLine text={error} />
      <div className="dialog-actions">
        <Button onClick={props.onClose}>Cancel</Button>
        <Button
          variant={props.danger === false ? "primary" : "danger"}
          disabled={busy}
          onClick={() => void confirm()}
        >
          {props.confirmLabel}
        </Button>
      </div>
    </Dialog>
  );
}

export interface CollectionConfirmProps {
  name: string;
  count: number;
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
}

export function DeleteCollectionDialog({
  name,
  count,
  onConfirm,
  onClose,
}: CollectionConfirmProps) {
  return (
    <ConfirmAction
      title={deleteCollectionTitle(name)}
      paragraphs={[deleteCollectionBody(count)]}
      confirmLabel="Delete collection"
      failure={DELETE_FAILED}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}

export function LocalOnlyCollectionDialog({
  name,
  count,
  onConfirm,
  onClose,
}: CollectionConfirmProps) {
  return (
    <ConfirmAction
      title={localOnlyCollectionTitle(name)}
      paragraphs={localOnlyCollectionBody(count)}
      confirmLabel="Keep on this device"
      failure={CHANGE_FAILED}
      danger={false}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}
