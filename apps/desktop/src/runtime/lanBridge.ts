// The page's one local-network bridge, over this page's command bridge: JSON commands through
// `invokeNative` (failures are the sync engine's to log, not the window's to announce), frames as
// raw bodies, and the frame channel.
import { LanBridge, type LanPort } from "@tarno/core/sync";
import { Channel, invokeRaw, isDesktopHost, listen, type JsonCommandName } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

export function pageLanPort(): LanPort {
  return {
    desktop: isDesktopHost(),
    invoke: (command, args) =>
      invokeNative(command as JsonCommandName, args, NO_PREVIEW, { announce: false }),
    invokeRaw: (command, bytes, headers) => invokeRaw(command, bytes, headers),
    listen: (event, handler) => Promise.resolve(listen(event, handler)),
    subscribeFrames: async (deliver) => {
      const channel = new Channel<unknown>(deliver);
      try {
        await invokeNative("subscribe_p2p_frames", { channel }, NO_PREVIEW, { announce: false });
      } catch (error) {
        channel.close();
        throw error;
      }
    },
  };
}

let bridge: LanBridge | null = null;

/** The page's bridge; made on first use and kept for the page's life. */
export function lanBridge(): LanBridge {
  bridge ??= new LanBridge(pageLanPort());
  return bridge;
}
