// The ignore list of the Capture settings: the user's rules with their switches, and the form
// that adds an app, domain or pattern rule (apps chosen from the installed ones or typed).
import { useEffect, useId, useMemo, useRef, useState } from "react";
import {
  type InstalledApp,
  IGNORE_FORM_ERROR,
  type IgnoreRule,
  type IgnoreRuleAction,
  type IgnoreRuleKind,
  type NewIgnoreRule,
} from "@tarno/core/capture";
import { Button, Toggle } from "../../components/controls";

export interface IgnoreListProps {
  rules: readonly IgnoreRule[];
  onAdd: (rule: NewIgnoreRule) => Promise<void>;
  onToggle: (id: string) => void | Promise<void>;
  onRemove: (id: string) => void | Promise<void>;
  loadApps: () => Promise<readonly InstalledApp[]>;
}

const EXAMPLE_DOMAIN = "*.bank.example";
const EXAMPLE_PATTERN = "^\\d{6}$";
const PICKER_LIMIT = 30;

const PLACEHOLDERS: Record<IgnoreRuleKind, string> = {
  app: "com.1password.1password",
  domain: EXAMPLE_DOMAIN,
  pattern: EXAMPLE_PATTERN,
};

const HELP: Record<IgnoreRuleKind, string> = {
  app: "Bundle id or executable, e.g. com.1password.1password or slack.exe. * and ? wildcards allowed.",
  domain: `Host glob for link clips, e.g. ${EXAMPLE_DOMAIN}`,
  pattern: "Regular expression matched against the clip's text.",
};

const ACTIONS: readonly [IgnoreRuleAction, string][] = [
  ["ignore", "Never capture"],
  ["local-only", "Local only"],
  ["sensitive", "Mark sensitive"],
  ["expire", "Expire in 1 hour"],
];

export function IgnoreListSettings({
  rules,
  onAdd,
  onToggle,
  onRemove,
  loadApps,
}: IgnoreListProps) {
  const [open, setOpen] = useState(false);
  return (
    <section className="settings-block" aria-label="Ignore list">
      <header style={{ display: "flex", alignItems: "flex-start", gap: 12 }}>
        <div style={{ flex: 1 }}>
          <h3>Ignore list</h3>
          <p className="muted">
            Never capture clips from these apps or sites. Password managers stay private.
          </p>
        </div>
        <Button onClick={() => setOpen((shown) => !shown)}>Add rule</Button>
      </header>
      {rules.length === 0 ? (
        <p className="muted">
          No custom rules. Known password managers are always blocked, even with an empty list.
        </p>
      ) : (
        <ul className="ignore-rules" style={{ listStyle: "none", padding: 0 }}>
          {rules.map((rule) => (
            <li key={rule.id} style={{ display: "flex", alignItems: "center", gap: 8 }}>
              <div style={{ flex: 1 }}>
                <div>{rule.label}</div>
                <div className="mono muted">
                  {rule.kind} · {rule.match}
                  {rule.kind === "app" ? ` · ${rule.action ?? "ignore"}` : ""}
                </div>
              </div>
              <Toggle
                checked={rule.enabled}
                label={`${rule.enabled ? "Disable" : "Enable"} ${rule.label || rule.match} ignore rule`}
                onChange={() => void onToggle(rule.id)}
              />
              <button
                type="button"
                title="Remove rule"
                aria-label="Remove rule"
                onClick={() => void onRemove(rule.id)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {open && <AddRuleForm onAdd={onAdd} loadApps={loadApps} onDone={() => setOpen(false)} />}
    </section>
  );
}

function AddRuleForm({
  onAdd,
  loadApps,
  onDone,
}: Pick<IgnoreListProps, "onAdd" | "loadApps"> & { onDone: () => void }) {
  const [kind, setKind] = useState<IgnoreRuleKind>("app");
  const [action, setAction] = useState<IgnoreRuleAction>("ignore");
  const [match, setMatch] = useState("");
  const [label, setLabel] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [byHand, setByHand] = useState(false);
  const picker = kind === "app" && !byHand;

  const submit = async () => {
    const trimmed = match.trim();
    if (trimmed === "") return;
    try {
      await onAdd({
        kind,
        match: trimmed,
        label: label.trim() || trimmed,
        action: kind === "app" ? action : "ignore",
        ...(kind === "app" && action === "expire" ? { expireMinutes: 60 } : {}),
      });
      onDone();
    } catch {
      setError(IGNORE_FORM_ERROR);
    }
  };

  const switchEntry = () => {
    setByHand((hand) => !hand);
    setMatch("");
    setLabel("");
    setError(null);
  };

  return (
    <form
      className="ignore-rule-form"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <select
        aria-label="Ignore rule type"
        value={kind}
        onChange={(event) => setKind(event.target.value as IgnoreRuleKind)}
      >
        <option value="app">App</option>
        <option value="domain">Domain</option>
        <option value="pattern">Pattern</option>
      </select>
      {kind === "app" && (
        <select
          aria-label="Ignore rule action"
          value={action}
          onChange={(event) => setAction(event.target.value as IgnoreRuleAction)}
        >
          {ACTIONS.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      )}
      {!picker && (
        <input
          placeholder="Label (optional)"
          value={label}
          onChange={(event) => setLabel(event.target.value)}
        />
      )}
      {picker ? (
        <AppPicker
          loadApps={loadApps}
          onChoose={(app) => {
            setMatch(app.identifier);
            setLabel(app.name);
            setError(null);
          }}
        />
      ) : (
        <input
          className="mono"
          aria-label="Match"
          placeholder={PLACEHOLDERS[kind]}
          value={match}
          onChange={(event) => {
            setMatch(event.target.value);
            setError(null);
          }}
        />
      )}
      <Button type="submit" variant="primary" disabled={match.trim() === ""}>
        Add
      </Button>
      <p className={error ? "error" : "muted"} role={error ? "alert" : undefined}>
        {error ??
          (picker ? "Choose an app and Tarno will use its exact system identifier." : HELP[kind])}
        {kind === "app" && (
          <button type="button" className="link-button" onClick={switchEntry}>
            {byHand ? "Choose installed app" : "Enter identifier manually"}
          </button>
        )}
      </p>
    </form>
  );
}

type AppsState =
  { phase: "loading" } | { phase: "ready"; apps: readonly InstalledApp[] } | { phase: "failed" };

function AppPicker({
  loadApps,
  onChoose,
}: {
  loadApps: () => Promise<readonly InstalledApp[]>;
  onChoose: (app: InstalledApp) => void;
}) {
  const [state, setState] = useState<AppsState>({ phase: "loading" });
  const [query, setQuery] = useState("");
  const [listOpen, setListOpen] = useState(false);
  const [chosen, setChosen] = useState<InstalledApp | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const listId = useId();

  useEffect(() => {
    let live = true;
    loadApps().then(
      (apps) => live && setState({ phase: "ready", apps }),
      () => live && setState({ phase: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [loadApps]);

  useEffect(() => {
    if (!listOpen) return;
    const away = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setListOpen(false);
    };
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [listOpen]);

  const shown = useMemo(() => {
    if (state.phase !== "ready") return [];
    const needle = query.trim().toLowerCase();
    return state.apps
      .filter(
        (app) =>
          needle === "" ||
          app.name.toLowerCase().includes(needle) ||
          app.identifier.toLowerCase().includes(needle),
      )
      .slice(0, PICKER_LIMIT);
  }, [state, query]);

  const loading = state.phase === "loading";
  return (
    <div ref={root} className="app-picker" style={{ position: "relative" }}>
      <input
        role="combobox"
        aria-label="Choose an installed app"
        aria-expanded={listOpen}
        aria-controls={listId}
        placeholder={loading ? "Finding installed apps…" : "Search installed apps…"}
        value={listOpen ? query : (chosen?.name ?? query)}
        onFocus={() => setListOpen(true)}
        onChange={(event) => {
          setQuery(event.target.value);
          setListOpen(true);
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape") setListOpen(false);
        }}
      />
      {listOpen && (
        <ul id={listId} role="listbox" style={{ listStyle: "none", padding: 0 }}>
          {state.phase === "loading" && <li>Finding apps on this device…</li>}
          {state.phase === "failed" && <li>Installed apps couldn’t be loaded.</li>}
          {state.phase === "ready" && shown.length === 0 && (
            <li>No installed app matches “{query}”.</li>
          )}
          {shown.map((app) => (
            <li
              key={app.identifier}
              role="option"
              aria-selected={chosen?.identifier === app.identifier}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => {
                setChosen(app);
                setQuery("");
                setListOpen(false);
                onChoose(app);
              }}
            >
              <span className="app-initial" aria-hidden="true">
                {(app.name.trim()[0] ?? "A").toUpperCase()}
              </span>
              <span>{app.name}</span> <span className="mono muted">{app.identifier}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
