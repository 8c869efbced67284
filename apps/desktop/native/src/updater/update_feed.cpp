// The update feed: fetched with libcurl, verified with OpenSSL, then read.
#include "updater/update_feed.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace tarno {

void encode_fields(bridge::ObjectWriter& out, const OfferedUpdate& r) {
  out.field("currentVersion", r.current_version).field("version", r.version).field("page", r.page);
}

namespace {

// The numeric parts in written order: 1.10.0 becomes 1, 10, 0. Of a pre-release suffix only its
// presence is kept.
struct VersionParts {
  std::vector<unsigned long> numbers;
  bool prerelease = false;
};

std::optional<VersionParts> parse_version(std::string_view text) {
  const std::string normal = normalize_version(text);
  std::string_view core = normal;
  VersionParts parts;
  // Everything from the first dash on is dropped, so 1.2.0-beta.1 and 1.2.0-beta.2 parse alike and
  // compare equal.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    parts.prerelease = true;
    core = core.substr(0, dash);
  }
  if (core.empty()) return std::nullopt;
  std::size_t at = 0;
  // The bound is inclusive so that a trailing dot gives one more, empty piece, which is refused:
  // for "1.2." the last round starts at 4, the size of the text.
  while (at <= core.size()) {
    const auto dot = core.find('.', at);
    const std::string_view piece =
        core.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // Nine digits, at most 999999999, fit even a 32-bit unsigned long, so the sum below cannot
    // overflow.
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    unsigned long value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    parts.numbers.push_back(value);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

// Each prefix ends in a colon or a slash, so a longer host name that merely begins with the same
// digits does not match. The name localhost is not accepted either.
bool is_loopback_http(std::string_view url) {
  for (std::string_view host :
       {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:", "http://[::1]/"}) {
    if (url.substr(0, host.size()) == host) return true;
  }
  return false;
}

struct Body {
  std::string bytes;
  std::size_t limit = 0;
  bool too_large = false;
};

// libcurl calls this for each received chunk, and a return value other than the chunk's length
// aborts the transfer. A body of exactly limit bytes passes; one byte more sets too_large, and the
// chunk that crosses the limit is not stored.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t length = size * count;
  if (body->bytes.size() + length > body->limit) {
    body->too_large = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, length);
  return length;
}

// Downloads one address into memory, for the feed and the signature alike. The limits apply to
// each call, so a whole check may take twice time_limit, 30 seconds by default.
Outcome<std::string> fetch(const UpdateFeedSettings& settings, const std::string& url) {
  const bool plain = settings.allow_loopback_http && is_loopback_http(url);
  if (!plain && url.rfind("https://", 0) != 0) {
    return fail("The update feed address must be an https address.");
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("The update information could not be downloaded.");
  Body body;
  body.limit = settings.max_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  // A feed on loopback never leaves it; a real one may move, over https only.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, plain ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.time_limit.count()));
  // This refuses a body early when the server announces its length; on_body covers those that
  // announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(c);
  // Tested before the general failure, because a transfer ended by on_body also returns an error
  // code and would otherwise be reported as a failed download.
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("The update information is larger than expected.");
  }
  if (code != CURLE_OK) {
    const std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail("The update information could not be downloaded: " + why);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl reports CURLE_OK for an HTTP error page as well, so the status needs its own test;
  // anything but 200 is refused.
  if (status != 200) {
    return fail("The update information could not be downloaded: HTTP " + std::to_string(status));
  }
  return std::move(body.bytes);
}

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

bool has_update_feed(const UpdateFeedSettings& settings) {
  return !settings.feed_url.empty() && !settings.public_key.empty();
}

std::string normalize_version(std::string_view version) {
  std::string out = trimmed(version);
  if (!out.empty() && (out.front() == 'v' || out.front() == 'V')) out.erase(0, 1);
  return out;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  if (!left || !right) return std::nullopt;
  // Missing parts count as 0, so 1.2 equals 1.2.0. Parts compare as numbers from the left: 1.10.0
  // against 1.9.2 is decided at 10 against 9 and gives 1.
  const std::size_t n = std::max(left->numbers.size(), right->numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long x = i < left->numbers.size() ? left->numbers[i] : 0;
    const unsigned long y = i < right->numbers.size() ? right->numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // Reached only when the numbers are equal: 1.2.0-beta against 1.2.0 gives -1.
  if (left->prerelease != right->prerelease) return left->prerelease ? -1 : 1;
  return 0;
}

bool feed_signature_valid(std::string_view feed, std::string_view signature,
                          std::string_view public_key) {
  // The key and the signature may carry surrounding white space, such as a final newline. The feed
  // itself is not trimmed, since the signature covers its exact bytes.
  const auto key = base64_decode(trimmed(public_key));
  const auto sig = base64_decode(trimmed(signature));
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named here and the whole message goes to one
  // EVP_DigestVerify call instead of being fed in pieces.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), sig->data(), sig->size(),
                          reinterpret_cast<const unsigned char*>(feed.data()), feed.size()) == 1;
}

Outcome<std::optional<OfferedUpdate>> read_verified_feed(std::string_view feed,
                                                         const std::string& current_version) {
  constexpr const char* kNotValid = "The update information is not valid.";
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so fails the next test.
  const auto json = nlohmann::json::parse(feed, nullptr, false);
  if (!json.is_object() || !json.contains("version") || !json["version"].is_string() ||
      !json.contains("page") || !json["page"].is_string()) {
    return fail(kNotValid);
  }
  const std::string version = normalize_version(json["version"].get<std::string>());
  const std::string page = json["page"].get<std::string>();
  // The page is handed to the desktop's opener: an https address and nothing that could split it.
  if (page.rfind("https://", 0) != 0 ||
      page.find_first_of(std::string_view(" \t\r\n\"'<>\\", 9)) != std::string::npos) {
    return fail(kNotValid);
  }
  // An equal or older version is a success without an update, while a version that cannot be
  // parsed on either side is a failure.
  const auto order = compare_versions(version, current_version);
  if (!order) return fail(kNotValid);
  if (*order <= 0) return std::optional<OfferedUpdate>{};
  return std::optional<OfferedUpdate>{
      OfferedUpdate{normalize_version(current_version), version, page}};
}

Outcome<std::optional<OfferedUpdate>> check_for_update(const UpdateFeedSettings& settings,
                                                       const std::string& current_version) {
  if (!has_update_feed(settings)) return fail(kNoUpdateFeed);
  // A failed download of the feed keeps its own message; a failed download of the signature is
  // reported as kFeedNotVerified.
  auto feed = fetch(settings, settings.feed_url);
  if (!feed) return feed.failure();
  auto signature = fetch(settings, settings.feed_url + ".sig");
  // A feed without its signature is as unverified as one with a wrong signature.
  if (!signature || !feed_signature_valid(*feed, *signature, settings.public_key)) {
    return fail(kFeedNotVerified);
  }
  // Reads the very bytes that were verified. Reading them earlier, or fetching the feed again
  // here, would use fields the signature check did not cover.
  return read_verified_feed(*feed, current_version);
}

}  // namespace tarno
