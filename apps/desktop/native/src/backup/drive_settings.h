// The cloud drive's addresses as this build was made with them, and the client settings of the
// drive's transfers.
#pragma once

#include <string>
#include <string_view>

#include "backup/drive_client.h"

namespace tarno {

// Addresses with their scheme. Empty build settings fall back to Google's.
struct DriveProviderSettings {
  std::string api_url;     // TARNO_DRIVE_API_URL
  std::string token_url;   // TARNO_DRIVE_TOKEN_URL
  std::string revoke_url;  // TARNO_DRIVE_REVOKE_URL
};
DriveProviderSettings drive_provider_settings();

// The transfers' client: the build's API address and "Tarno/{version}". A test build also reads
// TARNO_TEST_DRIVE_API_URL and takes plain http on loopback.
DriveClientSettings drive_client_settings(std::string_view version);

// "scheme://host[:port]" of an address; empty when it has no scheme or host.
std::string url_origin(std::string_view url);

}  // namespace tarno
