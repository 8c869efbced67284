// Links of the tarno:// scheme: versioned automation links checked against the permission classes
// their caller holds, and the plain deep links the application writes itself, both turned into the
// routes the main window acts on. Anyone can make the system open a link, so nothing here acts: a
// route that copies, pastes or stops capture is confirmed by the user first.

export type PermissionClass =
  "navigation" | "capture-control" | "clipboard-read" | "clipboard-write" | "sync-control";

export type AutomationKind =
  | "search"
  | "clip"
  | "collection"
  | "view"
  | "pause"
  | "resume"
  | "save-clipboard"
  | "copy-latest"
  | "copy-clip"
  | "paste-plain"
  | "retry-sync";

export type AutomationView = "latest" | "snippets" | "settings";

export interface AutomationAction {
  readonly version: 1;
  readonly kind: AutomationKind;
  readonly query?: string;
  readonly id?: string;
  readonly view?: AutomationView;
  readonly permission: PermissionClass;
}

export type AutomationErrorCode =
  | "invalid_url"
  | "unsupported_version"
  | "invalid_argument"
  | "unknown_action"
  | "permission_denied";

export type AutomationUrlResult =
  | { readonly valid: true; readonly action: AutomationAction }
  | { readonly valid: false; readonly code: AutomationErrorCode; readonly message: string };

export type RouteAction = "pause" | "resume" | "paste-plain" | "retry-sync";

export type DeepLinkRoute =
  | { readonly kind: "search"; readonly query: string }
  | { readonly kind: "clip"; readonly id: string }
  | { readonly kind: "collection"; readonly id: string }
  | { readonly kind: "view"; readonly view: "latest" | "snippets" }
  | { readonly kind: "settings" }
  | { readonly kind: "pairing" }
  | { readonly kind: "transfers" }
  | { readonly kind: "copy"; readonly id?: string }
  | { readonly kind: "action"; readonly action: RouteAction };

/** One ASCII letter or digit, then up to 127 of letters, digits, ".", "_", ":" and "-". */
export const automationIdPattern = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;

/** What the main window holds: everything but reading the clipboard. */
export const mainWindowPermissions: readonly PermissionClass[] = [
  "navigation",
  "capture-control",
  "clipboard-write",
  "sync-control",
];

const QUERY_LIMIT = 500;

const failure = (code: AutomationErrorCode, message: string): AutomationUrlResult => ({
  valid: false,
  code,
  message,
});

const MALFORMED = failure("invalid_url", "The automation URL is malformed.");
const WRONG_SCHEME = failure("invalid_url", "Automation URLs must use tarno://.");
const BAD_ESCAPE = failure("invalid_url", "The automation URL contains invalid escaping.");
const WRONG_VERSION = failure("unsupported_version", "Use tarno://v1/…");
const BAD_ID = failure("invalid_argument", "The identifier is invalid.");
const UNKNOWN = failure("unknown_action", "That automation action is not supported.");

function parse(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// The host followed by the non-empty path parts, each percent-decoded; null for a bad escape.
function segmentsOf(url: URL): string[] | null {
  const raw = [url.hostname, ...url.pathname.split("/")].filter((part) => part.length > 0);
  try {
    return raw.map((part) => decodeURIComponent(part));
  } catch {
    return null;
  }
}

// The first 500 UTF-16 code units of `q`, empty when absent.
const queryOf = (url: URL): string => (url.searchParams.get("q") ?? "").slice(0, QUERY_LIMIT);

function actionFor(
  url: URL,
  target: string | undefined,
  argument: string | undefined,
): AutomationAction | AutomationUrlResult {
  const act = (
    kind: AutomationKind,
    permission: PermissionClass,
    extra = {},
  ): AutomationAction => ({
    version: 1,
    kind,
    ...extra,
    permission,
  });
  const idMatches = argument !== undefined && automationIdPattern.test(argument);
  if (target === "search") return act("search", "navigation", { query: queryOf(url) });
  if ((target === "clip" || target === "collection") && idMatches) {
    return act(target, "navigation", { id: argument });
  }
  if (
    target === "view" &&
    (argument === "latest" || argument === "snippets" || argument === "settings")
  ) {
    return act("view", "navigation", { view: argument });
  }
  if (target === "action") {
    switch (argument) {
      case "pause":
      case "resume":
        return act(argument, "capture-control");
      case "save-clipboard":
        return act("save-clipboard", "clipboard-read");
      case "copy-latest":
        return act("copy-latest", "clipboard-write");
      case "copy-clip": {
        const id = url.searchParams.get("id") ?? "";
        return automationIdPattern.test(id) ? act("copy-clip", "clipboard-write", { id }) : BAD_ID;
      }
      case "paste-plain":
        return act("paste-plain", "clipboard-write");
      case "retry-sync":
        return act("retry-sync", "sync-control");
    }
  }
  if ((target === "clip" || target === "collection") && argument !== undefined) return BAD_ID;
  return UNKNOWN;
}

/**
 * Checks an automation link (tarno://v1/…) against its grammar and the caller's permission
 * classes. Never throws: every failure is a result with its code and message.
 */
export function validateAutomationUrl(
  text: string,
  allowed: readonly PermissionClass[] = ["navigation"],
): AutomationUrlResult {
  const url = parse(text);
  if (!url) return MALFORMED;
  if (url.protocol !== "tarno:") return WRONG_SCHEME;
  const segments = segmentsOf(url);
  if (!segments) return BAD_ESCAPE;
  if (segments[0] !== "v1") return WRONG_VERSION;
  const target = segments[1];
  const argument = segments[2] === "save-clioboard" ? "save-clipboard" : segments[2];
  const action = actionFor(url, target, argument);
  if ("valid" in action) return action;
  if (!allowed.includes(action.permission)) {
    return failure("permission_denied", `This caller lacks ${action.permission} permission.`);
  }
  return { valid: true, action };
}

function routeOfAction(action: AutomationAction): DeepLinkRoute | null {
  switch (action.kind) {
    case "search":
      return { kind: "search", query: action.query ?? "" };
    case "clip":
    case "collection":
      return { kind: action.kind, id: action.id ?? "" };
    case "view":
      return action.view === "settings"
        ? { kind: "settings" }
        : { kind: "view", view: action.view === "snippets" ? "snippets" : "latest" };
    case "copy-latest":
      return { kind: "copy" };
    case "copy-clip":
      return { kind: "copy", id: action.id ?? "" };
    case "save-clipboard":
      return null;
    case "pause":
    case "resume":
    case "paste-plain":
    case "retry-sync":
      return { kind: "action", action: action.kind };
  }
}

function plainRoute(text: string): DeepLinkRoute | null {
  const url = parse(text);
  if (!url || url.protocol !== "tarno:") return null;
  const segments = segmentsOf(url);
  if (!segments) return null;
  const [target, argument] = segments;
  switch (target) {
    case "search":
      return { kind: "search", query: queryOf(url) };
    case "clip":
    case "clips":
      return argument === undefined ? null : { kind: "clip", id: argument };
    case "collection":
    case "collections":
      return argument === undefined ? null : { kind: "collection", id: argument };
    case "latest":
    case "snippets":
      return { kind: "view", view: target };
    case "settings":
      return { kind: "settings" };
    case "pairing":
    case "pair":
      return { kind: "pairing" };
    case "transfers":
    case "send":
      return { kind: "transfers" };
    case "action":
      return argument === "pause" ||
        argument === "resume" ||
        argument === "paste-plain" ||
        argument === "retry-sync"
        ? { kind: "action", action: argument }
        : null;
    default:
      return null;
  }
}

/**
 * The main window's route for a link: an automation link checked with the main window's classes,
 * else the link read as a plain deep link; null for a link it cannot use.
 */
export function routeDeepLink(text: string): DeepLinkRoute | null {
  const checked = validateAutomationUrl(text, mainWindowPermissions);
  if (checked.valid) return routeOfAction(checked.action);
  return plainRoute(text);
}
