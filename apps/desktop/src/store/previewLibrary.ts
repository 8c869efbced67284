// The sample library of a page opened outside the desktop application, so that its design can be
// seen and tried with something in it: clips of the common kinds and a few paired devices.
import type { CaptureInput } from "@tarno/core/capture";
import type { Device } from "@tarno/core/records";

const sample = (content: string, sourceApp: string): CaptureInput => ({
  content,
  sourceApp,
  isImage: false,
  isFile: false,
  concealed: false,
  transient: false,
});

/** Oldest first, so the last one captured shows at the top. */
export const PREVIEW_CLIPS: readonly CaptureInput[] = [
  sample("Remember to water the plants on Friday.", "gnome-text-editor"),
  sample("https://example.com/articles/quiet-desk-setups", "firefox"),
  sample(
    "function debounce(fn, ms) {\n  let t;\n  return (...args) => {\n    clearTimeout(t);\n    t = setTimeout(() => fn(...args), ms);\n  };\n}",
    "code",
  ),
  sample("#3B82F6", "inkscape"),
  sample("hello@example.com", "thunderbird"),
  sample("+1 415 555 0132", "firefox"),
  sample("1600 Amphitheatre Parkway, Mountain View, CA 94043", "firefox"),
  sample("1Z999AA10123456784", "thunderbird"),
  sample("Hi {{name}},\n\nThanks for your note. I'll get back to you by {{day}}.", "gedit"),
  sample(
    "Meeting notes\n- ship the preview build\n- review the onboarding copy\n- plan the next sprint",
    "gnome-text-editor",
  ),
];

/** Three paired devices that were last seen at `now`. */
export function previewDevices(now: string): Device[] {
  return [
    ["Work laptop", "macos"],
    ["Home desktop", "windows"],
    ["Travel notebook", "linux"],
  ].map(([name, platform], i) => ({
    id: `preview0000${i + 1}`,
    name: name!,
    platform: platform!,
    lastSeenAt: now,
    publicKey: `preview0000${i + 1}`,
    paired: true,
    online: false,
    isCurrent: false,
    trustState: "trusted",
  }));
}
