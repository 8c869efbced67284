// The clip detail panel and its clip actions.
export { ClipDetail, type ClipDetailProps, type DetailCollection } from "./ClipDetail";
export {
  clipActions,
  linkUrlOf,
  naturalCalendarDraft,
  openExternalUrl,
  type ClipAction,
} from "./clipActions";
export type { DetailPlatform, DetailStore, FileInspection } from "./store";
export { detailStoreOf, pageDetailPlatform } from "./pageDetail";
