// Layout pieces of settings-like views: section headings, cards, rows and banners.
import type { ReactNode } from "react";
import { Toggle } from "./controls";
import { Icon, type IconName } from "./Icon";

export function SectionLabel({ children }: { children: ReactNode }) {
  return <h3 className="section-label">{children}</h3>;
}

export function Card({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={["card", className].filter(Boolean).join(" ")}>{children}</div>;
}

export interface SettingsRowProps {
  label: string;
  icon?: IconName;
  detail?: ReactNode;
  value?: ReactNode;
  toggle?: { checked: boolean; onChange: (checked: boolean) => void; disabled?: boolean };
  chevron?: boolean;
  onClick?: () => void;
}

export function SettingsRow({
  label,
  icon,
  detail,
  value,
  toggle,
  chevron,
  onClick,
}: SettingsRowProps) {
  const content = (
    <>
      {icon && <Icon name={icon} className="settings-row-icon" />}
      <span className="settings-row-text">
        <span className="settings-row-label">{label}</span>
        {detail && <span className="settings-row-detail">{detail}</span>}
      </span>
      {value !== undefined && <span className="settings-row-value">{value}</span>}
      {chevron && <Icon name="chevron-right" className="settings-row-chevron" />}
    </>
  );
  if (onClick) {
    return (
      <button type="button" className="settings-row" data-setting-label={label} onClick={onClick}>
        {content}
      </button>
    );
  }
  return (
    <div className="settings-row" data-setting-label={label}>
      {content}
      {toggle && (
        <Toggle
          label={label}
          checked={toggle.checked}
          onChange={toggle.onChange}
          disabled={toggle.disabled}
        />
      )}
    </div>
  );
}

export type BannerTone = "success" | "warning" | "danger" | "neutral";

export function StatusBanner({ tone, children }: { tone: BannerTone; children: ReactNode }) {
  return (
    <div className="status-banner" data-tone={tone} role={tone === "danger" ? "alert" : "status"}>
      {children}
    </div>
  );
}
