// Opening an address with the desktop's default handler, apart from the clip actions so that the
// main window's first script does not carry their date reading.
import { isDesktopHost } from "../../bridge";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";

/** Opens an address with the desktop's default handler (a new tab without opener outside it). */
export function openExternalUrl(url: string): void {
  if (isDesktopHost()) {
    void invokeNative("__opener_open_url", { url }, NO_PREVIEW, { announce: false });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
