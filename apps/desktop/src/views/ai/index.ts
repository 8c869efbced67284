// The language model's views and the models settings: the clip transform section, the
// On-device AI tab and its models view.
export {
  ClipTransformPanel,
  offersClipTransform,
  type ClipTransformPanelProps,
} from "./ClipTransformPanel";
export { AiTab } from "./AiTab";
export { ModelsSettings, type ModelsSettingsServices } from "./ModelsSettings";
export { bestFitPreset, formatModelSize } from "./modelsFormat";
export { savedPromptsOf, type SavedPrompt } from "./savedPrompts";
