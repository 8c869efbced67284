// Code is drawn plain until the highlighter has loaded, and coloured once it has, without the view
// being asked again.
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { CodeView } from "./CodeView";
import { highlightCode, highlighterLoaded } from "./highlight";

describe("the highlighter loaded on first use", () => {
  it("draws the code plain, then coloured", async () => {
    const code = "// note\nconst answer = 42;";
    expect(highlighterLoaded()).toBe(false);
    expect(highlightCode(code, "javascript")).toBeNull();
    const { container } = render(<CodeView code={code} language="javascript" lineNumbers />);
    const numbers = () => container.querySelectorAll(".kit-code-number").length;
    expect(container.textContent).toContain("const answer = 42;");
    expect(numbers()).toBe(2);
    await waitFor(() =>
      expect(container.querySelector(".hljs-comment")?.textContent).toBe("// note"),
    );
    expect(numbers()).toBe(2);
    // Nothing plain was kept for the text while the highlighter was loading.
    expect(highlightCode(code, "javascript")).toContain('<span class="hljs-keyword">const</span>');
  });
});
