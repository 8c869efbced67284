// Secret and personal-data tests: keys, tokens, card numbers, sign-in links, credentials.

const PEM_PRIVATE_KEY = /-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH|PGP) )?PRIVATE KEY-----/;
const OTPAUTH_SECRET = /\botpauth:\/\/[^\s]+[?&]secret=[A-Z2-7]{8,}/i;
/** The printed form of a backup recovery key. */
const RECOVERY_KEY = /^TARNO-RK1(?:[\s-]+[0-9A-Z]{1,4}){10,}$/i;

/** A private key, an authenticator set-up address with its secret, or a recovery key. */
export function isKeyMaterial(text: string): boolean {
  return PEM_PRIVATE_KEY.test(text) || OTPAUTH_SECRET.test(text) || RECOVERY_KEY.test(text);
}

/** A connection address that carries a password. */
export const CONNECTION_WITH_PASSWORD =
  /^(?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|redis|amqp|https?):\/\/[^\s/:@]+:[^\s@]{4,}@/i;

const SIGN_IN_PATH = /magic|verify|verification|confirm|reset|invite|accept|login|signin|auth/;
const SIGN_IN_PARAM = /token|code|otp|secret|key|signature|sig|ticket|invite|session|auth/;

/** A link that signs in, verifies or resets by itself: a path word and a long secret-looking parameter. */
export function isSignInLink(text: string): boolean {
  let url: URL;
  try {
    url = new URL(/^www\./i.test(text) ? `https://${text}` : text);
  } catch {
    return false;
  }
  if (!SIGN_IN_PATH.test(url.pathname.toLowerCase())) return false;
  for (const [name, value] of url.searchParams) {
    if (SIGN_IN_PARAM.test(name.toLowerCase()) && value.length >= 6) return true;
  }
  return false;
}

const CARD_PREFIX = /^(?:4|5[1-5]|2[2-7]|3[47]|6011|64[4-9]|65|35|30[0-5]|36|38)/;

export function passesLuhn(digits: string): boolean {
  let sum = 0;
  for (let i = 0; i < digits.length; i += 1) {
    let d = digits.charCodeAt(digits.length - 1 - i) - 48;
    if (i % 2 === 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

/** 13 to 19 digits, written with separators or starting like a card, that pass the Luhn test. */
export function isCardNumber(text: string): boolean {
  if (!/^[\d -]+$/.test(text)) return false;
  const digits = text.replace(/[ -]/g, "");
  if (digits.length < 13 || digits.length > 19) return false;
  if (!/[ -]/.test(text) && !CARD_PREFIX.test(digits)) return false;
  return passesLuhn(digits);
}

export const US_SSN = /^(?!000|666|9\d\d)\d{3}[- ](?!00)\d{2}[- ](?!0000)\d{4}$/;
/**
 * Three dot-separated parts of at least 10 base64url characters (the shape of a JSON web token).
 * Tested part by part with a plain loop: one pattern with counted loops overflows on long lines.
 */
export function isJwtShaped(text: string): boolean {
  const parts = text.split(".");
  return parts.length === 3 && parts.every((p) => p.length >= 10 && /^[A-Za-z0-9_-]*$/.test(p));
}

/** Access tokens by their published prefixes, and generic key assignments. */
const ACCESS_TOKEN = new RegExp(
  String.raw`\b(?:` +
    [
      String.raw`(?:AKIA|ASIA)[A-Z0-9]{16}`, // AWS access key id, long-term or temporary
      String.raw`AIza[0-9A-Za-z_-]{35}`, // Google API key
      String.raw`ghp_[A-Za-z0-9_]{36,}`, // GitHub classic personal access token
      String.raw`github_pat_[A-Za-z0-9_]{40,}`, // GitHub fine-grained personal access token
      String.raw`glpat-[A-Za-z0-9_-]{20,}`, // GitLab personal access token
      String.raw`xox[baprs]-[A-Za-z0-9-]{20,}`, // Slack token
      String.raw`(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,}`, // Stripe secret or restricted key
      String.raw`whsec_[A-Za-z0-9]{16,}`, // Stripe webhook signing secret
      String.raw`sk-proj-[A-Za-z0-9_-]{20,}`, // OpenAI project key
      String.raw`sk-[A-Za-z0-9_-]{24,}`, // OpenAI-style secret key
      String.raw`SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{20,}`, // SendGrid API key
      String.raw`(?:api[_-]?key|access[_-]?token|secret[_-]?key|bearer)\s*[:=]\s*[A-Za-z0-9._~+/=-]{16,}`,
    ].join("|") +
    String.raw`)\b`,
  "i",
);

export function containsAccessToken(text: string): boolean {
  return ACCESS_TOKEN.test(text);
}

const TEMPORARY_PASSWORD =
  /\b(?:temporary|temp|one[-\s]?time|initial|reset)\s+password\b[^A-Za-z0-9]{0,12}[!-~]{6,}/i;
const ONE_TIME_CODE =
  /\b(?:otp|one[-\s]?time (?:password|code)|verification code)\b\s*[:=-]\s*\d{4,8}\b/i;

export function containsTemporaryPassword(text: string): boolean {
  return TEMPORARY_PASSWORD.test(text) || ONE_TIME_CODE.test(text);
}

const CREDENTIAL_ASSIGNMENT =
  /\b(?:password|passwd|pwd|client[_-]?secret|private[_-]?key|refresh[_-]?token|database[_-]?url)\b\s*[:=]\s*["']?([^\s"',;]{6,})/i;
const PLACEHOLDER_VALUE =
  /^(?:password|secret|changeme|example|sample|dummy|redacted|your[_-]?\w+|x{4,}|\*{4,}|<[^>]+>|\$\{[^}]+\})$/i;

/** The first credential assignment counts; placeholders and weak-looking values do not. */
export function containsCredentialAssignment(text: string): boolean {
  const m = CREDENTIAL_ASSIGNMENT.exec(text);
  if (!m) return false;
  const value = m[1] as string;
  if (PLACEHOLDER_VALUE.test(value)) return false;
  if (value.length >= 12) return true;
  const kinds =
    Number(/\p{L}/u.test(value)) +
    Number(/\p{Nd}/u.test(value)) +
    Number(/[^\p{L}\p{Nd}]/u.test(value));
  return kinds >= 2;
}

export const LICENSE_KEY = /^(?=[A-Z0-9-]*[A-Z])(?=[A-Z0-9-]*\d)[A-Z0-9]{3,}(?:-[A-Z0-9]{3,})+$/;
