// The cloud drive's addresses as this build was made with them, and the client settings of the
// drive's transfers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backup/drive_client.h"

namespace tarno {

// Addresses with their scheme. Empty build settings fall back to Google's; a test build takes
// TARNO_TEST_DRIVE_API_URL, _TOKEN_URL and _REVOKE_URL from the environment instead.
struct DriveProviderSettings {
  std::string api_url;     // TARNO_DRIVE_API_URL
  std::string token_url;   // TARNO_DRIVE_TOKEN_URL
  std::string revoke_url;  // TARNO_DRIVE_REVOKE_URL
};
DriveProviderSettings drive_provider_settings();

// The transfers' client: the build's API address and "Tarno/{version}". A test build also reads
// TARNO_TEST_DRIVE_API_URL and takes plain http on loopback.
DriveClientSettings drive_client_settings(std::string_view version);

// What the pages take in place of the drive settings they were built with: in a test build, the
// TARNO_TEST_DRIVE_* variables that are set ({apiUrl, consentUrl, tokenUrl, revokeUrl, clientId,
// clientSecret}); null when none is, and always in other builds.
nlohmann::json drive_page_settings();

// "scheme://host[:port]" of an address; empty when it has no scheme or host.
std::string url_origin(std::string_view url);

}  // namespace tarno
