// The build's cloud drive addresses (compile definitions given to this file alone).
#include "backup/drive_settings.h"

#include <cstdlib>
#include <utility>

#ifndef TARNO_DRIVE_API_URL
// Each drive address is resolved in layers: a non-empty compile definition, otherwise Google's
// public endpoint, and in a build with TARNO_TEST_FETCH_HOOKS an environment variable over both.
// The transfer client takes its API address from the same provider settings, so the two agree. The
// page settings are built apart from these and pass on the environment values as they are, without
// trimming slashes.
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

// Trims the fallback as well as the built value, so callers can append a path that begins with
// "/".
std::string or_default(std::string_view built, std::string_view fallback) {
  std::string url(built.empty() ? fallback : built);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

#ifdef TARNO_TEST_FETCH_HOOKS
std::string_view test_setting(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one look the same to callers. The view points into the
  // environment, so callers copy it at once.
  return value ? std::string_view(value) : std::string_view();
}
#endif

}  // namespace

DriveProviderSettings drive_provider_settings() {
  DriveProviderSettings settings{
      or_default(TARNO_DRIVE_API_URL, "https://www.googleapis.com"),
      or_default(TARNO_DRIVE_TOKEN_URL, "https://oauth2.googleapis.com/token"),
      or_default(TARNO_DRIVE_REVOKE_URL, "https://oauth2.googleapis.com/revoke")};
#ifdef TARNO_TEST_FETCH_HOOKS
  // The address resolved above is the fallback here, so an unset variable leaves it as it was.
  settings.api_url = or_default(test_setting("TARNO_TEST_DRIVE_API_URL"), settings.api_url);
  settings.token_url = or_default(test_setting("TARNO_TEST_DRIVE_TOKEN_URL"), settings.token_url);
  settings.revoke_url =
      or_default(test_setting("TARNO_TEST_DRIVE_REVOKE_URL"), settings.revoke_url);
#endif
  return settings;
}

DriveClientSettings drive_client_settings(std::string_view version) {
  DriveClientSettings settings;
  settings.api_url = drive_provider_settings().api_url;
  settings.user_agent = "Tarno/" + std::string(version);
#ifdef TARNO_TEST_FETCH_HOOKS
  settings.allow_loopback_http = true;
#endif
  return settings;
}

nlohmann::json drive_page_settings() {
  nlohmann::json settings = nullptr;
#ifdef TARNO_TEST_FETCH_HOOKS
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"apiUrl", "TARNO_TEST_DRIVE_API_URL"},
      {"consentUrl", "TARNO_TEST_DRIVE_CONSENT_URL"},
      {"tokenUrl", "TARNO_TEST_DRIVE_TOKEN_URL"},
      {"revokeUrl", "TARNO_TEST_DRIVE_REVOKE_URL"},
      {"clientId", "TARNO_TEST_DRIVE_CLIENT_ID"},
      {"clientSecret", "TARNO_TEST_DRIVE_CLIENT_SECRET"},
  };
  for (const auto& [key, name] : kNames) {
    // Assigning by key turns the null value into an object, so the result stays null when no
    // variable is set.
    if (const auto value = test_setting(name); !value.empty()) settings[key] = std::string(value);
  }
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
