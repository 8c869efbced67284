// What a failed model download, install or run is called in front of the user. The core's
// sentences are known by their wording; a plain sentence without paths or addresses is shown as
// it is, anything else becomes the caller's default.
import { messageOf } from "../shared/errorMessage";

export const MODEL_ERROR_DEFAULT = "That didn’t finish. Try again.";

const RULES: readonly [RegExp, (match: RegExpExecArray) => string][] = [
  [
    /not enough space|no space left|disk full|disk is full|os error\s*(?:28|39|112)(?!\d)/i,
    () => "There isn’t enough free disk space for this model. Free some space, then try again.",
  ],
  [
    /unable to reach the download host|error sending request|dns|connection refused|connection reset|\btimed? ?out|offline|network/i,
    () => "Couldn’t reach the download server. Check your connection and try again.",
  ],
  [
    /download was interrupted/i,
    () => "The download was interrupted. Try again to pick up where it stopped.",
  ],
  [
    /download host returned (\d{3})/i,
    (match) =>
      `The download server isn’t answering right now (error ${match[1]}). Try again later.`,
  ],
  [
    /checksum|sha-?256|did not match/i,
    () => "The downloaded file wasn’t the one Tarno expected, so nothing was installed. Try again.",
  ],
  [
    /unable to (?:read|create|write|open|install|flush)|os error|access is denied|permission denied/i,
    () =>
      "Tarno couldn’t save the model on this computer. Check there is free disk space, then try again.",
  ],
];

// A sentence the user can read as it is: no address, no path that names a folder of theirs.
function plainSentence(message: string): boolean {
  return (
    /^[A-Z]/.test(message) &&
    !/https?:\/\//i.test(message) &&
    !/[a-z]:\\/i.test(message) &&
    !/\/users\/|\/home\//i.test(message) &&
    Array.from(message).length <= 200
  );
}

/** The sentence to show for a model error; `fallback` when nothing better can be said. */
export function describeModelError(error: unknown, fallback: string = MODEL_ERROR_DEFAULT): string {
  const message = messageOf(error);
  if (message === "") return fallback;
  for (const [pattern, sentence] of RULES) {
    const match = pattern.exec(message);
    if (match) return sentence(match);
  }
  return plainSentence(message) ? message : fallback;
}
