// The pages' side of link previews: the cheap pre-check, then the core's guarded fetch.
import { decodeLinkPreview, isPreviewableUrl, type LinkPreviewResult } from "@tarno/core";

import { isDesktopHost } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

/** The preview of a link, or null: outside the app, for a link the core would refuse, or on any failure. */
export async function fetchLinkPreview(url: string): Promise<LinkPreviewResult | null> {
  if (!isDesktopHost()) return null;
  if (!isPreviewableUrl(url)) return null;
  try {
    const reply = await invokeNative<ArrayBuffer>("fetch_link_preview", { url }, NO_PREVIEW, {
      announce: false,
    });
    return decodeLinkPreview(reply);
  } catch {
    return null;
  }
}
