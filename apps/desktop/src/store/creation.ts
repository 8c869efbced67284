// Clips made inside the application rather than captured: typed, snippets, imported, generated,
// duplicated, and paste-stack steps. Each stored clip is written with its outbox row when
// syncable, published as "upsert", and sync is asked to push.
import { classifyClip } from "@tarno/core/classify";
import {
  collectionIdsOf,
  concealPatch,
  setMembership,
  contentHash,
  newClipId,
  previewOf,
  titleForContent,
  defaultIntentAction,
  isClipType,
  type Clip,
  type ClipMeta,
  type ClipType,
  type SnippetMeta,
} from "@tarno/core/clip";
import { isTemplate } from "@tarno/core/card";
import { copyName } from "@tarno/core/shared";
import { openBlobText } from "../blobs/blobRefs";
import { commitClipChanges, type LibraryHost } from "./libraryHost";

export interface InsertInput {
  content: string;
  title: string;
  meta?: ClipMeta;
  pinned?: boolean;
  collectionIds?: readonly string[];
}

export interface ManualClipInput {
  content?: string;
  title?: string;
  type?: ClipType;
  sensitive?: boolean;
  meta?: ClipMeta;
  collectionIds?: readonly string[];
}

export interface SnippetInput {
  content?: string;
  title?: string;
  meta?: ClipMeta;
}

/** A snippet as files carry it, in and out. */
export interface SnippetEntry {
  title: string;
  content: string;
  folder?: string;
  abbreviation?: string;
  aliases?: readonly string[];
  allowedApps?: readonly string[];
  variables?: Readonly<Record<string, string>>;
}

export const NEW_SNIPPET_CONTENT = "{{cursor}}";
export const STACK_TITLE_MAX = 72;
const ROWS_PER_PAGE = 200;

function withoutUndefinedFields<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as T;
}

/** The snippet fields of an entry, absent ones left out. */
function snippetMetaOf(entry: SnippetEntry): SnippetMeta {
  return withoutUndefinedFields({
    folder: entry.folder,
    abbreviation: entry.abbreviation,
    aliases: entry.aliases,
    allowedApps: entry.allowedApps,
    variables: entry.variables,
  });
}

const isStringList = (value: unknown) =>
  value === undefined || (Array.isArray(value) && value.every((v) => typeof v === "string"));

/** The first fault of an import list, as a sentence, or null when every entry is usable. */
export function snippetListFault(list: unknown): string | null {
  if (!Array.isArray(list)) return "The snippets to import must be a list.";
  for (const [i, entry] of list.entries()) {
    const at = `Snippet ${i + 1}`;
    if (typeof entry !== "object" || entry === null) return `${at} is not a snippet.`;
    const e = entry as Record<string, unknown>;
    if (typeof e.content !== "string") return `${at} has no text.`;
    if (e.title !== undefined && typeof e.title !== "string")
      return `${at} has a title that is not text.`;
    for (const key of ["folder", "abbreviation"]) {
      if (e[key] !== undefined && typeof e[key] !== "string")
        return `${at} has a ${key} that is not text.`;
    }
    if (!isStringList(e.aliases) || !isStringList(e.allowedApps)) {
      return `${at} has a list that is not a list of texts.`;
    }
    const vars = e.variables;
    if (
      vars !== undefined &&
      (typeof vars !== "object" ||
        vars === null ||
        Array.isArray(vars) ||
        !Object.values(vars).every((v) => typeof v === "string"))
    ) {
      return `${at} has variables that are not texts.`;
    }
  }
  return null;
}

export class ClipCreation {
  constructor(private readonly host: LibraryHost) {}

  /** Stores new clips with their outbox rows, announces them and asks sync to push. */
  private async store(clips: readonly Clip[]): Promise<void> {
    await commitClipChanges(this.host.storage, clips);
    await this.host.publish(
      clips.map((clip) => clip.id),
      "upsert",
    );
    this.host.push();
  }

  /** A text clip built from the input; nothing is stored. */
  async insertClip(input: InsertInput): Promise<Clip> {
    const now = this.host.now();
    const members: Record<string, { present: boolean; clock: ReturnType<LibraryHost["tick"]> }> =
      {};
    for (const id of input.collectionIds ?? [])
      members[id] = { present: true, clock: this.host.tick() };
    return {
      id: newClipId(),
      type: "text",
      content: this.host.storage.seal(this.host.group(), input.content),
      preview: previewOf(input.content),
      title: input.title,
      meta: { sourceDevice: await this.host.deviceName(), ...input.meta },
      pinned: input.pinned ?? false,
      sensitive: false,
      ephemeral: false,
      collectionIds: collectionIdsOf(members),
      createdAt: now,
      updatedAt: now,
      hash: contentHash("text", input.content),
      fieldsClock: this.host.tick(),
      members,
    };
  }

  async createManualClip(input: ManualClipInput = {}): Promise<string> {
    const content = input.content ?? "";
    if (input.type !== undefined && !isClipType(input.type)) {
      throw new Error(`There is no clip type called “${String(input.type)}”.`);
    }
    let type: ClipType = input.type ?? "text";
    let meta: Record<string, unknown> = {
      sourceDevice: await this.host.deviceName(),
      ...input.meta,
    };
    const found = classifyClip({ content });
    if (type === "text" && meta.snippet === undefined && input.sensitive !== true) {
      if (!found.sensitive && found.sensitivity === undefined) {
        type = found.type;
        if (type === "color" && found.colorHex) meta.colorHex = found.colorHex;
        if (type === "link" && found.domain) meta.domain = found.domain;
        if (type === "code" && found.language) meta.language = found.language;
      }
    }
    if (type === "code") {
      if (meta.language === undefined && found.language) meta.language = found.language;
    } else {
      const { language: _l, languageOverridden: _o, ...rest } = meta;
      meta = rest;
    }
    const title =
      input.title?.trim() ||
      titleForContent(type, content) ||
      (type === "code" ? "New code clip" : "New text clip");
    meta.intentAction = defaultIntentAction(type);
    let clip: Clip = {
      ...(await this.insertClip({ content, title, meta: meta as ClipMeta })),
      type,
      hash: contentHash(type, content),
    };
    if (input.sensitive === true) {
      clip = { ...clip, ...concealPatch(clip), sensitive: true };
    }
    for (const id of new Set(input.collectionIds ?? [])) {
      const collection = await this.host.storage.getCollection(id);
      if (!collection || collection.deletedAt !== undefined) continue;
      clip = setMembership(clip, id, true, this.host.tick(), clip.updatedAt);
      if (collection.localOnly === true)
        clip = { ...clip, meta: { ...clip.meta, localOnly: true } };
    }
    await this.store([clip]);
    return clip.id;
  }

  createSnippet(input: SnippetInput = {}): Promise<string> {
    return this.createManualClip({
      content: input.content ?? NEW_SNIPPET_CONTENT,
      title: input.title?.trim() || "New snippet",
      type: "text",
      meta: input.meta ?? { snippet: {} },
    });
  }

  /** Imports a snippet list; a list with any unusable entry is refused whole. */
  async importSnippets(list: readonly SnippetEntry[]): Promise<number> {
    const fault = snippetListFault(list);
    if (fault) throw new Error(fault);
    if (list.length === 0) return 0;
    const clips: Clip[] = [];
    for (const entry of list) {
      clips.push(
        await this.insertClip({
          content: entry.content,
          title: entry.title?.trim() || previewOf(entry.content),
          meta: { snippet: snippetMetaOf(entry) },
        }),
      );
    }
    await this.store(clips);
    return clips.length;
  }

  /** One clip per non-blank line, in order; they become the paste stack. */
  async createStackFromText(lines: readonly string[] | string): Promise<number> {
    const given = typeof lines === "string" ? lines.split(/\r?\n/) : lines;
    const kept = given.map((line) => line.trim()).filter((line) => line !== "");
    if (kept.length === 0) return 0;
    const clips: Clip[] = [];
    for (const [i, line] of kept.entries()) {
      const first = (line.split("\n")[0] ?? "").trim().slice(0, STACK_TITLE_MAX);
      clips.push(
        await this.insertClip({ content: line, title: first || `Imported step ${i + 1}` }),
      );
    }
    await commitClipChanges(this.host.storage, clips);
    await this.host.publish(
      clips.map((clip) => clip.id),
      "upsert",
    );
    await this.host.storage.savePasteStack(clips.map((clip) => clip.id));
    this.host.push();
    return clips.length;
  }

  async createGeneratedClip(
    text: string,
    sourceIds: readonly string[],
    operation: string,
    model: string,
  ): Promise<string> {
    const loaded = sourceIds.length === 1 ? this.host.cachedClip(sourceIds[0]!) : undefined;
    const clip = await this.insertClip({
      content: text,
      title: `${operation} · generated`,
      meta: {
        generatedFrom: {
          sourceClipIds: [...sourceIds],
          operation,
          model,
          generatedAt: this.host.now(),
        },
        ...(loaded?.meta.localOnly === true ? { localOnly: true } : {}),
      },
    });
    await this.store([clip]);
    return clip.id;
  }

  createTransformedClip(sourceId: string, text: string, operation: string): Promise<string> {
    return this.createGeneratedClip(text, [sourceId], operation, "deterministic");
  }

  /** The source clip's text, from its blob when it has one; null when it cannot be read. */
  private async textOf(clip: Clip): Promise<string | null> {
    if (clip.blob) return openBlobText(this.host.blobStore, this.host.groups(), clip.blob);
    try {
      return this.host.storage.clipPlaintext(clip);
    } catch {
      return null;
    }
  }

  /**
   * A copy of a clip under the next free copy title, in the same collections. A picture or
   * file copy shares the source's blob (blobs are named by their content); every other copy
   * keeps the source's type. Null for a missing or concealed clip, or one without text.
   */
  async duplicateClip(id: string): Promise<string | null> {
    const source = await this.host.storage.getClip(id);
    if (!source || source.sensitive) return null;
    const shared = (source.type === "image" || source.type === "file") && source.blob;
    const text = shared ? null : await this.textOf(source);
    if (!shared && !text) return null;
    const titles = (await this.host.storage.listClipSummaries()).map((clip) => clip.title);
    const {
      copyCount: _c,
      pasteCount: _p,
      lastPastedAt: _l,
      generatedFrom: _g,
      snippet,
      ...meta
    } = source.meta;
    const copyMeta: ClipMeta = {
      ...meta,
      ...(snippet ? { snippet: (({ abbreviation: _a, ...rest }) => rest)(snippet) } : {}),
    };
    const built = await this.insertClip({
      content: shared ? "" : text!,
      title: copyName(source.title, titles, this.host.nowMs()),
      meta: copyMeta,
      collectionIds: source.collectionIds,
    });
    const clip: Clip = shared
      ? {
          ...built,
          type: source.type,
          content: source.content,
          preview: source.preview,
          hash: source.hash,
          blob: source.blob,
        }
      : { ...built, type: source.type, hash: contentHash(source.type, text!) };
    await this.store([clip]);
    return clip.id;
  }

  /** Every live, readable, non-concealed text or code template, as a snippet file lists it. */
  async snippetsForExport(): Promise<SnippetEntry[]> {
    const out: SnippetEntry[] = [];
    // Every id sorts after "", so the first page is in id order too.
    let afterId = "";
    for (;;) {
      const page = await this.host.storage.listClips({
        limit: ROWS_PER_PAGE,
        afterId,
      });
      for (const clip of page) {
        if (clip.sensitive || (clip.type !== "text" && clip.type !== "code")) continue;
        const text = await this.textOf(clip);
        if (!text || !isTemplate(clip, text)) continue;
        const snippet = clip.meta.snippet ?? {};
        out.push(
          withoutUndefinedFields({
            title: clip.title,
            content: text,
            folder: snippet.folder,
            abbreviation: snippet.abbreviation,
            aliases: snippet.aliases,
            allowedApps: snippet.allowedApps,
            variables: snippet.variables,
          }),
        );
      }
      if (page.length < ROWS_PER_PAGE) return out;
      afterId = page.at(-1)!.id;
    }
  }
}
