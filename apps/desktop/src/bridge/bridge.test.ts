// The page half of the bridge against a fake shell and a stubbed fetch.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  bridgeInvoker,
  Channel,
  invokeRaw,
  isDesktopHost,
  listen,
  markBridgeReady,
  NativeError,
  NO_BRIDGE,
  type JsonCommandName,
} from ".";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import {
  fetchTransport,
  IPC_BASE,
  messageTransport,
  shellTransport,
  type Transport,
} from "./transport";

let shell: FakeShell | null = null;

// The JSON call under the pages' wrapper, as it is inside the host.
function invoke(command: string, args?: object): Promise<unknown> {
  const call = bridgeInvoker();
  if (!call) throw new Error("no transport");
  return call(command as JsonCommandName, args);
}
afterEach(() => {
  shell?.restore();
  shell = null;
});

describe("calls", () => {
  it("sends JSON arguments and answers the value, channels as references", async () => {
    shell = fakeShell({ echo: (call) => call.args });
    const channel = new Channel();
    await expect(invoke("echo", { clipId: "a", channel })).resolves.toEqual({
      clipId: "a",
      channel: `__tarno_channel__:${channel.id}`,
    });
    await expect(invoke("echo")).resolves.toEqual({});
  });

  it("rejects with a NativeError whose message is the core's own text", async () => {
    shell = fakeShell({
      copy_text: () => {
        throw "Clipboard write failed: busy";
      },
    });
    const busy = await invoke("copy_text", { text: "x" }).catch((e: unknown) => e);
    expect(busy).toBeInstanceOf(NativeError);
    expect(busy).toMatchObject({ message: "Clipboard write failed: busy", command: "copy_text" });
    await expect(invoke("nope_command")).rejects.toThrow("Command nope_command not found");
  });

  it("sends raw bodies with their headers and answers raw replies as ArrayBuffer", async () => {
    const reply = new Uint8Array([1, 7, 7]).buffer;
    shell = fakeShell({ blob_seal: () => ({ id: "abc", iv: "iv" }), blob_open: () => reply });
    const body = new Uint8Array([5, 6]);
    await expect(invokeRaw("blob_seal", body, { "tarno-blob-iv": "random" })).resolves.toEqual({
      id: "abc",
      iv: "iv",
    });
    expect(shell.calls[0]).toMatchObject({ bytes: body, headers: { "tarno-blob-iv": "random" } });
    const answer = await invoke("blob_open", { id: "abc" });
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer as ArrayBuffer)]).toEqual([1, 7, 7]);
  });

  it("is not a desktop host without well-formed shell facts, and then refuses to call", async () => {
    for (const facts of [undefined, null, "linux", { platform: "linux" }]) {
      window.__TARNO_SHELL__ = facts;
      expect(isDesktopHost()).toBe(false);
    }
    delete window.__TARNO_SHELL__;
    expect(bridgeInvoker()).toBeNull();
    await expect(invokeRaw("blob_put", new Uint8Array())).rejects.toMatchObject({
      message: NO_BRIDGE,
      command: "blob_put",
    });
  });
});

describe("fetch transport", () => {
  const respond = (status: number, type: string, body: BodyInit | null) =>
    vi.fn(async () => new Response(body, { status, headers: { "Content-Type": type } }));

  it("posts JSON to the command's address and decodes the answer", async () => {
    const fetchFn = respond(200, "application/json", '{"ok":true}');
    const answer = await fetchTransport(fetchFn).call(
      "get_settings",
      { kind: "json", text: "{}" },
      {},
    );
    expect(answer).toEqual({ kind: "json", value: { ok: true } });
    const [url, init] = fetchFn.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${IPC_BASE}get_settings`);
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect(init.body).toBe("{}");
  });

  it("posts raw bytes with pass-through headers that cannot replace the content type", async () => {
    const fetchFn = respond(200, "application/octet-stream", new Uint8Array([9]));
    const bytes = new Uint8Array([1, 2]);
    const answer = await fetchTransport(fetchFn).call(
      "blob_put",
      { kind: "raw", bytes },
      { "tarno-blob-id": "x", "Content-Type": "text/html" },
    );
    expect(answer.kind).toBe("raw");
    const init = (fetchFn.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect(init.headers).toEqual({
      "tarno-blob-id": "x",
      "Content-Type": "application/octet-stream",
    });
    expect(init.body).toBe(bytes);
  });

  it.each([
    [
      "an error status with its sentence",
      respond(400, "text/plain; charset=utf-8", "That read is too large."),
      "That read is too large.",
    ],
    [
      "an error status without a body",
      respond(500, "text/plain", ""),
      "Command c failed with status 500.",
    ],
    [
      "a fetch that fails",
      vi.fn(async () => {
        throw new TypeError("Load failed");
      }),
      "Load failed",
    ],
    [
      "a reply that is not JSON",
      respond(200, "application/json", "{"),
      expect.stringContaining("JSON"),
    ],
  ])("turns %s into an error answer", async (_, fetchFn, message) => {
    await expect(
      fetchTransport(fetchFn).call("c", { kind: "json", text: "{}" }, {}),
    ).resolves.toEqual({
      kind: "error",
      message,
    });
  });

  it("answers null for an empty JSON reply", async () => {
    const answer = await fetchTransport(respond(200, "application/json", "")).call(
      "c",
      { kind: "json", text: "{}" },
      {},
    );
    expect(answer).toEqual({ kind: "json", value: null });
  });
});

describe("events and channels", () => {
  it("delivers to every listener until it unsubscribes, even past a failing one", () => {
    shell = fakeShell();
    const reported = vi.fn();
    vi.stubGlobal("reportError", reported);
    const seen: unknown[] = [];
    const stopFailing = listen("tarno://presented", () => {
      throw new Error("listener broke");
    });
    const stop = listen<boolean>("tarno://presented", (p) => seen.push(p));
    listen("tarno://other", (p) => seen.push(["other", p]));
    shell.deliver("tarno://presented", true);
    stop();
    stop();
    shell.deliver("tarno://presented", false);
    expect(seen).toEqual([true]);
    expect(reported).toHaveBeenCalledTimes(2);
    stopFailing();
    vi.unstubAllGlobals();
  });

  it("hands channel messages in order, bytes decoded, and nothing after close", () => {
    shell = fakeShell();
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    shell.channel(channel.id, { bytes: "AQID" });
    shell.channel(channel.id, { kind: "json" });
    shell.channel(channel.id + 1000, "lost");
    channel.close();
    shell.channel(channel.id, { bytes: "BA==" });
    expect(seen).toEqual([new Uint8Array([1, 2, 3]), { kind: "json" }]);
  });
});

describe("readiness", () => {
  it("says ready once per page, only inside the desktop host", async () => {
    await markBridgeReady();
    shell = fakeShell();
    await markBridgeReady();
    await markBridgeReady();
    expect(shell.commands()).toEqual(["__bridge_ready"]);
  });

  it("resolves only once the events the shell flushed have reached the page", async () => {
    // A page load of its own: readiness is said once per load.
    vi.resetModules();
    const fresh = await import(".");
    const { fakeShell: freshShell } = await import("../test/fakeShell");
    const own = freshShell({ __bridge_ready: () => 2 });
    try {
      const seen: unknown[] = [];
      fresh.listen("navigate://window-shown", (payload) => seen.push(payload));
      let ready = false;
      const marked = fresh.markBridgeReady().then(() => (ready = true));
      // The answer overtakes the two scripts the shell ran before it.
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(ready).toBe(false);
      own.deliver("navigate://window-shown", 1);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(ready).toBe(false);
      own.channel(99, "for a channel that is gone");
      await marked;
      expect(seen).toEqual([1]);
    } finally {
      own.restore();
    }
  });
});

describe("message transport", () => {
  const fallback = (): Transport & { call: ReturnType<typeof vi.fn> } => ({
    call: vi.fn(async () => ({ kind: "json" as const, value: "by fetch" })),
  });

  it("sends a JSON call as one message and decodes the answer, its error and null", async () => {
    const postMessage = vi
      .fn()
      .mockResolvedValueOnce('={"ok":true}')
      .mockResolvedValueOnce("!That clip is gone.")
      .mockResolvedValueOnce("=");
    const transport = messageTransport({ postMessage }, "k3y", fallback());
    const json = { kind: "json" as const, text: '{"id":"a"}' };
    await expect(transport.call("clip_detail", json, {})).resolves.toEqual({
      kind: "json",
      value: { ok: true },
    });
    expect(postMessage).toHaveBeenCalledWith('k3y\nclip_detail\n{"id":"a"}');
    await expect(transport.call("clip_detail", json, {})).resolves.toEqual({
      kind: "error",
      message: "That clip is gone.",
    });
    await expect(transport.call("quit_app", json, {})).resolves.toEqual({
      kind: "json",
      value: null,
    });
  });

  it("turns a rejected or empty reply into an error answer", async () => {
    const postMessage = vi
      .fn()
      .mockRejectedValueOnce(new Error("Commands are only served to Tarno's own pages."))
      .mockResolvedValueOnce(undefined)
      .mockResolvedValueOnce("={");
    const transport = messageTransport({ postMessage }, "k3y", fallback());
    const json = { kind: "json" as const, text: "{}" };
    await expect(transport.call("c", json, {})).resolves.toEqual({
      kind: "error",
      message: "Commands are only served to Tarno's own pages.",
    });
    await expect(transport.call("c", json, {})).resolves.toEqual({
      kind: "error",
      message: "Command c gave no answer.",
    });
    await expect(transport.call("c", json, {})).resolves.toMatchObject({ kind: "error" });
  });

  it.each([
    ["a raw body", "blob_put", { kind: "raw" as const, bytes: new Uint8Array([1]) }, {}],
    ["request headers", "blob_seal", { kind: "json" as const, text: "{}" }, { "tarno-x": "1" }],
    ["a command that answers bytes", "blob_get", { kind: "json" as const, text: "{}" }, {}],
  ])("leaves a call with %s to fetch", async (_, command, body, headers) => {
    const postMessage = vi.fn();
    const byFetch = fallback();
    const answer = await messageTransport({ postMessage }, "k3y", byFetch).call(
      command,
      body,
      headers,
    );
    expect(answer).toEqual({ kind: "json", value: "by fetch" });
    expect(byFetch.call).toHaveBeenCalledWith(command, body, headers);
    expect(postMessage).not.toHaveBeenCalled();
  });
});

describe("shell transport", () => {
  afterEach(() => {
    delete window.webkit;
    delete window.__TARNO_SHELL__;
    vi.unstubAllGlobals();
  });

  it("sends script messages only when the shell gave the top frame its key", async () => {
    const postMessage = vi.fn(async () => "=1");
    const fetchFn = vi.fn(
      async () =>
        new Response("2", { status: 200, headers: { "Content-Type": "application/json" } }),
    );
    vi.stubGlobal("fetch", fetchFn);
    window.webkit = { messageHandlers: { tarno: { postMessage } } };
    const json = { kind: "json" as const, text: "{}" };

    window.__TARNO_SHELL__ = { platform: "linux", label: "main", messageKey: "k" };
    await expect(shellTransport().call("c", json, {})).resolves.toEqual({ kind: "json", value: 1 });
    expect(postMessage).toHaveBeenCalledWith("k\nc\n{}");

    window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
    await expect(shellTransport().call("c", json, {})).resolves.toEqual({ kind: "json", value: 2 });
    expect(postMessage).toHaveBeenCalledTimes(1);
    expect(fetchFn).toHaveBeenCalledTimes(1);
  });
});
