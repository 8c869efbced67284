// The power gate every background AI task asks first: what the web view and the core report of
// battery, network, idleness and heat, judged by the user's power policy. WebKitGTK offers
// neither the battery facility nor network information, so on Linux the battery comes from the
// core's `ai_power_state` and the Wi-Fi condition stays unobserved; it has no idle callbacks
// either, so the page keeps its own (`pageIdleCallback`).
import {
  evaluatePowerPolicy,
  type NetworkKind,
  type PowerObservation,
  type PowerSettings,
} from "@tarno/core/shared";
import { isDesktopHost } from "../bridge";
import { invokeNative } from "../errors/invokeNative";

/** The core's power report. */
export interface PowerState {
  hasBattery?: boolean;
  batteryPercent?: number | null;
  charging?: boolean | null;
}

interface BatteryFacts {
  level: number;
  charging: boolean;
}

interface ConnectionFacts {
  type?: string;
  saveData?: boolean;
}

/** Where the gate looks; tests replace any part. */
export interface PowerEnvironment {
  desktop(): boolean;
  /** The web view's battery facility, or none. */
  battery?: () => Promise<BatteryFacts | null>;
  /** The web view's network information, or none. */
  connection?: () => ConnectionFacts | null;
  online?: () => boolean;
  powerState(): Promise<PowerState>;
  thermalState(): Promise<string>;
  now(): number;
}

export const POWER_STATE_TTL_MS = 15_000;

type NavigatorWithPower = Navigator & {
  getBattery?: () => Promise<BatteryFacts>;
  connection?: ConnectionFacts;
};

function pageNavigator(): NavigatorWithPower | null {
  return typeof navigator === "undefined" ? null : (navigator as NavigatorWithPower);
}

export const pageEnvironment: PowerEnvironment = {
  desktop: isDesktopHost,
  battery: () => {
    const nav = pageNavigator();
    return typeof nav?.getBattery === "function" ? nav.getBattery() : Promise.resolve(null);
  },
  connection: () => pageNavigator()?.connection ?? null,
  online: () => pageNavigator()?.onLine !== false,
  powerState: () => invokeNative<PowerState>("ai_power_state", {}, {}, { announce: false }),
  thermalState: () => invokeNative<string>("ai_thermal_state", {}, "unknown", { announce: false }),
  now: () => Date.now(),
};

function networkOf(env: PowerEnvironment): NetworkKind {
  const connection = env.connection?.() ?? null;
  if (connection?.saveData === true) return "cellular";
  const type = connection?.type;
  if (type === "wifi") return "wifi";
  if (type === "ethernet") return "ethernet";
  if (type && type !== "unknown") return "cellular";
  if (env.online && !env.online()) return "none";
  return "unknown";
}

export class PowerGate {
  private cached: { at: number; state: PowerState } | null = null;

  constructor(private readonly env: PowerEnvironment = pageEnvironment) {}

  /** The core's power state, asked at most every 15 s while answers succeed; none outside it. */
  async cachedPowerState(): Promise<PowerState | null> {
    if (!this.env.desktop()) return null;
    const now = this.env.now();
    if (this.cached && now - this.cached.at < POWER_STATE_TTL_MS) return this.cached.state;
    try {
      const state = await this.env.powerState();
      this.cached = { at: now, state };
      return state;
    } catch {
      return null;
    }
  }

  async observe(idle: boolean): Promise<PowerObservation> {
    const observation: PowerObservation = {
      network: networkOf(this.env),
      thermal: "unknown",
      idle,
    };
    const battery = await (this.env.battery?.() ?? Promise.resolve(null)).catch(() => null);
    if (battery) {
      observation.batteryPercent = battery.level * 100;
      observation.charging = battery.charging;
    } else {
      const state = await this.cachedPowerState();
      if (typeof state?.batteryPercent === "number")
        observation.batteryPercent = state.batteryPercent;
      if (typeof state?.charging === "boolean") observation.charging = state.charging;
    }
    if (this.env.desktop()) {
      const thermal = await this.env.thermalState().catch(() => "unknown");
      observation.thermal = typeof thermal === "string" ? thermal : "unknown";
    }
    return observation;
  }

  /** Whether background AI work may run now under the user's policy. */
  async aiWorkAllowed(settings: PowerSettings, idle: boolean): Promise<boolean> {
    return evaluatePowerPolicy(settings, await this.observe(idle)).allowed;
  }
}

// ---- idle callbacks -------------------------------------------------------------------------

export const QUIET_INPUT_MS = 2_000;

/**
 * Runs `run` once the page is idle, at the latest after `timeout` ms; `idle` is false when the
 * timeout came first.
 */
export type IdleScheduler = (run: (idle: boolean) => void, timeout: number) => void;

let lastInput = -Infinity;
let watching = false;

function watchInput(): void {
  if (watching || typeof window === "undefined") return;
  watching = true;
  const note = () => {
    lastInput = Date.now();
  };
  for (const event of ["keydown", "pointerdown", "pointermove", "wheel", "touchstart"]) {
    window.addEventListener(event, note, { capture: true, passive: true });
  }
}

/**
 * The web view's idle callback where it has one; otherwise the page's own: after 2 s without
 * keyboard or pointer input, at the latest at the timeout.
 */
export const pageIdleCallback: IdleScheduler = (run, timeout) => {
  const view = typeof window === "undefined" ? null : window;
  if (view && typeof view.requestIdleCallback === "function") {
    view.requestIdleCallback((deadline) => run(!deadline.didTimeout), { timeout });
    return;
  }
  watchInput();
  const deadline = Date.now() + timeout;
  const check = () => {
    const now = Date.now();
    const quietAt = lastInput + QUIET_INPUT_MS;
    if (now >= quietAt || now >= deadline) {
      run(now >= quietAt);
      return;
    }
    setTimeout(check, Math.min(quietAt, deadline) - now);
  };
  setTimeout(check, 0);
};
