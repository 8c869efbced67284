// The paste stack page and what the main window needs to mount it.
export {
  PasteStack,
  STACK_DRAG_TYPE,
  acceleratorText,
  startStackRun,
  type PasteStackProps,
  type PasteStackServices,
} from "./PasteStack";
export { parseImport, columnValues, UNCLOSED_QUOTE, type ImportTable } from "./importFile";
export {
  setTransformCatalogue,
  transformCatalogue,
  type TransformCatalogue,
} from "../../paste/transforms";
export { outcomeText } from "./texts";
