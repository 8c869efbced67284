#include "link_preview/link_url.h"

#include <ada.h>
#include <arpa/inet.h>

#include <charconv>

namespace tarno {

namespace {

bool has_scheme(std::string_view text) {
  // Leading C0 controls and spaces are dropped by the parser before the scheme.
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  if (i == text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) return false;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

LinkUrl from_ada(const ada::url_aggregator& url) {
  LinkUrl out;
  out.href = std::string(url.get_href());
  auto protocol = url.get_protocol();
  if (!protocol.empty() && protocol.back() == ':') protocol.remove_suffix(1);
  out.scheme = std::string(protocol);
  out.host = url.has_hostname() ? std::string(url.get_hostname()) : std::string();
  // From the serialised host, not the parser's flag, which a relative resolution leaves unset:
  // the URL rules serialise every IPv4 host as a dotted quad, and no domain can look like one.
  in_addr v4{};
  if (out.host.starts_with("[")) {
    out.host_kind = HostKind::Ipv6;
  } else if (!out.host.empty() && inet_pton(AF_INET, out.host.c_str(), &v4) == 1) {
    out.host_kind = HostKind::Ipv4;
  } else {
    out.host_kind = HostKind::Name;
  }
  const auto port = url.get_port();
  if (!port.empty()) {
    std::uint16_t value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    out.port = value;
  }
  return out;
}

}  // namespace

Outcome<LinkUrl> parse_link_url(std::string_view text) {
  auto parsed = ada::parse<ada::url_aggregator>(text);
  if (!parsed) {
    return fail(has_scheme(text) ? "invalid URL" : "relative URL without a base");
  }
  return from_ada(*parsed);
}

Outcome<LinkUrl> resolve_link_url(std::string_view reference, const LinkUrl& base) {
  auto parsed_base = ada::parse<ada::url_aggregator>(base.href);
  if (!parsed_base) return fail("invalid base URL");
  auto parsed = ada::parse<ada::url_aggregator>(reference, &*parsed_base);
  if (!parsed) return fail("invalid URL");
  return from_ada(*parsed);
}

std::string redacted_url(const LinkUrl& url) {
  auto parsed = ada::parse<ada::url_aggregator>(url.href);
  if (!parsed) return url.href;
  parsed->set_username("");
  parsed->set_password("");
  parsed->set_search("");
  parsed->set_hash("");
  return std::string(parsed->get_href());
}

}  // namespace tarno
