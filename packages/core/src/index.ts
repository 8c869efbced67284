// Domain rules that need no platform: shared by the pages and their tests.
// The picture surfaces are imported by path: "images/canvas-surface" in pages, "images/node-surface" in Node.

export * from "./shared/result";
export * from "./shared/clock";
export * from "./shared/sealed";
export * from "./shared/settings";
export * from "./shared/utf8";

export * from "./clip/types";
export * from "./clip/ids";
export * from "./clip/hash";
export * from "./clip/text";
export * from "./clip/changes";
export * from "./clip/domains";

export * from "./records/row";
export * from "./records/clip";
export * from "./records/collection";
export * from "./records/device";
export * from "./records/revision";
export * from "./records/enrichment";
export * from "./records/thumbnails";
export * from "./records/outbox";

export * from "./classify/classify";
export { detectCodeLanguage, looksLikeCode, looksLikeCodeLoosely } from "./classify/code";
export { parseColorStrict } from "./classify/color";
export { looksLikePlaceName } from "./classify/address";
export { passesLuhn } from "./classify/secrets";

export * from "./capture/rules";
export * from "./capture/apps";
export * from "./capture/decision";

export * from "./intents/intents";
export * from "./links/automation";

export type * from "./images/surface";
export * from "./images/sniff";
export * from "./images/fingerprint";
export * from "./images/thumbnail";
export * from "./images/near-duplicates";

export * from "./card/relative-time";
export * from "./card/template";
export * from "./card/card";

export * from "./links/public-url";
export * from "./links/link-preview";

export * from "./shortcuts/index";
export * from "./palette/commandScore";

export * from "./settings/settingsIndex";
export * from "./settings/onboarding";
