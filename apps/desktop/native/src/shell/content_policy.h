// The content-security policy the page scheme sends with every page: directives in a fixed order,
// with the hash sources of the scripts the host injects added to script-src.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarno::shell {

struct PolicyDirective {
  std::string name;  // "default-src"
  std::vector<std::string> sources;
};

using ContentPolicy = std::vector<PolicyDirective>;

// "name source source; name source": directives in their order, separated by "; ", with
// `script_sources` appended to the sources of script-src.
std::string policy_header(const ContentPolicy& policy,
                          const std::vector<std::string>& script_sources = {});

// The hash source that allows `script` without 'unsafe-inline': 'sha256-<base64 digest>'.
std::string script_hash_source(std::string_view script);

}  // namespace tarno::shell
