// How every failed command reaches a page: an error whose message is the core's own sentence.
import type { CommandName } from "./commands.gen";

export class NativeError extends Error {
  override readonly name = "NativeError";
  /** The command that failed. */
  readonly command: CommandName;

  constructor(command: CommandName, message: string, options?: ErrorOptions) {
    super(message, options);
    this.command = command;
  }

  /** The sentence the window's failure notice shows for this command. */
  get notice(): string {
    return `Native command "${this.command}" failed. No changes were reported as successful.`;
  }
}
