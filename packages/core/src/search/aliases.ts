// Abbreviations and their spelled-out forms: a term equal to one member may match the others.

const GROUPS: readonly (readonly string[])[] = [
  ["js", "javascript"],
  ["ts", "typescript"],
  ["py", "python"],
  ["rb", "ruby"],
  ["go", "golang"],
  ["k8s", "kubernetes"],
  ["env", "environment"],
  ["config", "configuration", "cfg"],
  ["repo", "repository"],
  ["db", "database"],
  ["auth", "authentication"],
  ["authz", "authorization"],
  ["pw", "pwd", "password"],
  ["addr", "address"],
  ["img", "image"],
  ["msg", "message"],
  ["docs", "documentation"],
  ["dep", "deps", "dependency", "dependencies"],
  ["yaml", "yml"],
  ["regex", "regexp", "regular expression"],
  ["i18n", "internationalization"],
  ["l10n", "localization"],
  ["a11y", "accessibility"],
  ["pr", "pull request"],
  ["ci", "continuous integration"],
  ["ip", "ip address"],
  ["cc", "credit card"],
  ["otp", "one time password"],
  ["2fa", "two factor"],
  ["ssh", "secure shell"],
  ["cmd", "command"],
  ["dir", "directory", "folder"],
  ["pkg", "package"],
  ["ver", "version"],
  ["num", "number"],
  ["tel", "phone", "telephone"],
];

export const ALIAS_GROUP_COUNT = GROUPS.length;

const ALIASES = new Map<string, readonly string[]>();
for (const group of GROUPS) {
  for (const member of group)
    ALIASES.set(
      member,
      group.filter((other) => other !== member),
    );
}

/** The other members of the term's group, in group order; none for a term in no group. */
export function aliasesOf(term: string): readonly string[] {
  return ALIASES.get(term) ?? [];
}
