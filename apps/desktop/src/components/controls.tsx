// Small controls every view shares: key caps and chords, the status dot, the toggle switch,
// the labelled text field and the button.
import { Fragment, useId } from "react";
import type { ButtonHTMLAttributes, CSSProperties, InputHTMLAttributes, ReactNode } from "react";

export function KeyCap({ children }: { children: ReactNode }) {
  return (
    <kbd
      className="mono key-cap"
      style={{
        fontSize: 11,
        fontWeight: 600,
        border: "1px solid var(--border)",
        borderRadius: 4,
        padding: "1px 5px",
      }}
    >
      {children}
    </kbd>
  );
}

const LEADING_SYMBOLS = ["⌘", "⌥", "⌃", "⇧"];

/**
 * The keys of an accelerator. "+" separates keys only after a non-blank part and before a
 * character other than a space, so "Ctrl++" keeps its plus key; symbol chords such as "⇧⌘V"
 * split off each leading modifier symbol.
 */
export function splitChord(accelerator: string): string[] {
  const parts: string[] = [];
  if (accelerator.includes("+")) {
    let part = "";
    for (let i = 0; i < accelerator.length; i++) {
      const ch = accelerator[i]!;
      const next = accelerator[i + 1];
      if (ch === "+" && part.trim() !== "" && next !== undefined && next !== " ") {
        parts.push(part.trim());
        part = "";
      } else {
        part += ch;
      }
    }
    if (part.trim() !== "") parts.push(part.trim());
    return parts;
  }
  let rest = accelerator;
  while (rest.length > 0 && LEADING_SYMBOLS.includes(rest[0]!)) {
    parts.push(rest[0]!);
    rest = rest.slice(1);
  }
  if (rest.trim() !== "") parts.push(rest.trim());
  return parts;
}

export function ShortcutChord({ accelerator }: { accelerator: string }) {
  return (
    <span className="shortcut-chord" aria-label={accelerator}>
      {splitChord(accelerator).map((part, i) => (
        <Fragment key={i}>
          {i > 0 && (
            <span className="shortcut-plus" aria-hidden="true">
              +
            </span>
          )}
          <span className="shortcut-chord-part" aria-hidden="true">
            <KeyCap>{part}</KeyCap>
          </span>
        </Fragment>
      ))}
    </span>
  );
}

export function StatusDot({
  size = 7,
  color = "var(--synced)",
  label,
}: {
  size?: number;
  color?: string;
  label?: string;
}) {
  return (
    <span
      className="status-dot"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      style={{
        display: "inline-block",
        width: size,
        height: size,
        borderRadius: "50%",
        background: color,
      }}
    />
  );
}

export interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
  /** The id of the text that says what the switch does. */
  describedBy?: string;
}

export function Toggle({ checked, onChange, label, disabled = false, describedBy }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      aria-describedby={describedBy}
      disabled={disabled}
      className="tarno-toggle"
      data-no-press-motion=""
      onClick={() => onChange(!checked)}
      style={{
        position: "relative",
        width: 40,
        height: 24,
        borderRadius: 12,
        border: "none",
        padding: 0,
        background: checked ? "var(--brand)" : "var(--toggle-off)",
        opacity: disabled ? 0.5 : 1,
      }}
    >
      <span
        className="tarno-toggle-knob"
        style={{
          position: "absolute",
          top: 2,
          left: checked ? 18 : 2,
          width: 20,
          height: 20,
          borderRadius: "50%",
          background: "#fff",
          transition: "left var(--dur-base) var(--ease)",
        }}
      />
    </button>
  );
}

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id"> {
  label: string;
  description?: string;
}

export function TextField({ label, description, className, ...input }: TextFieldProps) {
  const id = useId();
  const descriptionId = `${id}-description`;
  return (
    <div className="text-field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        className={["tarno-field", className].filter(Boolean).join(" ")}
        aria-describedby={description ? descriptionId : undefined}
        {...input}
      />
      {description && (
        <p id={descriptionId} className="text-field-description">
          {description}
        </p>
      )}
    </div>
  );
}

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "dark" | "glass";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
}

export function Button({
  variant = "secondary",
  className,
  style,
  type = "button",
  disabled,
  ...rest
}: ButtonProps) {
  const merged: CSSProperties = disabled ? { opacity: 0.5, ...style } : { ...style };
  return (
    <button
      type={type}
      disabled={disabled}
      data-variant={variant}
      className={["tarno-button", `tarno-button-${variant}`, className].filter(Boolean).join(" ")}
      style={merged}
      {...rest}
    />
  );
}
