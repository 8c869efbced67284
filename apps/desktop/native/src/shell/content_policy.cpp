// Writing the content-security policy header.
#include "shell/content_policy.h"

#include <glib.h>

namespace tarno::shell {

// Joins the directives into one header value and hashes scripts into sources for it; the extra
// sources go only to an existing script-src, so a policy without that directive leaves them out.
std::string policy_header(const ContentPolicy& policy,
                          const std::vector<std::string>& script_sources) {
  std::string out;
  for (const PolicyDirective& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) out += " " + source;
    if (directive.name == "script-src") {
      for (const std::string& source : script_sources) out += " " + source;
    }
  }
  return out;
}

// The digest covers the script's exact bytes, so even one added space needs a new source.
std::string script_hash_source(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  guint8 digest[32];
  // Holds the buffer's 32 bytes going in and the digest's length coming out.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return out;
}

}  // namespace tarno::shell
