// The page's handling of "transfer://event" at full rate: a send of many files whose progress
// arrives every 100 ms per transfer, four at once, each event parsed and applied with a listener
// that reads the list as a view does. The goal is well under 1 ms an event.
//
//     npx vitest bench --run apps/desktop/src/transfers/transfers.bench.ts
import { bench, describe } from "vitest";
import { parseTransferEvent, type TransferBridge, type TransferEvent } from "./bridge";
import { TransferManager } from "./manager";

function manager(): { apply(payload: unknown): void } {
  let handler: (event: TransferEvent) => void = () => {};
  const bridge = {
    onEvent: (h: (event: TransferEvent) => void) => {
      handler = h;
      return { remove: () => {} };
    },
  } as unknown as TransferBridge;
  let clock = 0;
  const history = Array.from({ length: 100 }, (_, i) => ({
    id: `old${i}`,
    direction: "in",
    peerId: "p",
    files: [{ name: `f${i}.jpg`, size: 1000 }],
    totalBytes: 1000,
    state: "completed",
    createdAt: i,
    updatedAt: i,
  }));
  const created = new TransferManager({
    bridge,
    autoAccept: () => false,
    destination: () => undefined,
    history,
    save: () => {},
    now: () => (clock += 25),
  });
  created.start();
  created.subscribe(() => void created.list());
  for (let t = 0; t < 4; t++) {
    handler({
      type: "offer",
      id: `t${t}`,
      peerId: "p",
      files: Array.from({ length: 1000 }, (_, i) => ({ name: `photo${i}.jpg`, size: 1 << 20 })),
      totalBytes: 1000 << 20,
    });
  }
  return {
    apply: (payload) => {
      const event = parseTransferEvent(payload);
      if (event) handler(event);
    },
  };
}

describe("transfer://event in the page", () => {
  const target = manager();
  let bytes = 0;
  bench("one progress event, parsed and applied", () => {
    bytes += 65_536;
    target.apply({
      type: "progress",
      id: `t${bytes % 4}`,
      bytes,
      totalBytes: 1000 << 20,
      fileIndex: 3,
    });
  });
  let index = 0;
  bench("one file event, parsed and applied", () => {
    index = (index + 1) % 1000;
    target.apply({
      type: "file",
      id: "t1",
      fileIndex: index,
      name: `photo${index}.jpg`,
      size: 1 << 20,
      uri: "/d",
    });
  });
});
