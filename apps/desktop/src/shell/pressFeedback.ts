// Press feedback for buttons: a small scale while held, a spring back on release, and a short
// burst on commit whose tone follows what the button does.
import { motionTokens } from "@tarno/design-tokens";
import { pressSpring } from "./motion";

const EXCLUDED = ".dialog-backdrop, .clip-detail-backdrop, [data-no-press-motion]";
const DANGER = ["delete", "remove", "clear", "forget", "revoke"];
const SUCCESS = ["copy", "paste", "save", "create", "import", "export", "restore", "pair", "sync"];
const STATE = ["pin", "unpin", "add", "pause", "resume", "skip", "repeat", "toggle"];

export type BurstTone = "danger" | "success" | "state";

let installed = false;
const held = new WeakMap<HTMLButtonElement, Animation>();

function reducedMotion(): boolean {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

function pressable(target: EventTarget | null): HTMLButtonElement | null {
  if (!(target instanceof Element)) return null;
  const button = target.closest("button");
  if (!button || button.disabled || button.closest(EXCLUDED)) return null;
  return button;
}

/** The burst tone of a button, or null when it gets none. */
export function burstTone(button: HTMLButtonElement): BurstTone | null {
  const given = button.dataset.commitFeedback;
  if (given === "danger" || given === "success" || given === "state") return given;
  const text = [button.getAttribute("aria-label"), button.title, button.textContent]
    .filter(Boolean)
    .join(" ")
    .toLowerCase();
  if (DANGER.some((word) => text.includes(word))) return "danger";
  if (SUCCESS.some((word) => text.includes(word))) return "success";
  if (STATE.some((word) => text.includes(word))) return "state";
  if (button.dataset.variant === "primary") return "success";
  if (button.dataset.variant === "danger") return "danger";
  return null;
}

function press(button: HTMLButtonElement): void {
  if (typeof button.animate !== "function") return;
  held.get(button)?.cancel();
  held.set(
    button,
    button.animate(
      [{ transform: "scale(1)" }, { transform: `scale(${motionTokens.pressScale})` }],
      {
        duration: 70,
        easing: motionTokens.ease,
        fill: "forwards",
      },
    ),
  );
}

function release(button: HTMLButtonElement): void {
  const holding = held.get(button);
  if (!holding) return;
  held.delete(button);
  const spring = pressSpring();
  const back = button.animate(
    [{ transform: `scale(${motionTokens.pressScale})` }, { transform: "scale(1)" }],
    { duration: motionTokens.duration.slow, easing: spring.easing },
  );
  holding.cancel();
  void back.finished.catch(() => {});
}

function releaseAll(): void {
  for (const button of document.querySelectorAll("button")) release(button);
}

function burst(button: HTMLButtonElement, event: MouseEvent): void {
  const tone = burstTone(button);
  if (!tone) return;
  // Keyboard clicks carry no pointer position: burst from the button's centre.
  const rect = button.getBoundingClientRect();
  const x = event.detail === 0 ? rect.left + rect.width / 2 : event.clientX;
  const y = event.detail === 0 ? rect.top + rect.height / 2 : event.clientY;
  const span = document.createElement("span");
  span.className = "commit-burst";
  span.dataset.tone = tone;
  span.style.left = `${x}px`;
  span.style.top = `${y}px`;
  span.addEventListener("animationend", () => span.remove(), { once: true });
  document.body.appendChild(span);
}

/** Installs the feedback once per page. */
export function installPressFeedback(): void {
  if (installed) return;
  installed = true;
  document.addEventListener(
    "pointerdown",
    (event) => {
      if (event.button !== 0 || reducedMotion()) return;
      const button = pressable(event.target);
      if (button) press(button);
    },
    { capture: true, passive: true },
  );
  for (const type of ["pointerup", "pointercancel"]) {
    document.addEventListener(type, releaseAll, { capture: true, passive: true });
  }
  window.addEventListener("blur", releaseAll);
  document.addEventListener(
    "click",
    (event) => {
      if (reducedMotion()) return;
      const button = pressable(event.target);
      if (button) burst(button, event);
    },
    { capture: true },
  );
}
