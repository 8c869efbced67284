// The snippet settings of a clip: abbreviation, folder, other names, the apps it may be pasted
// into and its variables. Every edit is reported at once; structural edits and leaving a field
// also commit.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { SnippetMeta } from "@tarno/core/clip";
import { appDisplayName, sameSnippetMeta, snippetRestrictionText } from "@tarno/core/snippets";
import { Button } from "../../components/controls";
import "./snippets.css";

export interface SnippetSettingsEditorProps {
  value: SnippetMeta;
  folders: readonly string[];
  /** The application the user came from, or null when the system cannot tell. */
  onRequestCurrentApp: () => Promise<string | null>;
  onChange: (value: SnippetMeta) => void;
  onCommit: (value: SnippetMeta) => void;
}

export const FOLDER_CHIPS = 8;
export const NO_CURRENT_APP =
  "Tarno could not tell which app you came from. Type its name instead.";

interface VariableRow {
  key: number;
  name: string;
  value: string;
}

interface Draft {
  folder: string;
  abbreviation: string;
  aliases: string[];
  allowedApps: string[];
  scoped: boolean;
  rows: VariableRow[];
}

let rowKeys = 0;

function draftOf(value: SnippetMeta): Draft {
  return {
    folder: value.folder ?? "",
    abbreviation: value.abbreviation ?? "",
    aliases: [...(value.aliases ?? [])],
    allowedApps: [...(value.allowedApps ?? [])],
    scoped: (value.allowedApps ?? []).length > 0,
    rows: Object.entries(value.variables ?? {}).map(([name, v]) => ({
      key: ++rowKeys,
      name,
      value: v,
    })),
  };
}

function metaOf(draft: Draft): SnippetMeta {
  const out: { -readonly [K in keyof SnippetMeta]: SnippetMeta[K] } = {};
  if (draft.folder !== "") out.folder = draft.folder;
  if (draft.abbreviation !== "") out.abbreviation = draft.abbreviation;
  if (draft.aliases.length > 0) out.aliases = draft.aliases;
  if (draft.scoped && draft.allowedApps.length > 0) out.allowedApps = draft.allowedApps;
  // Rows keep blank and repeated names while being typed; the map takes the lower row.
  const variables: Record<string, string> = {};
  for (const row of draft.rows) if (row.name.trim() !== "") variables[row.name.trim()] = row.value;
  if (draft.rows.length > 0) out.variables = variables;
  return out;
}

/** Names typed into a chip input: split at commas, trimmed, none repeating (ignoring case). */
export function addNames(existing: readonly string[], typed: string): string[] {
  const out = [...existing];
  for (const part of typed.split(",")) {
    const name = part.trim();
    if (name !== "" && !out.some((n) => n.toLowerCase() === name.toLowerCase())) out.push(name);
  }
  return out;
}

export function abbreviationNote(abbreviation: string): string {
  const trimmed = abbreviation.trim();
  // An abbreviation is found by search; nothing watches typing in other apps to expand it.
  return trimmed === ""
    ? "Type it in search to find this snippet."
    : `Searching for ${trimmed} finds this snippet.`;
}

function duplicateVariable(rows: readonly VariableRow[]): string | null {
  const seen = new Set<string>();
  for (const row of rows) {
    const name = row.name.trim();
    if (name === "") continue;
    if (seen.has(name.toLowerCase())) return name;
    seen.add(name.toLowerCase());
  }
  return null;
}

export function SnippetSettingsEditor({
  value,
  folders,
  onRequestCurrentApp,
  onChange,
  onCommit,
}: SnippetSettingsEditorProps) {
  const [draft, setDraft] = useState<Draft>(() => draftOf(value));
  const [aliasInput, setAliasInput] = useState("");
  const [appInput, setAppInput] = useState("");
  const [appStatus, setAppStatus] = useState<{ warning: boolean; text: string } | null>(null);
  const remembered = useRef<string[]>([]);
  const emitted = useRef<SnippetMeta>(metaOf(draft));

  // A new value from outside (another clip) replaces the draft; our own echo does not.
  useEffect(() => {
    if (sameSnippetMeta(value, emitted.current)) return;
    const next = draftOf(value);
    emitted.current = metaOf(next);
    setDraft(next);
  }, [value]);

  const change = (next: Draft, commit: boolean) => {
    setDraft(next);
    const meta = metaOf(next);
    emitted.current = meta;
    onChange(meta);
    if (commit) onCommit(meta);
  };
  const commit = () => onCommit(metaOf(draft));

  const addAliases = (typed: string, commitToo: boolean) => {
    setAliasInput("");
    const aliases = addNames(draft.aliases, typed);
    if (aliases.length !== draft.aliases.length) change({ ...draft, aliases }, commitToo);
    else if (commitToo) commit();
  };
  const onAliasKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      addAliases(aliasInput, true);
    } else if (event.key === "Backspace" && aliasInput === "" && draft.aliases.length > 0) {
      change({ ...draft, aliases: draft.aliases.slice(0, -1) }, true);
    }
  };

  const addApps = (typed: string) => {
    setAppInput("");
    const allowedApps = addNames(draft.allowedApps, typed);
    if (allowedApps.length !== draft.allowedApps.length) change({ ...draft, allowedApps }, true);
  };
  const takeCurrentApp = async () => {
    const app = (await onRequestCurrentApp().catch(() => null))?.trim() ?? "";
    if (app === "") {
      setAppStatus({ warning: true, text: NO_CURRENT_APP });
      return;
    }
    setAppStatus({ warning: false, text: app });
    if (!draft.allowedApps.some((a) => a.toLowerCase() === app.toLowerCase())) {
      change({ ...draft, allowedApps: [...draft.allowedApps, app] }, true);
    }
  };
  const setScoped = (scoped: boolean) => {
    if (scoped === draft.scoped) return;
    if (!scoped) {
      remembered.current = draft.allowedApps;
      change({ ...draft, scoped, allowedApps: [] }, true);
    } else {
      change({ ...draft, scoped, allowedApps: remembered.current }, true);
    }
  };

  const setRow = (key: number, patch: Partial<VariableRow>) =>
    change(
      { ...draft, rows: draft.rows.map((row) => (row.key === key ? { ...row, ...patch } : row)) },
      false,
    );
  const duplicate = duplicateVariable(draft.rows);
  const abbreviation = draft.abbreviation.trim();

  return (
    <div className="snippet-settings">
      <label className="snippet-settings-field">
        <span className="snippet-settings-label">Abbreviation</span>
        <input
          className="mono"
          placeholder="/addr"
          value={draft.abbreviation}
          onChange={(event) => change({ ...draft, abbreviation: event.target.value }, false)}
          onBlur={commit}
        />
        <span className="snippet-settings-note">{abbreviationNote(abbreviation)}</span>
      </label>

      <div className="snippet-settings-field">
        <label>
          <span className="snippet-settings-label">Folder</span>
          <input
            placeholder="Ungrouped"
            value={draft.folder}
            onChange={(event) => change({ ...draft, folder: event.target.value }, false)}
            onBlur={commit}
          />
        </label>
        {folders.length > 0 && (
          <div className="snippet-chips">
            {folders.slice(0, FOLDER_CHIPS).map((folder) => (
              <button
                type="button"
                key={folder}
                className="snippet-chip"
                aria-pressed={draft.folder.trim() === folder}
                onClick={() =>
                  change({ ...draft, folder: draft.folder.trim() === folder ? "" : folder }, true)
                }
              >
                {folder}
              </button>
            ))}
          </div>
        )}
      </div>

      <div className="snippet-settings-field">
        <span className="snippet-settings-label">Other names</span>
        <div className="snippet-chips">
          {draft.aliases.map((alias) => (
            <span className="snippet-chip" key={alias}>
              {alias}
              <button
                type="button"
                aria-label={`Remove the name ${alias}`}
                onClick={() =>
                  change({ ...draft, aliases: draft.aliases.filter((a) => a !== alias) }, true)
                }
              >
                ×
              </button>
            </span>
          ))}
          <input
            aria-label="Other names"
            placeholder={draft.aliases.length > 0 ? "Add another name…" : "Signature, Sig, …"}
            value={aliasInput}
            onChange={(event) => setAliasInput(event.target.value)}
            onKeyDown={onAliasKey}
            onBlur={() => addAliases(aliasInput, true)}
          />
        </div>
        <span className="snippet-settings-note">
          Extra words that find this snippet in search. Enter or comma adds one.
        </span>
      </div>

      <fieldset>
        <legend>Available in</legend>
        <div role="radiogroup" aria-label="Available in" className="snippet-chips">
          <label>
            <input
              type="radio"
              name="snippet-scope"
              checked={!draft.scoped}
              onChange={() => setScoped(false)}
            />
            Every app
          </label>
          <label>
            <input
              type="radio"
              name="snippet-scope"
              checked={draft.scoped}
              onChange={() => setScoped(true)}
            />
            Only chosen apps
          </label>
        </div>
        {draft.scoped ? (
          <>
            <div className="snippet-chips">
              {draft.allowedApps.map((app) => {
                const name = appDisplayName(app);
                return (
                  <span className="snippet-chip" key={app} title={name !== app ? app : undefined}>
                    {name}
                    <button
                      type="button"
                      aria-label={`Remove ${name} from this snippet's apps`}
                      onClick={() =>
                        change(
                          { ...draft, allowedApps: draft.allowedApps.filter((a) => a !== app) },
                          true,
                        )
                      }
                    >
                      ×
                    </button>
                  </span>
                );
              })}
              <input
                aria-label="Add an app this snippet may be pasted into"
                placeholder="App name, bundle id, or Code.exe"
                value={appInput}
                onChange={(event) => setAppInput(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === ",") {
                    event.preventDefault();
                    addApps(appInput);
                  }
                }}
                onBlur={() => (appInput.trim() !== "" ? addApps(appInput) : commit())}
              />
            </div>
            <Button onClick={() => void takeCurrentApp()}>Add the app I was just in</Button>
            {appStatus && (
              <span
                className={appStatus.warning ? "snippet-settings-warning" : "snippet-settings-note"}
                role={appStatus.warning ? "alert" : "status"}
              >
                {appStatus.text}
              </span>
            )}
            <span className="snippet-settings-note">
              {draft.allowedApps.length === 0
                ? "No apps chosen yet, so this snippet still pastes everywhere. Add one to restrict it."
                : snippetRestrictionText({ allowedApps: draft.allowedApps })}
            </span>
          </>
        ) : (
          <span className="snippet-settings-note">
            Pastes anywhere. Restrict it when a snippet only makes sense in one place.
          </span>
        )}
      </fieldset>

      <fieldset>
        <legend>Variables</legend>
        {draft.rows.map((row, i) => (
          <div className="snippet-variable-row" key={row.key}>
            <input
              className="mono"
              placeholder="name"
              aria-label={`Variable ${i + 1} name`}
              value={row.name}
              onChange={(event) => setRow(row.key, { name: event.target.value })}
              onBlur={commit}
            />
            <input
              placeholder="Acme"
              aria-label={`Variable ${i + 1} value`}
              value={row.value}
              onChange={(event) => setRow(row.key, { value: event.target.value })}
              onBlur={commit}
            />
            <button
              type="button"
              aria-label={`Remove variable ${row.name.trim() || i + 1}`}
              onClick={() =>
                change({ ...draft, rows: draft.rows.filter((r) => r.key !== row.key) }, true)
              }
            >
              ×
            </button>
          </div>
        ))}
        <Button
          onClick={() =>
            change(
              { ...draft, rows: [...draft.rows, { key: ++rowKeys, name: "", value: "" }] },
              false,
            )
          }
        >
          + Add variable
        </Button>
        <span className={duplicate ? "snippet-settings-warning" : "snippet-settings-note"}>
          {duplicate
            ? `Two variables are named “${duplicate}”. The lower one wins. Rename or remove the other.`
            : draft.rows.length > 0
              ? "Each name fills in wherever the snippet uses {{variable:name}}."
              : "Give the snippet a value it can fill in with {{variable:name}}."}
        </span>
      </fieldset>
    </div>
  );
}
