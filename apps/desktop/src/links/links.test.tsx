// The link card and the pages' preview client.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { setTransport, type Transport } from "../bridge";
import { fetchLinkPreview } from "./fetchLinkPreview";
import {
  LinkPreviewCard,
  type LinkPreviewActions,
  type StoredLinkPreview,
} from "./LinkPreviewCard";

function actions(overrides: Partial<LinkPreviewActions> = {}): LinkPreviewActions {
  return {
    pictureOf: (ref) => `blob:${ref.id}`,
    openUrl: vi.fn(),
    refresh: vi.fn(() => Promise.resolve()),
    remove: vi.fn(() => Promise.resolve()),
    block: vi.fn(() => Promise.resolve()),
    ...overrides,
  };
}

const full: StoredLinkPreview = {
  url: "https://news.example.org/story",
  title: "A story",
  description: "What happened.",
  siteName: "Example News",
  image: { id: "img" },
  favicon: { id: "ico" },
};

afterEach(() => setTransport(null));

describe("LinkPreviewCard", () => {
  it("draws picture, icon, site, title and description, pictures only in <img>", () => {
    const { container } = render(
      <LinkPreviewCard clipId="c1" preview={full} actions={actions()} />,
    );
    const images = [...container.querySelectorAll("img")].map((img) => img.getAttribute("src"));
    expect(images).toEqual(["blob:img", "blob:ico"]);
    expect(container.querySelectorAll("object, iframe, embed, svg")).toHaveLength(0);
    expect(screen.getByText("Example News")).toBeTruthy();
    expect(screen.getByText("What happened.")).toBeTruthy();
    expect(screen.getByText("Never preview news.example.org")).toBeTruthy();
  });

  it("shows nothing for an icon alone, and the URL where there is no site name", () => {
    const iconOnly = render(
      <LinkPreviewCard
        clipId="c1"
        preview={{ url: full.url, favicon: { id: "ico" } }}
        actions={actions()}
      />,
    );
    expect(iconOnly.container.innerHTML).toBe("");
    iconOnly.unmount();
    render(
      <LinkPreviewCard clipId="c1" preview={{ url: full.url, title: "T" }} actions={actions()} />,
    );
    expect(screen.getByText(full.url)).toBeTruthy();
  });

  it("disables every action while one runs and clears it when it settles, even on failure", async () => {
    let finish: (value?: unknown) => void = () => undefined;
    const refresh = vi.fn(
      () => new Promise((_resolve, reject) => (finish = () => reject(new Error("offline")))),
    );
    const open = vi.fn();
    render(
      <LinkPreviewCard clipId="c1" preview={full} actions={actions({ refresh, openUrl: open })} />,
    );
    fireEvent.click(screen.getByText("Refresh"));
    expect(refresh).toHaveBeenCalledWith("c1");
    expect(screen.getByText("Refreshing…").closest("button")!.disabled).toBe(true);
    expect(screen.getByText("Remove preview").closest("button")!.disabled).toBe(true);
    await act(async () => finish());
    expect(screen.getByText("Refresh").closest("button")!.disabled).toBe(false);
    fireEvent.click(screen.getByText("A story"));
    expect(open).toHaveBeenCalledWith(full.url);
  });
});

describe("fetchLinkPreview", () => {
  it("asks the core only for links it may fetch, and turns every failure into null", async () => {
    const calls: string[] = [];
    const json = new TextEncoder().encode(
      JSON.stringify({
        url: full.url,
        title: "A story",
        description: null,
        siteName: null,
        imageUrl: null,
        imageMime: null,
        faviconMime: null,
      }),
    );
    const bytes = new Uint8Array(12 + json.length);
    new DataView(bytes.buffer).setUint32(0, json.length);
    bytes.set(json, 4);
    const transport: Transport = {
      call: (command, body) => {
        calls.push(`${command} ${body.kind === "json" ? body.text : ""}`);
        return Promise.resolve(
          calls.length === 1
            ? { kind: "raw", bytes: bytes.buffer }
            : { kind: "error", message: "Unable to reach https://news.example.org/story" },
        );
      },
    } as Transport;
    setTransport(transport);
    vi.stubGlobal("__TARNO_SHELL__", { platform: "linux", label: "main" });
    const first = await fetchLinkPreview(full.url);
    expect(await fetchLinkPreview("http://192.168.1.1/")).toBeNull();
    expect(await fetchLinkPreview(full.url)).toBeNull();
    expect(first?.title).toBe("A story");
    expect(calls).toEqual([
      `fetch_link_preview {"url":"${full.url}"}`,
      `fetch_link_preview {"url":"${full.url}"}`,
    ]);
    vi.unstubAllGlobals();
  });
});
