// The platforms and window surfaces a page can belong to.
export type Platform = "macos" | "windows" | "linux";
export type Surface = "main" | "strip" | "toast";

export const PLATFORMS: readonly Platform[] = ["macos", "windows", "linux"];

export function isPlatform(value: unknown): value is Platform {
  return typeof value === "string" && (PLATFORMS as readonly string[]).includes(value);
}

export function platformName(platform: Platform): string {
  return platform === "macos" ? "macOS" : platform === "windows" ? "Windows" : "Linux";
}
