// Type changes of a clip (chosen by hand, detected again, suggested by the on-device AI), the
// background pass over clips still waiting for enrichment, and the store's link-preview
// operations. The AI subsystem is reached through its seams only; while it is unavailable they
// answer nothing and these operations fall back to the rule-based classifier.
import {
  applyFieldChange,
  addBlockedDomain,
  isPreviewBlocked,
  removeBlockedDomain,
  contentHashOr,
  isoTime,
  defaultIntentAction,
  type Clip,
  type ClipMeta,
  type ClipType,
} from "@tarno/core/clip";
import { classifyClip, looksLikePlaceName, looksLikeCodeLoosely } from "@tarno/core/classify";
import type { ClipAiEnrichment } from "@tarno/core/records";
import type { LamportClock } from "@tarno/core/shared";
import { LINK_NONE_MARKER, needsEnrichment } from "@tarno/core/search";
import type { IdleScheduler } from "./powerGate";
import { logDebug, logWarn } from "../errors/log";
import type { PageStorage } from "../storage/types";
import { commitClipChanges } from "./libraryHost";
import type { LibraryChange } from "./libraryChanges";

export const NOT_ON_DEVICE = "This clip is not available on this device yet.";
export const SENSITIVE_FOUND = "Tarno found sensitive content. Use Conceal to protect it.";
export const AI_CREDENTIAL = "AI found a possible credential. Use Conceal to protect it.";
export const ENRICHMENT_UNAVAILABLE = "On-device enrichment is not available in this version yet.";

const DETECT_PASSWORD = 0.78;
const DETECT_SNIPPET = 0.72;
const DETECT_OTHER = 0.78;
const AFTER_PASSWORD = 0.86;
const AFTER_OTHER = 0.78;
export const PENDING_PAUSE_MS = 250;
/** Clips the pending-enrichment pass reads at once. */
const PENDING_SLICE = 200;

const DETECT_TYPES: ReadonlySet<string> = new Set(["text", "address", "code", "color", "tracking"]);
const AFTER_TYPES: ReadonlySet<string> = new Set(["address", "code", "color", "tracking"]);

/** What the AI classifier answers about a text. */
export interface AiClassification {
  suggestedType?: string | null;
  suggestedTypeConfidence?: number | null;
  confidence?: number | null;
}

/** The AI subsystem's seams the library calls. */
export interface AiSeams {
  /** Nothing while the classifier is unavailable. */
  classifyText(text: string): Promise<AiClassification | null | undefined>;
  aiCapabilities(): Promise<{ ocr?: boolean }>;
  /** Whether background AI work may run now (the power gate, not idle). */
  aiRunGate(): Promise<boolean>;
  /** The power gate with the idle flag given; `aiRunGate` serves when absent. */
  workAllowed?(idle: boolean): Promise<boolean>;
  /** The page's idle callbacks, for jobs held to idle moments. */
  requestIdle?: IdleScheduler;
  /** Whether the enrichment builder is there at all. */
  enrichmentAvailable(): boolean;
}

/** The seams as they answer until the AI subsystem arrives. */
export const UNAVAILABLE_AI: AiSeams = {
  classifyText: async () => null,
  aiCapabilities: async () => ({ ocr: false }),
  aiRunGate: async () => false,
  enrichmentAvailable: () => false,
};

export interface ClipTypeHost {
  readonly storage: PageStorage;
  now(): Date;
  tick(): LamportClock;
  settings(): Record<string, unknown>;
  saveSetting(key: string, value: unknown): Promise<void>;
  /** Its blob's text when it has one (failing with `NOT_ON_DEVICE` when it cannot be read), else its content. */
  textOf(clip: Clip): Promise<string>;
  publish(ids: readonly string[], operation: LibraryChange["operation"]): Promise<void>;
  push(): void;
  /** Enriches one clip and saves the result; fails when the enrichment fails. */
  enrichClip(clip: Clip): Promise<void>;
  /** Drops a clip from the store's enrichment cache. */
  forgetEnrichment?(id: string): void;
  /** Whether a job of the AI job queue is about to enrich the clip or doing so. */
  jobPending?(id: string): boolean;
  ai: AiSeams;
  sleep?(ms: number): Promise<void>;
}

const confidenceOf = (answer: {
  suggestedTypeConfidence?: number | null;
  confidence?: number | null;
  classificationConfidence?: number | null;
}) => answer.suggestedTypeConfidence ?? answer.confidence ?? answer.classificationConfidence ?? 0;

/** Whether the text supports a suggested type (a place name for an address, code for code). */
function textSupports(type: string, text: string): boolean {
  if (type === "address") return looksLikePlaceName(text);
  if (type === "code") return looksLikeCodeLoosely(text);
  return true;
}

export class ClipTypes {
  constructor(private readonly host: ClipTypeHost) {}

  private setting(key: string): boolean {
    return this.host.settings()[key] !== false;
  }

  /** Sets a chosen type or ("auto") detects it again; answers the toast, or null when nothing changed. */
  async setClipType(id: string, chosen: ClipType | "auto"): Promise<string | null> {
    const { storage } = this.host;
    const clip = await storage.getClip(id);
    if (!clip || clip.sensitive) return null;
    let text: string;
    try {
      text = await this.host.textOf(clip);
    } catch {
      throw new Error(NOT_ON_DEVICE);
    }
    const auto = chosen === "auto";
    if (auto && text.trim() === "") return null;
    const found = classifyClip({
      content: text,
      ...(clip.meta.mime !== undefined ? { mime: clip.meta.mime } : {}),
      isFile: clip.type === "file",
      isImage: clip.type === "image",
    });
    if (auto && found.sensitive) throw new Error(SENSITIVE_FOUND);
    let type: ClipType = auto ? found.type : chosen;
    let aiTaken = false;
    let snippet: ClipMeta["snippet"] | undefined;
    if (
      auto &&
      (found.type === "text" || found.type === "code" || found.type === "address") &&
      this.host.settings().aiClassificationEnabled !== false
    ) {
      const answer = await this.host.ai.classifyText(text).catch(() => null);
      if (answer?.suggestedType) {
        const confidence = confidenceOf(answer);
        const suggested = answer.suggestedType;
        if (suggested === "password" && confidence >= DETECT_PASSWORD) {
          throw new Error(AI_CREDENTIAL);
        }
        if (suggested === "snippet" && confidence >= DETECT_SNIPPET) {
          snippet = clip.meta.snippet ?? {};
          aiTaken = true;
        } else if (
          DETECT_TYPES.has(suggested) &&
          confidence >= DETECT_OTHER &&
          textSupports(suggested, text)
        ) {
          type = suggested as ClipType;
          aiTaken = true;
        }
      }
    }
    const {
      typeOverridden: _t,
      aiTypeSuggested: _a,
      domain: _d,
      language: _l,
      languageOverridden: _lo,
      colorHex: _c,
      ...rest
    } = clip.meta;
    const meta: Record<string, unknown> = { ...rest, intentAction: defaultIntentAction(type) };
    if (!auto) meta.typeOverridden = true;
    if (aiTaken) meta.aiTypeSuggested = true;
    if (type === "link" && found.domain) meta.domain = found.domain;
    if (type === "code" && found.language) meta.language = found.language;
    if (type === "color") meta.colorHex = found.colorHex ?? text.trim().toLowerCase();
    const addsSnippet = snippet !== undefined && clip.meta.snippet === undefined;
    if (snippet !== undefined) meta.snippet = snippet;
    if (
      type === clip.type &&
      (clip.meta.typeOverridden === true) === !auto &&
      (clip.meta.aiTypeSuggested === true) === aiTaken &&
      !addsSnippet
    ) {
      return null;
    }
    const now = isoTime(this.host.now());
    const next = applyFieldChange(
      clip,
      { type, hash: contentHashOr(type, text, clip.hash), meta: meta as ClipMeta },
      this.host.tick(),
      now,
    );
    await commitClipChanges(storage, [next]);
    const row = await storage.getClipAiEnrichment(id).catch(() => null);
    if (row) {
      const { suggestedType: _s, suggestedTypeConfidence: _sc, link, ...kept } = row;
      await storage.saveClipAiEnrichment({
        ...kept,
        ...(type === "link" && link !== undefined ? { link } : {}),
        updatedAt: now,
      });
    }
    if (!auto && chosen !== clip.type) {
      await storage.saveAiFeedback({ clipId: id, kind: "wrong-type", createdAt: now });
    }
    await this.host.publish([id], "upsert");
    this.host.push();
    return auto ? "Type detected" : "Type updated";
  }

  /** Applies what the AI suggested after enriching a clip; answers whether the clip changed. */
  async applyAiSuggestedType(
    clip: Clip,
    text: string,
    enrichment: Pick<
      ClipAiEnrichment,
      "suggestedType" | "suggestedTypeConfidence" | "classificationConfidence"
    >,
  ): Promise<boolean> {
    if (clip.sensitive || clip.meta.typeOverridden === true) return false;
    const suggested = enrichment.suggestedType;
    if (!suggested) return false;
    const confidence = confidenceOf(enrichment);
    const { storage } = this.host;
    const now = isoTime(this.host.now());
    if (suggested === "password") {
      if (confidence < AFTER_PASSWORD || clip.type !== "text") return false;
      const {
        domain: _d,
        language: _l,
        languageOverridden: _lo,
        colorHex: _c,
        ...rest
      } = clip.meta;
      const concealed = applyFieldChange(
        clip,
        {
          type: "password",
          sensitive: true,
          preview: "",
          title: "Concealed",
          html: undefined,
          hash: contentHashOr("password", text, clip.hash),
          meta: {
            ...rest,
            sensitiveReason: "credential",
            sensitivity: "high",
            intentAction: "search",
            aiTypeSuggested: true,
          },
        },
        this.host.tick(),
        now,
      );
      await commitClipChanges(storage, [concealed]);
      await storage.deleteClipAiEnrichment(clip.id);
      await storage.deleteClipRevisions(clip.id);
      this.host.forgetEnrichment?.(clip.id);
      this.host.push();
      return true;
    }
    if (clip.type !== "text" || !AFTER_TYPES.has(suggested) || confidence < AFTER_OTHER) {
      return false;
    }
    if (!textSupports(suggested, text)) return false;
    const type = suggested as ClipType;
    const found = classifyClip({ content: text });
    const { language: _l, languageOverridden: _lo, colorHex: _c, ...rest } = clip.meta;
    const meta: Record<string, unknown> = { ...rest };
    if (type === "code" && found.language) meta.language = found.language;
    if (type === "color") {
      if (!found.colorHex) return false;
      meta.colorHex = found.colorHex;
    }
    if (type === "address") delete meta.domain;
    meta.intentAction = defaultIntentAction(type);
    meta.aiTypeSuggested = true;
    const next = applyFieldChange(
      clip,
      { type, hash: contentHashOr(type, text, clip.hash), meta: meta as ClipMeta },
      this.host.tick(),
      now,
    );
    await commitClipChanges(storage, [next]);
    this.host.push();
    return true;
  }

  /** Enriches the pictures and links still waiting for it, one at a time while AI work may run. */
  async enrichPending(): Promise<number> {
    const { storage, ai } = this.host;
    const settings = this.host.settings();
    if (settings.aiEnrichmentEnabled === false) return 0;
    const wanted: ClipType[] = [];
    if (
      this.setting("aiOcrEnabled") &&
      (await ai.aiCapabilities().catch(() => ({ ocr: false }))).ocr === true
    ) {
      wanted.push("image");
    }
    if (this.setting("richLinkPreviews") && this.setting("aiLinkMetadataEnabled")) {
      wanted.push("link");
    }
    if (wanted.length === 0) return 0;
    if (!ai.enrichmentAvailable()) {
      // Nothing is marked as tried: a link must not wait a week for a preview never fetched.
      logDebug("enrich.pending.unavailable", {});
      return 0;
    }
    // The ids in list order, then the clips a slice at a time: a library of many pictures and
    // links is never read whole into the page.
    const ids = await storage.listClipIds({ types: wanted });
    const nowMs = this.host.now().getTime();
    let done = 0;
    for await (const [clip, enrichment] of this.withEnrichments(ids)) {
      if (clip.sensitive || clip.deletedAt !== undefined) continue;
      if (!needsEnrichment(clip.type, enrichment, nowMs)) continue;
      // A picture copied as the page starts has its own job: one reading of it is enough.
      if (this.host.jobPending?.(clip.id)) continue;
      if (!(await ai.aiRunGate().catch(() => false))) {
        logDebug("enrich.pending.deferred", { remaining: ids.length - done });
        return done;
      }
      try {
        await this.host.enrichClip(clip);
      } catch (error) {
        logWarn("enrich.pending.failed", { type: clip.type }, error);
        if (clip.type === "link") {
          await storage
            .saveClipAiEnrichment({
              clipId: clip.id,
              labels: [],
              model: LINK_NONE_MARKER,
              updatedAt: isoTime(this.host.now()),
            })
            .catch(() => undefined);
        }
        done += 1;
        continue;
      }
      done += 1;
      await this.host.publish([clip.id], "upsert");
      await (this.host.sleep ?? ((ms) => new Promise((ok) => setTimeout(ok, ms))))(
        PENDING_PAUSE_MS,
      );
    }
    return done;
  }

  /** The clips of `ids` in that order with their enrichment rows, read a slice at a time. */
  private async *withEnrichments(
    ids: readonly string[],
  ): AsyncGenerator<[Clip, ClipAiEnrichment | undefined]> {
    const { storage } = this.host;
    for (let start = 0; start < ids.length; start += PENDING_SLICE) {
      const slice = ids.slice(start, start + PENDING_SLICE);
      const clips = new Map((await storage.getClips(slice)).map((clip) => [clip.id, clip]));
      const rows = new Map(
        (await storage.getClipAiEnrichments(slice)).map((row) => [row.clipId, row]),
      );
      for (const id of slice) {
        const clip = clips.get(id);
        if (clip) yield [clip, rows.get(id)];
      }
    }
  }

  // ---- link previews ------------------------------------------------------------------------

  async refreshLinkPreview(id: string): Promise<void> {
    const clip = await this.host.storage.getClip(id);
    if (!clip || clip.type !== "link") return;
    if (!this.host.ai.enrichmentAvailable()) throw new Error(ENRICHMENT_UNAVAILABLE);
    await this.host.storage.deleteClipAiEnrichment(id);
    await this.host.enrichClip(clip);
    await this.host.publish([id], "upsert");
  }

  async removeLinkPreview(id: string): Promise<void> {
    const row = await this.host.storage.getClipAiEnrichment(id);
    if (row) {
      const { link: _link, ...rest } = row;
      await this.host.storage.saveClipAiEnrichment({
        ...rest,
        updatedAt: isoTime(this.host.now()),
      });
    }
    await this.host.publish([id], "upsert");
  }

  async blockPreviewDomain(id: string, domain: string): Promise<void> {
    const current = (this.host.settings().blockedPreviewDomains ?? []) as string[];
    const added = addBlockedDomain(current, domain);
    if (!added.ok) throw new Error(added.error);
    await this.host.saveSetting("blockedPreviewDomains", added.value);
    const now = isoTime(this.host.now());
    for (const row of await this.host.storage.listClipAiEnrichments()) {
      const url = row.link?.url;
      if (typeof url !== "string" || !isPreviewBlocked(url, added.value)) continue;
      const { link: _link, ...rest } = row;
      await this.host.storage.saveClipAiEnrichment({ ...rest, updatedAt: now });
    }
    await this.host.publish([id], "upsert");
  }

  async unblockPreviewDomain(_id: string, domain: string): Promise<void> {
    const current = (this.host.settings().blockedPreviewDomains ?? []) as string[];
    await this.host.saveSetting("blockedPreviewDomains", removeBlockedDomain(current, domain));
  }
}
