// The capture's ignore rules as the settings record keeps them: added, switched and removed one at
// a time, and seeded once from the password managers a fresh install finds.
import {
  seedRulesFor,
  type InstalledApp,
  addIgnoreRule as withRuleAdded,
  removeIgnoreRule as withoutRule,
  toggleIgnoreRule as withRuleToggled,
  type IgnoreRule,
  type NewIgnoreRule,
} from "@tarno/core/capture";
import { newClipId } from "@tarno/core/clip";

export interface IgnoreRulesHost {
  rules(): readonly IgnoreRule[];
  save(rules: IgnoreRule[]): Promise<void>;
  /** True once, on the first call after a fresh install. */
  takeFreshInstall(): boolean;
}

export class IgnoreRules {
  constructor(private readonly host: IgnoreRulesHost) {}

  /** On a fresh install, the first call turns the installed password managers into rules. */
  async seed(lookup: () => Promise<readonly InstalledApp[]>): Promise<void> {
    if (!this.host.takeFreshInstall()) return;
    const apps = await lookup().catch(() => [] as InstalledApp[]);
    await this.host.save(seedRulesFor(apps));
  }

  async add(rule: NewIgnoreRule): Promise<void> {
    const added = withRuleAdded(this.host.rules(), rule, newClipId());
    if (!added.ok) throw new Error(added.error);
    await this.host.save(added.value);
  }

  async toggle(id: string): Promise<void> {
    await this.host.save(withRuleToggled(this.host.rules(), id));
  }

  async remove(id: string): Promise<void> {
    await this.host.save(withoutRule(this.host.rules(), id));
  }

  list(): readonly IgnoreRule[] {
    return this.host.rules();
  }
}
