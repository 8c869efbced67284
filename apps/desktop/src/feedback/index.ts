// The main window's feedback: toast, undo entries, link and conceal questions, native-error
// notice, sync-failure notification and the status bar.
export { Feedback, TOAST_MS } from "./feedback";
export type { FeedbackDeps, FeedbackState, LinkActions, ToastState } from "./feedback";
export {
  FeedbackContext,
  FeedbackLayer,
  pageFeedback,
  useFeedback,
  useFeedbackState,
} from "./FeedbackLayer";
export type { FeedbackLayerProps } from "./FeedbackLayer";
export { StatusBar, COMMUNITY_LINK } from "./StatusBar";
export type { StatusBarProps } from "./StatusBar";
export { withUndo, undoTimeoutMs, UNDO_LIMIT, MERGED_NOTE } from "./undo";
export type { UndoEntry, UndoInput } from "./undo";
export {
  copiedInsteadHud,
  displayedSync,
  linkQuestion,
  nextNativeError,
  nextSyncNotice,
  syncIndicator,
} from "./notices";
export type { LinkConfirmation, LinkQuestion } from "./notices";
