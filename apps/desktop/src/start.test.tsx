import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { startPage } from "./start";

describe("startPage", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("mounts into the root and marks the surface", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => startPage("main"));
    expect(document.documentElement.dataset.surface).toBe("main");
    expect(document.querySelector("[data-testid=app-title]")?.textContent).toBe("Tarno");
  });
});
