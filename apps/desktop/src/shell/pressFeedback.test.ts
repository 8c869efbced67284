// Press feedback on buttons: which buttons react, the burst's tone and the scale animation.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { burstTone, installPressFeedback } from "./pressFeedback";

let reduced = false;
const animations: Array<{
  element: Element;
  keyframes: Keyframe[];
  options: KeyframeAnimationOptions;
}> = [];

beforeEach(() => {
  reduced = false;
  animations.length = 0;
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query.includes("reduce") && reduced,
  }));
  Element.prototype.animate = function (keyframes, options) {
    animations.push({
      element: this,
      keyframes: keyframes as Keyframe[],
      options: options as KeyframeAnimationOptions,
    });
    return { cancel() {}, finished: Promise.resolve() } as unknown as Animation;
  };
  installPressFeedback();
});

afterEach(() => {
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
  delete (Element.prototype as Partial<Element>).animate;
});

function button(html: string): HTMLButtonElement {
  document.body.insertAdjacentHTML("beforeend", html);
  return document.body.querySelector("button:last-of-type")!;
}

describe("burstTone", () => {
  it.each([
    ['<button data-commit-feedback="state">Delete</button>', "state"],
    ['<button aria-label="Delete clip"><svg></svg></button>', "danger"],
    ['<button title="Copy to clipboard">⧉</button>', "success"],
    ["<button>Clear pinned</button>", "danger"],
    ["<button>Unpin</button>", "state"],
    ['<button data-variant="primary">Continue</button>', "success"],
    ['<button data-variant="danger">Yes</button>', "danger"],
    ['<button data-variant="secondary">Open</button>', null],
  ])("%s bursts %s", (html, tone) => {
    expect(burstTone(button(html))).toBe(tone);
  });
});

describe("installPressFeedback", () => {
  const click = (target: Element, init: MouseEventInit = { detail: 1, clientX: 30, clientY: 40 }) =>
    target.dispatchEvent(new MouseEvent("click", { bubbles: true, ...init }));

  it("bursts at the pointer with the button's tone", () => {
    click(button("<button>Save</button>"));
    const burst = document.querySelector<HTMLElement>(".commit-burst")!;
    expect([burst.dataset.tone, burst.style.left, burst.style.top]).toEqual([
      "success",
      "30px",
      "40px",
    ]);
    burst.dispatchEvent(new Event("animationend"));
    expect(document.querySelector(".commit-burst")).toBeNull();
  });

  it.each([
    ["a disabled button", "<button disabled>Save</button>", 0],
    ["a button in a dialog", '<div class="dialog-backdrop"><button>Save</button></div>', 0],
    ["a button marked still", "<div data-no-press-motion><button>Save</button></div>", 0],
    ["a button without a tone, but for its press", "<button>Open</button>", 1],
  ])("leaves %s alone", (_, html, presses) => {
    document.body.insertAdjacentHTML("beforeend", html);
    const target = document.querySelector("button")!;
    target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    click(target);
    expect(document.querySelector(".commit-burst")).toBeNull();
    expect(animations.filter((a) => a.options.duration === 70)).toHaveLength(presses);
  });

  it("does nothing while reduced motion is asked for", () => {
    reduced = true;
    const target = button("<button>Save</button>");
    target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    click(target);
    expect(animations).toHaveLength(0);
    expect(document.querySelector(".commit-burst")).toBeNull();
  });

  it("scales down while pressed with the primary button and springs back on release", () => {
    const target = button("<button>Pin</button>");
    target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 2 }));
    expect(animations).toHaveLength(0);
    target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 }));
    expect(animations[0]).toMatchObject({
      keyframes: [{ transform: "scale(1)" }, { transform: "scale(0.97)" }],
      options: { duration: 70, fill: "forwards" },
    });
    window.dispatchEvent(new Event("blur"));
    expect(animations[1]).toMatchObject({
      keyframes: [{ transform: "scale(0.97)" }, { transform: "scale(1)" }],
      options: { duration: 220 },
    });
  });

  it("bursts from the centre of a button clicked with the keyboard", () => {
    const target = button("<button>Copy</button>");
    target.getBoundingClientRect = () => ({ left: 10, top: 20, width: 40, height: 10 }) as DOMRect;
    click(target, { detail: 0 });
    const burst = document.querySelector<HTMLElement>(".commit-burst")!;
    expect([burst.style.left, burst.style.top]).toEqual(["30px", "25px"]);
  });
});
