// The row kinds of the settings tabs: sections holding a group of rows, rows with a switch, a
// value control or a chevron, banners and notes. Every row carries its label as
// `data-setting-label`, which is how the settings search finds it.
import { useId, type ReactNode } from "react";
import { Toggle } from "../../components/controls";
import { SectionLabel } from "../../components/layout";
import type { Tone } from "./texts";

export function Section({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="settings-section" aria-label={title}>
      {title && <SectionLabel>{title}</SectionLabel>}
      <div className="card settings-group">{children}</div>
    </section>
  );
}

export interface RowProps {
  label: string;
  detail?: ReactNode;
  /** Shown in the danger colour under the detail. */
  message?: string | null;
  toggle?: { on: boolean; onChange(on: boolean): void; disabled?: boolean };
  /** A value control: buttons, a select, a key cap. */
  control?: ReactNode;
  /** The whole row acts. */
  onChoose?: () => void;
}

export function Row({ label, detail, message, toggle, control, onChoose }: RowProps) {
  // The row is a named group whose detail describes it, so a screen reader reads the line under
  // a setting with the setting and its switch.
  const id = useId();
  const detailId = detail ? `${id}-detail` : undefined;
  const describedBy = [detailId, message ? `${id}-message` : undefined].filter(Boolean).join(" ");
  const text = (
    <span className="settings-row-text">
      <span className="settings-row-label" id={`${id}-label`}>
        {label}
      </span>
      {detail && (
        <span className="settings-row-detail" id={detailId}>
          {detail}
        </span>
      )}
      {message && (
        <span className="settings-row-message" role="alert" id={`${id}-message`}>
          {message}
        </span>
      )}
    </span>
  );
  if (onChoose) {
    return (
      <button
        type="button"
        className="settings-row settings-row-chevron"
        data-setting-label={label}
        onClick={onChoose}
      >
        {text}
        <span className="settings-row-chevron-mark" aria-hidden="true">
          ›
        </span>
      </button>
    );
  }
  return (
    <div
      className="settings-row"
      data-setting-label={label}
      role="group"
      aria-labelledby={`${id}-label`}
      aria-describedby={describedBy || undefined}
    >
      {text}
      {control !== undefined && <span className="settings-row-value">{control}</span>}
      {toggle && (
        <Toggle
          label={label}
          describedBy={detailId}
          checked={toggle.on}
          onChange={toggle.onChange}
          disabled={toggle.disabled}
        />
      )}
    </div>
  );
}

export interface ChoiceProps<T extends string | number> {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange(value: T): void;
  disabled?: boolean;
  /** How a stored value that is not among the options reads. */
  describe?: (value: T) => string;
}

/** A select whose options carry typed values. */
export function Choice<T extends string | number>({
  label,
  value,
  options,
  onChange,
  disabled,
  describe = String,
}: ChoiceProps<T>) {
  const known = options.some((option) => option.value === value);
  return (
    <select
      className="tarno-field settings-choice"
      aria-label={label}
      value={String(value)}
      disabled={disabled}
      onChange={(event) => {
        const picked = options.find((option) => String(option.value) === event.target.value);
        if (picked) onChange(picked.value);
      }}
    >
      {!known && <option value={String(value)}>{describe(value)}</option>}
      {options.map((option) => (
        <option key={String(option.value)} value={String(option.value)}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

export interface BannerProps {
  tone: Tone;
  title: string;
  detail: ReactNode;
  label?: string;
  children?: ReactNode;
}

export function Banner({ tone, title, detail, label, children }: BannerProps) {
  return (
    <div
      className="settings-banner"
      data-tone={tone}
      data-setting-label={label}
      role={tone === "danger" ? "alert" : "status"}
    >
      <span className="settings-banner-text">
        <strong className="settings-banner-title">{title}</strong>
        <span className="settings-banner-detail">{detail}</span>
      </span>
      {children && <span className="settings-banner-actions">{children}</span>}
    </div>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="settings-note">{children}</p>;
}
