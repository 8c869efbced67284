// The clip detail's store and platform in the desktop page: the page's clip store, the file,
// reveal and code-run commands of the core, and the system's opener.
import { detectPlatform } from "../../foundations/detect";
import {
  helloUnavailableMessage,
  revealNeedsVerification,
  type VerificationSettings,
} from "../../foundations/verification";
import { platform } from "../../platform/adapter";
import { runConfirmedCode } from "../../platform/codeRunner";
import type { ClipRepo } from "../../store/clipRepo";
import { openExternalUrl } from "./openUrl";
import type { DetailPlatform, DetailStore } from "./store";

export function detailStoreOf(repo: ClipRepo): DetailStore {
  return {
    getSnapshot: () => repo.getSnapshot(),
    cardsOf: (ids) => repo.clipItems(ids),
    editClip: (id, edit) => repo.editClip(id, edit),
    setClipLanguage: (id, language) => repo.setClipLanguage(id, language),
    createTransformedClip: (id, text, operation) => repo.createTransformedClip(id, text, operation),
    createGeneratedClip: (text, ids, operation, model) =>
      repo.createGeneratedClip(text, ids, operation, model),
    setExpiry: (id, at) => repo.setExpiry(id, at),
    setLocalOnly: (id, flag) => repo.setLocalOnly(id, flag),
    hasLikelySynced: (id) => repo.hasLikelySynced(id),
    plaintextOf: (id) => repo.plaintextOf(id),
    createCollection: (name) => repo.createCollection(name),
    setClipCollection: (clipId, id, member) => repo.setClipCollection(clipId, id, member),
    rerunAi: (id) => repo.rerunAi(id),
    removeAiData: (id) => repo.removeAiData(id),
    recordAiFeedback: (id, kind) => repo.recordAiFeedback(id, kind),
    correctAiData: (id, patch) => repo.correctAiData(id, patch),
    updateSnippetSettings: (id, snippet) => repo.updateSnippetSettings(id, snippet),
    imageBytes: (id) => repo.imageBytes(id),
    imageFailureReason: (id) => repo.images.imageFailureReason(id),
    listRevisions: (id) => repo.listRevisions(id),
    restoreRevision: (id, revision) => repo.restoreRevision(id, revision),
    // A file clip's path is its text.
    relinkFile: (id, path) => repo.editClip(id, { body: path }),
  };
}

export function pageDetailPlatform(settings: () => VerificationSettings): DetailPlatform {
  return {
    inspectFile: (path) => platform.files.inspect(path),
    revealFile: (path) => platform.files.reveal(path),
    openFile: (path) => platform.files.preview(path),
    revealNeedsVerification: () => revealNeedsVerification(detectPlatform(), settings()),
    authenticate: async () => (await platform.platform.authenticateSensitive()) === true,
    authUnavailableMessage: async () => {
      const reason = await platform.platform.sensitiveAuthUnavailable();
      return reason ? helloUnavailableMessage(reason, "reveal", detectPlatform()) : null;
    },
    runCode: runConfirmedCode,
    openExternalUrl,
    targetApp: () => platform.clipboard.targetApp(),
  };
}
