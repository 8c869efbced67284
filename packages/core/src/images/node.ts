// The picture tools that need Node (node:zlib): the tests' drawing surface and PNG codec.
// Entry point "@tarno/core/node-surface"; a page bundle must never reach it.
export * from "./node-surface";
export { decodePng, encodePng, type RgbaImage } from "./png";
