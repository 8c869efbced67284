export {
  CommandPalette,
  LIBRARY_SEARCH_DELAY_MS,
  type CommandPaletteProps,
} from "./CommandPalette";
export {
  buildPaletteCommands,
  labelCounts,
  libraryResultCommands,
  paletteLibrarySearch,
  PALETTE_TYPES,
  type PaletteClip,
  type PaletteCommand,
  type PaletteInputs,
} from "./commands";
export { usePalette, type MainPaletteInputs } from "./usePalette";
