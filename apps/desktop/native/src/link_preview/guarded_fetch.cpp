/*
 * Performs GET requests for link previews so that the connection can reach only addresses checked
 * beforehand. The main loop handles one redirect hop per pass: it checks the URL without the
 * network, resolves the host, refuses it if an address is not allowed, pins the name to the
 * checked list and runs one libcurl transfer. Callbacks collect headers and a bounded body into a
 * per-hop record, and that record also holds the address list consulted when a socket is opened.
 * The order matters: resolution must come before pinning, and each redirect target goes back
 * through the whole sequence before it is contacted.
 */
#include "link_preview/guarded_fetch.h"
#include "core/utf8.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef TARNO_SITE_ADDRESS
#define TARNO_SITE_ADDRESS "https://tarno.app"
#endif

namespace tarno {

namespace {

// The size test comes first because the subtraction is unsigned and would wrap when the tail is
// longer than the text.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_loopback(const IpAddress& address) {
  if (!address.v6) return (address.v4() >> 24) == 127;
  for (int i = 0; i < 15; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return address.bytes[15] == 1;
}

// The single rule for literal hosts and resolved addresses alike, so both paths refuse the same
// ranges.
bool allowed(const IpAddress& address, const FetchGuard& guard) {
  return is_public_address(address) || (guard.allow_loopback && is_loopback(address));
}

// Rejects control bytes other than tab, DEL and everything above ASCII. An empty value passes, so
// callers that need content must test for it themselves.
bool header_text_ok(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x7e);
  });
}

// libcurl hands over header lines with their line ending still attached, hence CR and LF at the
// back. The result is a copy because the callback's buffer does not outlive the call.
std::string trim_header(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request: the reply's status line and headers, and its body up to a limit. A redirect's
// body is never read: the transfer stops as soon as the first body byte arrives.
struct Hop {
  // Ceiling for body in bytes; on_body never lets the body grow past it.
  std::size_t limit = 0;
  // Stays 0 until a status line has been read. on_body relies on it being set before the first
  // body byte, which HTTP's order guarantees.
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Tells a transfer that on_body ended itself from a real failure, since libcurl reports an error
  // code for both.
  bool stopped_on_purpose = false;
  bool body_started = false;
  // Filled before the transfer starts. It is both the source of the pinned entry and the list
  // on_open compares against.
  std::vector<IpAddress> vetted;

  // Called by libcurl once per header line, with the Hop passed as HEADERDATA. Returning anything
  // but the full byte count would abort the transfer, so lines that make no sense are skipped and
  // still counted as consumed.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new reply (after 1xx): forget the previous one's headers.
      hop->headers.clear();
      const auto space = line.find(' ');
      if (space != std::string_view::npos)
        hop->status = std::atol(std::string(line.substr(space + 1, 3)).c_str());
      return size * count;
    }
    const auto colon = line.find(':');
    // Drops the blank line that ends the headers and lines with an empty name. Repeated headers
    // are all kept in arrival order.
    if (colon != std::string_view::npos && colon > 0) {
      hop->headers.emplace_back(ascii_lower(line.substr(0, colon)),
                                trim_header(line.substr(colon + 1)));
    }
    return size * count;
  }

  // Returning fewer bytes than were offered makes libcurl stop with a write error; that is how
  // both early exits end the transfer.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    const std::size_t n = size * count;
    hop->body_started = true;
    if (hop->status >= 300 && hop->status <= 399) {
      hop->stopped_on_purpose = true;
      return 0;
    }
    // Cannot wrap, because the body never exceeds the limit.
    const std::size_t room = hop->limit - hop->body.size();
    // With a limit of 65536, 60000 bytes held and 16000 arriving, room is 5536: that much is
    // appended and 0 is returned to stop. A chunk that fits exactly is accepted in full, and the
    // flag is set then too, so a later transfer error does not discard a body that is already
    // full.
    if (n >= room) {
      hop->body.append(data, room);
      hop->stopped_on_purpose = true;
      return n == room ? n : 0;
    }
    hop->body.append(data, n);
    return n;
  }

  // Refuses any connection to an address that was not vetted, whatever the client resolved.
  static curl_socket_t on_open(void* self, curlsocktype, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(self);
    std::optional<IpAddress> target;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      // The socket structure holds the address in network byte order, while v4_of takes a
      // host-order number, as the 0x7f000001 below shows. IPv6 bytes are copied as they stand.
      target = IpAddress::v4_of(ntohl(in->sin_addr.s_addr));
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      std::array<std::uint8_t, 16> bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      target = IpAddress::v6_of(bytes);
    }
    // An address family other than these two leaves target empty and is refused as well.
    if (!target ||
        std::find(hop->vetted.begin(), hop->vetted.end(), *target) == hop->vetted.end()) {
      return CURL_SOCKET_BAD;
    }
    // Only creates the socket; libcurl connects it and closes it.
    return socket(address->family, address->socktype, address->protocol);
  }
};

}  // namespace

// Compares exactly, so the name must be given in lower case. The pointer refers into this
// response's headers and is valid only while they are unchanged.
const std::string* FetchResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

Outcome<std::vector<IpAddress>> system_resolver(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // Asks for both families, since guarded_get must judge each address the host has, not just those
  // of one family.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return fail("lookup failed");
  // Owned only after success, when there is a list to free; it is then released on every way out.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  std::vector<IpAddress> out;
  for (auto* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      out.push_back(IpAddress::v4_of(ntohl(in->sin_addr.s_addr)));
    } else if (entry->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      std::array<std::uint8_t, 16> bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      out.push_back(IpAddress::v6_of(bytes));
    }
  }
  // getaddrinfo lists an address once per socket type it could serve; keep each once.
  std::vector<IpAddress> unique;
  // Keeps the first occurrence of each, so the system's order of preference carries over into the
  // pinned entry.
  for (const auto& a : out) {
    if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
  }
  return unique;
}

bool loopback_variable_honoured() {
#ifdef TARNO_TEST_FETCH_HOOKS
  return true;
#else
  return false;
#endif
}

// Reads the environment on each call, and only in builds where the hook is compiled in.
FetchGuard default_fetch_guard() {
  FetchGuard guard;
  if (loopback_variable_honoured()) {
    const char* value = std::getenv("TARNO_TEST_ALLOW_LOOPBACK_FETCH");
    // Only the exact text "1" opens loopback; "true" or "yes" leaves it closed.
    guard.allow_loopback = value != nullptr && std::string_view(value) == "1";
    // Pages offer the core names only, never loopback addresses: a test names its own site.
    const char* host = std::getenv("TARNO_TEST_LOOPBACK_HOST");
    if (guard.allow_loopback && host != nullptr && *host != '\0') {
      // The name is copied into the closure because getenv's storage may change later. The match
      // is exact, and other names still go to the system resolver. Both returns must have the same
      // type for the lambda to compile, hence the spelled-out Outcome.
      guard.resolver = [name = std::string(host)](const std::string& asked, std::uint16_t port) {
        if (asked == name) {
          return Outcome<std::vector<IpAddress>>(std::vector{IpAddress::v4_of(0x7f000001)});
        }
        return system_resolver(asked, port);
      };
    }
  }
  return guard;
}

std::string link_preview_user_agent() {
  return std::string("Mozilla/5.0 (compatible; Tarno/0.1; +") + TARNO_SITE_ADDRESS + ")";
}

// Passing is final for a literal address but only provisional for a name: guarded_get still has to
// check what the name resolves to.
Status check_link_url(const LinkUrl& url, const FetchGuard& guard) {
  if (url.scheme != "http" && url.scheme != "https") {
    return fail("Refusing to fetch a " + url.scheme + " URL");
  }
  if (url.host.empty()) return fail("URL has no host");
  constexpr const char* kLocal = "Refusing to fetch a private or local address";
  if (url.host_kind != HostKind::Name) {
    auto address = IpAddress::parse(url.host);
    // A literal that does not parse is refused just like a private one.
    if (!address || !allowed(*address, guard)) return fail(kLocal);
    return done();
  }
  const auto name = ascii_lower(url.host);
  // The leading dot limits the match to whole labels: "app.localhost" is refused, "notlocalhost"
  // is not. The guard's loopback setting has no effect here, so these names stay refused even when
  // loopback is open.
  if (name == "localhost" || ends_with(name, ".localhost") || ends_with(name, ".local")) {
    return fail(kLocal);
  }
  return done();
}

// Parameters are kept, so "Text/HTML; Charset=UTF-8" becomes "text/html; charset=utf-8"; a caller
// comparing types must allow for what follows the semicolon.
std::string response_content_type(const FetchResponse& response) {
  const auto* value = response.header("content-type");
  if (value == nullptr || !header_text_ok(*value)) return "";
  return ascii_lower(*value);
}

std::string status_line(long status) {
  // Null marks a code with no case below, such as 299 or 306.
  const char* reason = nullptr;
  switch (status) {
    case 100:
      reason = "Continue";
      break;
    case 101:
      reason = "Switching Protocols";
      break;
    case 102:
      reason = "Processing";
      break;
    case 103:
      reason = "Early Hints";
      break;
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 203:
      reason = "Non Authoritative Information";
      break;
    case 204:
      reason = "No Content";
      break;
    case 205:
      reason = "Reset Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 207:
      reason = "Multi-Status";
      break;
    case 208:
      reason = "Already Reported";
      break;
    case 226:
      reason = "IM Used";
      break;
    case 300:
      reason = "Multiple Choices";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 305:
      reason = "Use Proxy";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 402:
      reason = "Payment Required";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 406:
      reason = "Not Acceptable";
      break;
    case 407:
      reason = "Proxy Authentication Required";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 410:
      reason = "Gone";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 412:
      reason = "Precondition Failed";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 416:
      reason = "Range Not Satisfiable";
      break;
    case 417:
      reason = "Expectation Failed";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 421:
      reason = "Misdirected Request";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 423:
      reason = "Locked";
      break;
    case 424:
      reason = "Failed Dependency";
      break;
    case 426:
      reason = "Upgrade Required";
      break;
    case 428:
      reason = "Precondition Required";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 451:
      reason = "Unavailable For Legal Reasons";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
    case 506:
      reason = "Variant Also Negotiates";
      break;
    case 507:
      reason = "Insufficient Storage";
      break;
    case 508:
      reason = "Loop Detected";
      break;
    case 510:
      reason = "Not Extended";
      break;
    case 511:
      reason = "Network Authentication Required";
      break;
    default:
      break;
  }
  // The inner parentheses are needed because + binds tighter than the conditional operator.
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

// Any reply outside 3xx counts as success, including 404 and 500, so callers must look at the
// status. The URL is taken by value because each redirect replaces it.
Outcome<FetchResponse> guarded_get(LinkUrl url, std::size_t body_limit, const FetchGuard& guard) {
  // Counts redirects already followed, 0 on the first request. The loop ends only through a
  // return.
  for (int hops = 0;; ++hops) {
    if (auto checked = check_link_url(url, guard); !checked) return checked.failure();
    if (url.host.empty()) return fail("URL has no host");
    std::uint16_t port = 0;
    // The pinned entry is keyed by host and port, so this must be the port libcurl will use for
    // the URL.
    if (url.port) {
      port = *url.port;
    } else if (url.scheme == "http") {
      port = 80;
    } else if (url.scheme == "https") {
      port = 443;
    } else {
      return fail("URL has no usable port");
    }

    // Fresh for each hop, so no headers, body or addresses carry over. Declared before the curl
    // handle, it is destroyed after it, and the callbacks' pointer stays valid for the handle's
    // lifetime.
    Hop hop;
    hop.limit = body_limit;
    if (url.host_kind == HostKind::Name) {
      // Calling an empty std::function would throw, so a missing resolver becomes an ordinary
      // failure. Its text is replaced by the message below.
      auto found = guard.resolver ? guard.resolver(url.host, port) : fail("no resolver");
      if (!found) return fail("Unable to resolve " + url.host);
      hop.vetted = std::move(*found);
    } else if (auto literal = IpAddress::parse(url.host)) {
      hop.vetted.push_back(*literal);
    }
    constexpr const char* kResolvesLocal =
        "Refusing to fetch a host that resolves to a private or local address";
    // Tested separately because the loop below would accept an empty list. A literal that failed
    // to parse also ends here.
    if (hop.vetted.empty()) return fail(kResolvesLocal);
    for (const auto& address : hop.vetted) {
      // One disallowed address refuses the whole host, even beside public ones, because libcurl
      // may connect to any address in the pinned list.
      if (!allowed(address, guard)) return fail(kResolvesLocal);
    }

    // A new handle per hop has no earlier connections to reuse, so each hop opens its own socket
    // through on_open.
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return fail("Unable to build HTTP client: curl_easy_init failed");
    std::unique_ptr<curl_slist, CurlFree> pinned;
    if (url.host_kind == HostKind::Name) {
      // "host:port:addr,addr": the client connects only to these and never looks the name up.
      std::string entry = url.host + ":" + std::to_string(port) + ":";
      for (std::size_t i = 0; i < hop.vetted.size(); ++i) {
        if (i > 0) entry += ",";
        // Brackets keep an IPv6 address's colons apart from those that separate the entry's
        // fields.
        entry += hop.vetted[i].v6 ? "[" + hop.vetted[i].text() + "]" : hop.vetted[i].text();
      }
      pinned.reset(curl_slist_append(nullptr, entry.c_str()));
      if (!pinned) return fail("Unable to build HTTP client: out of memory");
    }
    CURL* c = curl.get();
    const std::string agent = link_preview_user_agent();
    // The first refused option makes the rest short-circuit, and nothing is sent. A request must
    // not run with one of its restrictions silently absent.
    bool built = curl_easy_setopt(c, CURLOPT_URL, url.href.c_str()) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // If libcurl followed redirects itself, the new host would skip check_link_url, resolution and
    // pinning.
    built = built && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // A proxy would look the name up again (undoing the pinning) and see every copied link.
    built = built && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    built = built && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Limits each hop's transfer separately, not the whole chain of redirects.
    built = built && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                                      static_cast<long>(guard.timeout.count())) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Hop::on_header) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Hop::on_body) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Hop::on_open) == CURLE_OK;
    built = built && curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop) == CURLE_OK;
    if (pinned) built = built && curl_easy_setopt(c, CURLOPT_RESOLVE, pinned.get()) == CURLE_OK;
    if (!built) return fail("Unable to build HTTP client: an option was refused");

    // Zeroed so that an empty first byte means libcurl left no message, and the generic text for
    // the code is used.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode code = curl_easy_perform(c);
    // The same range on_body uses, so a redirect's missing body is never returned as a page. It
    // includes 304, which fails below unless it carries a location.
    const bool redirect = hop.status >= 300 && hop.status <= 399;
    // A body cut at the limit or a skipped redirect body also yields an error code; the flag lets
    // those go on as normal replies.
    if (code != CURLE_OK && !hop.stopped_on_purpose) {
      if (hop.body_started && !redirect) {
        return fail(std::string("Unable to read response: ") +
                    (error_text[0] ? error_text : curl_easy_strerror(code)));
      }
      return fail("Unable to reach " + redacted_url(url));
    }
    if (!redirect) {
      FetchResponse response;
      response.url = std::move(url);
      response.status = hop.status;
      response.headers = std::move(hop.headers);
      response.body = std::move(hop.body);
      return response;
    }
    // Checked after the reply, so with a maximum of 5 there can be six requests; only a redirect
    // from the sixth fails here.
    if (hops == kMaxLinkPreviewRedirects) return fail("Too many link-preview redirects");
    const std::string* location = nullptr;
    // The first location wins if the reply has several.
    for (const auto& [name, value] : hop.headers) {
      if (name == "location") {
        location = &value;
        break;
      }
    }
    if (location == nullptr || !header_text_ok(*location)) {
      return fail("Redirect has no valid location");
    }
    // Resolved against the current URL, so a relative location works; url must therefore not be
    // overwritten until this succeeds. The next pass then checks the new target from the start.
    auto next = resolve_link_url(*location, url);
    if (!next) return fail("Redirect location is invalid");
    url = std::move(*next);
  }
}

}  // namespace tarno
