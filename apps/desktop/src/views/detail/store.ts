// What the clip detail panel asks of the clip store and the platform, in one object so the main
// window passes the page's store and page tests pass a seeded one.
import type { ClipCard } from "@tarno/core/card";
import type { SnippetMeta } from "@tarno/core/clip";
import type { ClipType, ClipRevision } from "@tarno/core";
import type { CodeRunResult } from "../../platform/codeRunner";

export interface FileInspection {
  readonly exists: boolean;
  readonly isFile: boolean;
  readonly bytes?: number;
  readonly extension?: string;
}

export interface DetailStore {
  getSnapshot(): readonly ClipCard[];
  /** The store's full cards of these ids (a list row may lack fields), missing ones left out. */
  cardsOf(ids: readonly string[]): Promise<ClipCard[]>;
  editClip(id: string, edit: { title?: string; body?: string }): Promise<void>;
  setClipLanguage(id: string, language: string | null): Promise<void>;
  createTransformedClip(sourceId: string, text: string, operation: string): Promise<string>;
  createGeneratedClip(
    text: string,
    sourceIds: readonly string[],
    operation: string,
    model: string,
  ): Promise<string>;
  setExpiry(id: string, expiresAt: string | null): Promise<void>;
  setLocalOnly(id: string, flag: boolean): Promise<void>;
  hasLikelySynced(id: string): boolean;
  plaintextOf(id: string): Promise<string>;
  createCollection(name: string): Promise<string>;
  setClipCollection(clipId: string, collectionId: string, member: boolean): Promise<void>;
  rerunAi(id: string): Promise<void>;
  removeAiData(id: string): Promise<void>;
  recordAiFeedback(id: string, kind: "wrong-type" | "bad-ocr"): Promise<void>;
  correctAiData(id: string, patch: { labels?: string[]; ocrText?: string }): Promise<void>;
  updateSnippetSettings(id: string, snippet: SnippetMeta): Promise<void>;
  /** A picture clip's full-resolution bytes, or null when they are not here. */
  imageBytes(id: string): Promise<{ bytes: Uint8Array; mime: string } | null>;
  /** Why a picture clip's picture cannot be shown, or null. */
  imageFailureReason(id: string): Promise<string | null>;
  listRevisions(clipId: string): Promise<ClipRevision[]>;
  restoreRevision(clipId: string, revisionId: string): Promise<void>;
  /** Stores a file clip's new path; absent where the store cannot. */
  relinkFile?(id: string, path: string): Promise<void>;
}

export interface DetailPlatform {
  inspectFile(path: string): Promise<FileInspection>;
  revealFile(path: string): Promise<boolean>;
  openFile(path: string): Promise<boolean>;
  /** Whether revealing a secret asks the user to prove presence first. */
  revealNeedsVerification(): boolean;
  authenticate(): Promise<boolean>;
  /** The sentence for why the system could not ask, or null. */
  authUnavailableMessage(): Promise<string | null>;
  runCode(code: string, language: string): Promise<CodeRunResult>;
  openExternalUrl(url: string): void;
  /** The application the user came from, or null when the system cannot tell. */
  targetApp(): Promise<string | null>;
}

export type { ClipType };
