// The walk-through as the main window runs it: the stored state it starts from, Back after a
// restart, a step opened from elsewhere, start at login and the model download.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "../../shell/ThemeProvider";
import { OnboardingLayer } from "../main/OnboardingLayer";
import {
  dismissOnboarding,
  initialOnboardingStep,
  ONBOARDING_KEY,
  ONBOARDING_PREVIOUS_KEY,
  storeOnboardingStep,
} from "../main/onboarding";
import type { OnboardingStep } from "../main/navigation";
import Onboarding from "./Onboarding";
import type { PairingProgress, PairingStartResult } from "@tarno/core/pairing";
import { PairingGroupChangeError } from "@tarno/core/pairing";
import type { PagePairing } from "../../store/pairing";
import { pairingOperationsOf, type ModelSetup, type OnboardingServices } from "./services";

function services(overrides: Partial<OnboardingServices> = {}): OnboardingServices {
  return {
    platform: "linux",
    autostart: { isEnabled: async () => false, setEnabled: async (on) => on },
    guidance: async () => [],
    otherDistribution: async () => null,
    models: {
      source: async () => null,
      status: async () => ({ installed: false, requiredFiles: 8 }),
      ensure: async () => undefined,
    },
    pairing: null,
    copyText: async () => null,
    ...overrides,
  };
}

const stored = () => JSON.parse(localStorage.getItem(ONBOARDING_KEY) ?? "null") as unknown;

/** The window's layer with the real walk-through, as the gate opens it at start or on request. */
async function openLayer(
  step: OnboardingStep,
  progress: boolean,
  given = services(),
  onShown?: () => void,
) {
  const closed = vi.fn();
  render(
    <ThemeProvider surface="main">
      <OnboardingLayer
        Onboarding={(props) => <Onboarding {...props} services={given} />}
        step={step}
        progress={progress}
        store={{
          storeOnboardingStep: (next) => storeOnboardingStep(next),
          dismissOnboarding: () => dismissOnboarding(),
        }}
        onClose={closed}
        {...(onShown ? { onShown } : {})}
      />
    </ThemeProvider>,
  );
  await act(async () => {});
  return closed;
}

describe("the stored walk-through", () => {
  it.each<[string, string, string | null, OnboardingStep | null]>([
    [
      "a first version that was completed",
      ONBOARDING_PREVIOUS_KEY,
      '{"completed":true,"step":"how"}',
      null,
    ],
    [
      "a first version under way",
      ONBOARDING_PREVIOUS_KEY,
      '{"completed":false,"step":"models"}',
      "models",
    ],
    ["an unknown step", ONBOARDING_KEY, '{"version":2,"dismissed":false,"step":"tour"}', "welcome"],
    ["unreadable JSON", ONBOARDING_KEY, "{", "welcome"],
    ["nothing", ONBOARDING_KEY, null, "welcome"],
  ])("%s opens %s", (_, key, value, step) => {
    if (value !== null) localStorage.setItem(key, value);
    expect(initialOnboardingStep("", true)).toBe(step);
  });

  it("takes the first version over once, and the current one wins over it", () => {
    localStorage.setItem(ONBOARDING_PREVIOUS_KEY, '{"completed":true,"step":"pairing"}');
    expect(initialOnboardingStep("", true)).toBeNull();
    expect(stored()).toEqual({ version: 2, dismissed: true, step: "pairing" });
    storeOnboardingStep("how");
    expect(initialOnboardingStep("", true)).toBe("how");
  });
});

describe("the layer", () => {
  it("reopens at the models step after a restart, and Back leads to permissions", async () => {
    storeOnboardingStep("models");
    const step = initialOnboardingStep("", true)!;
    expect(step).toBe("models");
    await openLayer(step, true);
    expect(screen.getByRole("heading", { name: "Prepare private search" })).toBeTruthy();
    expect(
      screen.getAllByRole("listitem").filter((dot) => dot.ariaCurrent === "step"),
    ).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await act(async () => {});
    expect(screen.getByRole("heading", { name: "Ready when you are" })).toBeTruthy();
    expect(stored()).toEqual({ version: 2, dismissed: false, step: "permissions" });
  });

  it("ends the first-run walk-through for good when skipped", async () => {
    const closed = await openLayer("welcome", true);
    fireEvent.click(screen.getByRole("button", { name: "Skip setup" }));
    expect(closed).toHaveBeenCalled();
    expect(initialOnboardingStep("", true)).toBeNull();
    expect(initialOnboardingStep("?onboarding=1", true)).toBe("welcome");
  });

  it("opened at pairing from settings, is titled for it and leaves the stored state alone", async () => {
    storeOnboardingStep("how");
    const before = localStorage.getItem(ONBOARDING_KEY);
    const closed = await openLayer("pairing", false);
    expect(screen.getByText("Pair a device")).toBeTruthy();
    expect(screen.queryByLabelText("Setup progress")).toBeNull();
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Skip for now" }));
    expect(closed).toHaveBeenCalled();
    expect(localStorage.getItem(ONBOARDING_KEY)).toBe(before);
  });
});

describe("the keyboard", () => {
  it("finds each step's primary action focused, and the window is shown only once it is", async () => {
    let focusedWhenShown: string | null | undefined;
    const shown = vi.fn(() => {
      focusedWhenShown = document.activeElement?.textContent;
    });
    await openLayer("welcome", true, services(), shown);
    expect(shown).toHaveBeenCalledTimes(1);
    expect(focusedWhenShown).toBe("Get started");
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    expect(document.activeElement?.textContent).toBe("Continue");
    expect(shown).toHaveBeenCalledTimes(1);
  });

  it("keeps a switch changed before start at login was read", async () => {
    let answer = (_on: boolean) => {};
    const read = new Promise<boolean>((resolve) => (answer = resolve));
    const setEnabled = vi.fn(async (on: boolean) => on);
    await openLayer(
      "permissions",
      false,
      services({ autostart: { isEnabled: () => read, setEnabled } }),
    );
    const toggle = screen.getByRole("switch", { name: "Start Tarno at login" });
    fireEvent.click(toggle);
    await act(async () => answer(false));
    expect(setEnabled).toHaveBeenCalledWith(true);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });
});

describe("steps", () => {
  it("has no clipboard-history note on Linux and names the summon keys as Linux does", async () => {
    await openLayer("welcome", true);
    expect(screen.queryByText(/Win\+V/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    expect(screen.getByLabelText("Ctrl+Alt+V")).toBeTruthy();
  });

  it.each<[string, (on: boolean) => Promise<boolean>, boolean]>([
    ["the core's answer", async (on) => on, true],
    ["a refusal", async () => false, false],
    ["a failure", async () => Promise.reject(new Error("no")), false],
  ])("start at login shows %s", async (_, setEnabled, shown) => {
    await openLayer(
      "permissions",
      false,
      services({
        autostart: { isEnabled: async () => false, setEnabled },
        guidance: async () => ["Bind tarno --strip in your desktop's shortcut settings."],
      }),
    );
    expect(
      screen.getByText("Bind tarno --strip in your desktop's shortcut settings."),
    ).toBeTruthy();
    const toggle = screen.getByRole("switch", { name: "Start Tarno at login" });
    fireEvent.click(toggle);
    await act(async () => {});
    expect(toggle.getAttribute("aria-checked")).toBe(String(shown));
    expect(localStorage.getItem("tarno.autostart.requested")).toBe("true");
  });

  it("shows a failed download and offers to retry", async () => {
    const failing: ModelSetup = {
      source: async () => null,
      status: async () => ({ installed: false, requiredFiles: 8 }),
      ensure: async () =>
        Promise.reject(new Error("No model download source is set for this build.")),
    };
    await openLayer("models", false, services({ models: failing }));
    expect(screen.getByText(/This build has no source for model files/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Download models" }));
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe(
      "No model download source is set for this build.",
    );
    expect(screen.getByText("Model setup paused")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry download" })).toBeTruthy();
  });

  it("names the host the model files come from", async () => {
    const served: ModelSetup = {
      source: async () => "127.0.0.1:8765",
      status: async () => ({ installed: false, requiredFiles: 8 }),
      ensure: async () => undefined,
    };
    await openLayer("models", false, services({ models: served }));
    expect(
      screen.getByText(
        "Model files come from 127.0.0.1:8765. Each file is checked against a pinned SHA-256 before use.",
      ),
    ).toBeTruthy();
  });

  it("starts ready when the models are installed", async () => {
    const installed: ModelSetup = {
      source: async () => "http://127.0.0.1:8765/",
      status: async () => ({ installed: true, requiredFiles: 8 }),
      ensure: async () => undefined,
    };
    await openLayer("models", false, services({ models: installed }));
    expect(screen.getByText("Private search is ready")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Continue" })).toBeTruthy();
  });

  describe("pairing over the store's operations", () => {
    /** The main store's pairing as the step reaches it, with a hand on its progress events. */
    function storePairing(join: PagePairing["joinPairing"] = async () => undefined) {
      const listeners = new Set<(progress: PairingProgress) => void>();
      const started: PairingStartResult = {
        code: "ABC123DEF456",
        pin: "048261",
        link: "tarno-pair:invite#048261",
        lanOnly: true,
      };
      const store = {
        startPairing: vi.fn(async () => started),
        joinPairing: vi.fn(join),
        cancelPairing: vi.fn(async () => undefined),
        onPairing: (listener: (progress: PairingProgress) => void) => {
          listeners.add(listener);
          return () => listeners.delete(listener);
        },
      };
      const emit = (progress: PairingProgress) =>
        act(async () => {
          for (const listener of [...listeners]) listener(progress);
        });
      return { store, emit, listeners };
    }

    it("shows the code with a local-network-only note, stays on it while waiting, then paired", async () => {
      const { store, emit, listeners } = storePairing();
      await openLayer("pairing", false, services({ pairing: pairingOperationsOf(store) }));
      fireEvent.click(screen.getByRole("button", { name: "Create pairing code" }));
      await act(async () => {});
      expect(screen.getByText("ABC123DEF456")).toBeTruthy();
      expect(screen.getByText("048 261")).toBeTruthy();
      expect(screen.getByText(/only works on devices sharing this network/)).toBeTruthy();

      await emit({ phase: "waiting", message: "Waiting for the other device…" });
      expect(screen.getByText("ABC123DEF456")).toBeTruthy();
      await emit({ phase: "connecting", message: "Tarno linux answered. Checking the PIN…" });
      expect(screen.getByText("Tarno linux answered. Checking the PIN…")).toBeTruthy();
      await emit({ phase: "paired", message: "Tarno linux is now paired." });
      expect(screen.getByText("Paired")).toBeTruthy();

      expect(screen.getByRole("button", { name: "Continue" })).toBeTruthy();
      // Leaving the step stops listening and calls off whatever attempt is left.
      cleanup();
      expect(store.cancelPairing).toHaveBeenCalled();
      expect(listeners.size).toBe(0);
    });

    it("asks before leaving this device's group, then joins leaving it", async () => {
      const { store } = storePairing(async (_text, options) => {
        if (!options?.leaveCurrentGroup)
          throw new PairingGroupChangeError([
            {
              id: "officepc0000",
              name: "Office PC",
              platform: "windows",
              lastSeenAt: "2026-12-01T00:00:00.000Z",
              publicKey: "officepc0000key",
              paired: true,
              online: false,
              isCurrent: false,
              trustState: "trusted",
            },
          ]);
      });
      await openLayer("pairing", false, services({ pairing: pairingOperationsOf(store) }));
      fireEvent.click(screen.getByRole("button", { name: "Already have a code? Join from here" }));
      fireEvent.change(screen.getByLabelText("Pairing code or link"), {
        target: { value: "ABC123DEF456-048261" },
      });
      fireEvent.click(screen.getByRole("button", { name: "Join" }));
      await act(async () => {});
      expect(
        screen.getByRole("alertdialog", { name: "Leave this device's sync group?" }),
      ).toBeTruthy();

      fireEvent.click(screen.getByRole("button", { name: "Join anyway" }));
      await act(async () => {});
      expect(store.joinPairing.mock.calls.map((call) => call[1])).toEqual([
        { leaveCurrentGroup: false },
        { leaveCurrentGroup: true },
      ]);
    });
  });
});
