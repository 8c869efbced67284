export {
  TrashView,
  TRASH_TEXTS,
  type TrashRow,
  type TrashSort,
  type TrashViewProps,
} from "./TrashView";
export { TrashSettingsTab } from "./TrashSettingsTab";
