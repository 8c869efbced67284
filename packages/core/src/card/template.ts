// Which clips are snippet templates, as far as cards need to know; the snippet rules decide.
export { hasPlaceholders, isTemplate } from "../snippets/grammar";
