// The fill-in step of a paste: one input per field, a live preview, and the values or a cancel.
import { useRef, useState, type FormEvent } from "react";
import { createRoot } from "react-dom/client";
import type { ClipCard } from "@tarno/core/card";
import {
  builtInPlaceholdersUsed,
  hasPlaceholders,
  renderSnippet,
  snippetFields,
  type RenderOptions,
  type RenderResult,
} from "@tarno/core/snippets";
import { Dialog } from "../../components/Dialog";
import { Button } from "../../components/controls";
import "./snippets.css";

export const FILL_IN_TITLE = "Fill in snippet";
export const PREVIEW_LIMIT = 600;

export type FieldValues = Record<string, string>;

export interface FillInDialogProps {
  template: string;
  options: RenderOptions;
  /** Called once: the values, or null when cancelled. */
  onDone: (values: FieldValues | null) => void;
}

export function previewText(template: string, options: RenderOptions, values: FieldValues) {
  const text = renderSnippet(template, { ...options, fields: values }).text;
  return text.length > PREVIEW_LIMIT ? `${text.slice(0, PREVIEW_LIMIT)}…` : text;
}

export function FillInDialog({ template, options, onDone }: FillInDialogProps) {
  const fields = snippetFields(template);
  const [values, setValues] = useState<FieldValues>(() =>
    Object.fromEntries(fields.map((field) => [field.label, field.default ?? ""])),
  );
  const answered = useRef(false);
  const answer = (result: FieldValues | null) => {
    if (answered.current) return;
    answered.current = true;
    onDone(result);
  };
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    answer(values);
  };
  return (
    <Dialog
      title={FILL_IN_TITLE}
      onClose={() => answer(null)}
      closeOnBackdrop={false}
      width={560}
      className="snippet-fill-dialog"
    >
      <form onSubmit={submit}>
        {fields.map((field, i) => (
          <label key={field.label} className="snippet-fill-field">
            <span>{field.label}</span>
            <input
              name={field.label}
              aria-label={field.label}
              autoComplete="off"
              value={values[field.label] ?? ""}
              data-first={i === 0 ? "" : undefined}
              onChange={(event) => setValues({ ...values, [field.label]: event.target.value })}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !event.nativeEvent.isComposing) submit(event);
              }}
            />
          </label>
        ))}
        <h3 className="snippet-fill-preview-heading">Preview</h3>
        <div className="snippet-fill-preview" aria-live="polite">
          {previewText(template, options, values)}
        </div>
        <div className="dialog-actions">
          <Button onClick={() => answer(null)}>Cancel</Button>
          <Button type="submit" variant="primary">
            Fill &amp; paste
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

/** Asks for the fields of a template; an empty map at once when it has none, null when cancelled. */
export function fillInSnippet(text: string, options: RenderOptions): Promise<FieldValues | null> {
  if (snippetFields(text).length === 0) return Promise.resolve({});
  return new Promise((resolve) => {
    const host = document.createElement("div");
    host.dataset.snippetFillIn = "";
    document.body.append(host);
    const root = createRoot(host);
    root.render(
      <FillInDialog
        template={text}
        options={options}
        onDone={(values) => {
          // Unmounting inside the dialog's own event would tear the tree down under React.
          queueMicrotask(() => {
            root.unmount();
            host.remove();
          });
          resolve(values);
        }}
      />,
    );
  });
}

export interface FillForPasteDeps {
  /** The clipboard's text; null or a failure reads as empty. */
  readClipboard: () => Promise<string | null>;
  fillIn?: typeof fillInSnippet;
}

/** The fill-in step of a paste: the text to paste with its caret, or null when cancelled. */
export async function fillSnippetForPaste(
  text: string,
  card: Pick<ClipCard, "kind" | "snippet">,
  deps: FillForPasteDeps,
): Promise<RenderResult | null> {
  if (card.kind !== "template" || !hasPlaceholders(text)) return { text, cursorOffset: null };
  const options: RenderOptions = { variables: card.snippet?.variables ?? {} };
  if (builtInPlaceholdersUsed(text).includes("clipboard")) {
    options.clipboard = (await deps.readClipboard().catch(() => null)) ?? "";
  }
  const values = await (deps.fillIn ?? fillInSnippet)(text, options);
  if (values === null) return null;
  return renderSnippet(text, { ...options, fields: values });
}
