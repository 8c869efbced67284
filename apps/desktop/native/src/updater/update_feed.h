// The Linux updater: Tarno never replaces its own binary here. A check reads the build's signed
// update feed, verifies its detached Ed25519 signature before reading any field, and answers the
// newer version with the https page it is downloaded from.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/encode.h"
#include "core/outcome.h"

namespace tarno {

// Settings of the build; an empty feed or key means the build has no feed.
struct UpdateFeedSettings {
  std::string feed_url;    // https; the signature is at the same address plus ".sig"
  std::string public_key;  // standard base64 of the 32-byte Ed25519 public key
  // Test builds only: the feed may be plain http on a loopback address.
  bool allow_loopback_http = false;
  std::chrono::milliseconds time_limit{15000};
  std::size_t max_bytes = 64 * 1024;
};

// An update the feed offers: the installed version, the offered one and its download page.
struct OfferedUpdate {
  std::string current_version;
  std::string version;
  std::string page;
};
void encode_fields(bridge::ObjectWriter& out, const OfferedUpdate& r);

inline constexpr const char* kNoUpdateFeed = "This build has no update feed.";
inline constexpr const char* kFeedNotVerified = "The update information could not be verified.";

bool has_update_feed(const UpdateFeedSettings& settings);

// Surrounding white space and one leading "v" or "V" removed.
std::string normalize_version(std::string_view version);

// -1, 0 or 1 for dotted numeric versions ("1.10.0" after "1.9.2"; a pre-release suffix after "-"
// comes before its release); none when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether `signature` (standard base64 of 64 bytes) is the Ed25519 signature of `feed` by
// `public_key`.
bool feed_signature_valid(std::string_view feed, std::string_view signature,
                          std::string_view public_key);

// Reads a verified feed: {"version": "...", "page": "https://..."}; the update when its version
// is newer than `current_version`, none when it is not.
Outcome<std::optional<OfferedUpdate>> read_verified_feed(std::string_view feed,
                                                         const std::string& current_version);

// Fetches the feed and its signature (within the time and size limits), verifies, then reads.
Outcome<std::optional<OfferedUpdate>> check_for_update(const UpdateFeedSettings& settings,
                                                       const std::string& current_version);

}  // namespace tarno
