// The pages' version, as apps/desktop/package.json writes it; a test holds the two together.
export const APP_VERSION = "0.1.0";
