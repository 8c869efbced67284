// A main window hidden for a long while gives back memory: after 30 s out of sight its views are
// taken down, and a second later the image caches go and the core asks the web view to trim.
import { useEffect, useState } from "react";
import { isDesktopHost } from "../bridge";
import { invokeNative } from "../errors/invokeNative";
import { isPresented, onPresenceChange } from "../foundations/presence";
import { clipStore } from "../store/clipStore";

export const HIDDEN_LONG_MS = 30_000;
export const RELEASE_AFTER_MS = 1_000;

function release(): void {
  clipStore().releaseImageCaches?.();
  if (isDesktopHost()) invokeNative("purge_webview_memory", {}, true).catch(() => {});
}

/** True while the window has not been presented for 30 s (from the first draw when never shown). */
export function useHiddenLong(): boolean {
  const [hiddenLong, setHiddenLong] = useState(() => !isPresented());

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    const follow = (presented: boolean) => {
      stop();
      if (presented) setHiddenLong(false);
      else timer = setTimeout(() => setHiddenLong(true), HIDDEN_LONG_MS);
    };
    const unsubscribe = onPresenceChange(follow);
    // Hidden between the first draw and this subscription: the count starts now.
    if (!isPresented()) follow(false);
    return () => {
      stop();
      unsubscribe();
    };
  }, []);

  useEffect(() => {
    if (!hiddenLong) return;
    const timer = setTimeout(release, RELEASE_AFTER_MS);
    return () => clearTimeout(timer);
  }, [hiddenLong]);

  return hiddenLong;
}
