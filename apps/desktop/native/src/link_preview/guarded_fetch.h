// The one road by which a link preview touches the network: http and https only, every address of
// a host public, the name pinned to the vetted addresses, redirects followed by hand and vetted at
// every hop, one request timeout and bounded bodies. Blocking; nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/outcome.h"
#include "link_preview/addresses.h"
#include "link_preview/link_url.h"

namespace tarno {

inline constexpr int kMaxLinkPreviewRedirects = 5;
inline constexpr std::chrono::milliseconds kLinkPreviewRequestTimeout{6000};
inline constexpr std::size_t kPageBodyLimit = 524'288;
inline constexpr std::size_t kIconBodyLimit = 65'536;
inline constexpr std::size_t kImageBodyLimit = 2'097'152;

// The name service: every address of `host`, or a failure (whose text is never shown).
using Resolver =
    std::function<Outcome<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;
Outcome<std::vector<IpAddress>> system_resolver(const std::string& host, std::uint16_t port);

struct FetchGuard {
  Resolver resolver = system_resolver;
  // Counts 127.0.0.0/8 and ::1 as public, so tests can serve sites of their own on loopback.
  bool allow_loopback = false;
  std::chrono::milliseconds timeout = kLinkPreviewRequestTimeout;
};

// The guard of the product. A build with TARNO_TEST_FETCH_HOOKS also lets
// TARNO_TEST_ALLOW_LOOPBACK_FETCH=1 open loopback, and with it TARNO_TEST_LOOPBACK_HOST name a
// host that resolves to 127.0.0.1; every other build ignores both variables.
FetchGuard default_fetch_guard();
// Whether this build reads TARNO_TEST_ALLOW_LOOPBACK_FETCH at all.
bool loopback_variable_honoured();

struct FetchResponse {
  LinkUrl url;  // the last hop
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;  // at most the limit given to guarded_get
  // The first value of a header, or none.
  const std::string* header(std::string_view lower_name) const;
};

// Refusals that need no network: scheme, host presence, literal addresses and local names.
Status check_link_url(const LinkUrl& url, const FetchGuard& guard);
// Follows up to five redirects; answers the first reply that is not 3xx with at most
// `body_limit` bytes of its body (a longer body is cut, not refused).
Outcome<FetchResponse> guarded_get(LinkUrl url, std::size_t body_limit, const FetchGuard& guard);
// The Content-Type lower-cased, or empty when absent or holding a byte outside tab and 0x20-0x7E.
std::string response_content_type(const FetchResponse& response);
// "User-Agent" of every request.
std::string link_preview_user_agent();
// "404 Not Found"; "<unknown status code>" after the code when it has no reason phrase.
std::string status_line(long status);

}  // namespace tarno
