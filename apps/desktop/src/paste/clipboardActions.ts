// The road of one paste or copy from a page: proof of presence for a concealed clip, the snippet
// app restriction, the fill-in, smart paste for terminals and the HTML flavour, then the core's
// paste or copy command.
import { type ClipCard, hasPlaceholders } from "@tarno/core/card";
import { snippetAllowedIn, snippetPatterns, snippetRestrictionText } from "@tarno/core/snippets";
import { plainTextTransform, smartPasteDecision } from "@tarno/core/paste";
import type { Platform } from "../foundations/platform";
import { helloUnavailableMessage, revealNeedsVerification } from "../foundations/verification";

export const AUTHENTICATION_CANCELLED = "Authentication cancelled";
export const IMAGE_NOT_HERE = "This image isn’t on this device yet. It may still be syncing.";
export const SECRET_NOT_HERE =
  "This secret’s text isn’t on this device yet. It may still be syncing.";

/** What the paste needs from the clip store; every member may be missing where no store runs. */
export interface PasteClipSource {
  plaintextOf?(id: string): Promise<string>;
  htmlFlavorOf?(id: string): Promise<string | undefined>;
  clipboardImageDataUrl?(id: string): Promise<string | null>;
  recordPaste?(id: string): Promise<void>;
}

export interface FillInResult {
  text: string;
  cursorOffset: number | null;
}

/** The native commands a paste ends in, each rejecting with the core's text. */
export interface PasteCommands {
  pasteText(
    text: string,
    html: string | null,
    plainText: boolean,
    cursorOffset: number | null,
  ): Promise<unknown>;
  pasteImage(dataUrl: string): Promise<unknown>;
  copyText(text: string, html: string | null): Promise<unknown>;
  copyImage(dataUrl: string): Promise<unknown>;
  targetApp(): Promise<string | null>;
  authUnavailable(): Promise<string | null>;
  authenticate(): Promise<boolean>;
}

export interface PasteDeps {
  commands: PasteCommands;
  source: () => PasteClipSource | null;
  platform: () => Platform;
  settings: () => { smartPasteEnabled?: boolean; windowsIntegration?: { requireHello?: boolean } };
  /** The snippet fill-in; null when the user cancelled it. */
  fillIn?: (card: ClipCard, text: string) => Promise<FillInResult | null>;
}

export async function ensureRevealAllowed(card: ClipCard, deps: PasteDeps): Promise<void> {
  if (!card.concealed || !revealNeedsVerification(deps.platform(), deps.settings())) return;
  const reason = await deps.commands.authUnavailable();
  if (reason) throw new Error(helloUnavailableMessage(reason, "reveal", deps.platform()));
  if (!(await deps.commands.authenticate())) throw new Error(AUTHENTICATION_CANCELLED);
}

/**
 * The text a paste of this card types; rejects with SECRET_NOT_HERE for a secret not here yet, and
 * with the store's reason when it cannot read the text (a large text's blob), since the card's
 * body or preview would hand over only part of it.
 */
export async function textOf(card: ClipCard, deps: PasteDeps): Promise<string> {
  let text = (await deps.source()?.plaintextOf?.(card.id)) ?? "";
  if (text === "") text = card.body ?? "";
  if (text !== "") return text;
  if (card.concealed) throw new Error(SECRET_NOT_HERE);
  return card.preview;
}

async function htmlOf(card: ClipCard, deps: PasteDeps): Promise<string | null> {
  try {
    return (await deps.source()?.htmlFlavorOf?.(card.id)) ?? null;
  } catch {
    return null;
  }
}

/** What a dragged card hands over: the whole text a paste would type, and its HTML flavour. */
export interface DragFlavours {
  text: string;
  html: string | null;
}

/** Rejects as a paste would when the whole text cannot be read, so no part of it is dropped. */
export async function dragFlavoursOf(card: ClipCard, deps: PasteDeps): Promise<DragFlavours> {
  const [text, html] = await Promise.all([textOf(card, deps), htmlOf(card, deps)]);
  return { text, html };
}

function recordPaste(card: ClipCard, deps: PasteDeps): void {
  void deps
    .source()
    ?.recordPaste?.(card.id)
    ?.catch(() => undefined);
}

/**
 * Pastes a clip into the target application: true when pasted, false when the user cancelled
 * the fill-in. Rejects with the failure's text.
 */
export async function pasteCard(
  card: ClipCard,
  options: { plainText?: boolean },
  deps: PasteDeps,
): Promise<boolean> {
  await ensureRevealAllowed(card, deps);
  if (snippetPatterns(card.snippet).length > 0) {
    const target = await deps.commands.targetApp();
    if (!snippetAllowedIn(card.snippet, { raw: target })) {
      throw new Error(snippetRestrictionText(card.snippet));
    }
  }
  if (card.kind === "image") {
    const dataUrl = await deps
      .source()
      ?.clipboardImageDataUrl?.(card.id)
      .catch(() => null);
    if (!dataUrl) throw new Error(IMAGE_NOT_HERE);
    await deps.commands.pasteImage(dataUrl);
    recordPaste(card, deps);
    return true;
  }
  const original = await textOf(card, deps);
  let filled: FillInResult = { text: original, cursorOffset: null };
  if (card.kind === "template" && hasPlaceholders(original) && deps.fillIn) {
    const answer = await deps.fillIn(card, original);
    if (answer === null) return false;
    filled = answer;
  }
  let text = filled.text;
  if (filled.cursorOffset === null && deps.settings().smartPasteEnabled !== false) {
    const target = await deps.commands.targetApp().catch(() => null);
    const decision = smartPasteDecision(target, { kind: card.kind, content: text });
    if (decision.transform === "plain-text") {
      const transformed = plainTextTransform(text);
      if (transformed !== "") text = transformed;
    }
  }
  const plainText = options.plainText ?? false;
  const html = !plainText && text === original ? await htmlOf(card, deps) : null;
  await deps.commands.pasteText(text, html, plainText, filled.cursorOffset);
  recordPaste(card, deps);
  return true;
}

/** Puts a clip on the clipboard without pasting; no paste is recorded. */
export async function copyCard(card: ClipCard, deps: PasteDeps): Promise<void> {
  await ensureRevealAllowed(card, deps);
  if (card.kind === "image") {
    const dataUrl = await deps
      .source()
      ?.clipboardImageDataUrl?.(card.id)
      .catch(() => null);
    if (dataUrl) {
      await deps.commands.copyImage(dataUrl);
      return;
    }
  }
  const text = await textOf(card, deps);
  await deps.commands.copyText(text, await htmlOf(card, deps));
}
