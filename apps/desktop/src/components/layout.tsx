// Layout pieces of settings-like views.
import type { ReactNode } from "react";

export function SectionLabel({ children }: { children: ReactNode }) {
  return <h3 className="section-label">{children}</h3>;
}
