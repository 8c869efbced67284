// The build's cloud drive addresses (compile definitions given to this file alone).
#include "backup/drive_settings.h"

#include <cstdlib>

#ifndef TARNO_DRIVE_API_URL
#define TARNO_DRIVE_API_URL ""
#endif
#ifndef TARNO_DRIVE_TOKEN_URL
#define TARNO_DRIVE_TOKEN_URL ""
#endif
#ifndef TARNO_DRIVE_REVOKE_URL
#define TARNO_DRIVE_REVOKE_URL ""
#endif

namespace tarno {
namespace {

std::string or_default(std::string_view built, std::string_view fallback) {
  std::string url(built.empty() ? fallback : built);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

DriveProviderSettings drive_provider_settings() {
  return {or_default(TARNO_DRIVE_API_URL, "https://www.googleapis.com"),
          or_default(TARNO_DRIVE_TOKEN_URL, "https://oauth2.googleapis.com/token"),
          or_default(TARNO_DRIVE_REVOKE_URL, "https://oauth2.googleapis.com/revoke")};
}

DriveClientSettings drive_client_settings(std::string_view version) {
  DriveClientSettings settings;
  settings.api_url = drive_provider_settings().api_url;
  settings.user_agent = "Tarno/" + std::string(version);
#ifdef TARNO_TEST_FETCH_HOOKS
  if (const char* api = std::getenv("TARNO_TEST_DRIVE_API_URL"); api && api[0] != '\0') {
    settings.api_url = or_default(api, settings.api_url);
  }
  settings.allow_loopback_http = true;
#endif
  return settings;
}

std::string url_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto rest = url.substr(scheme_end + 3);
  const auto host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return {};
  return std::string(url.substr(0, scheme_end + 3)) + std::string(host);
}

}  // namespace tarno
