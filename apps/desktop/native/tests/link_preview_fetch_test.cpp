// The guarded fetch: refusals before any network, the address rules, and real loopback sites for
// redirects, limits, timeouts, pinning and proxies.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_preview/guarded_fetch.h"
#include "support/scoped_env.h"
#include "support/site_server.h"

namespace tarno {
namespace {

using testing::SiteReply;
using testing::SiteRequest;
using testing::SiteServer;

constexpr const char* kLocal = "Refusing to fetch a private or local address";
constexpr const char* kResolvesLocal =
    "Refusing to fetch a host that resolves to a private or local address";

// A resolver that answers from a table and counts every question.
struct TableResolver {
  std::map<std::string, std::vector<std::string>> names;
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

  Resolver seam() const {
    return [names = names, asked = asked](const std::string& host,
                                          std::uint16_t) -> Outcome<std::vector<IpAddress>> {
      asked->push_back(host);
      auto found = names.find(host);
      if (found == names.end()) return fail("no such name");
      std::vector<IpAddress> out;
      for (const auto& text : found->second) out.push_back(*IpAddress::parse(text));
      return out;
    };
  }
};

Outcome<FetchResponse> get(std::string_view text, const FetchGuard& guard,
                           std::size_t limit = kPageBodyLimit) {
  auto url = parse_link_url(text);
  if (!url) return fail("Not a URL: " + url.error());
  return guarded_get(*url, limit, guard);
}

std::string error_of(const Outcome<FetchResponse>& result) {
  return result ? "(fetched " + std::to_string(result->status) + ")" : result.error();
}

TEST(GuardedFetch, AddressRulesFollowTheRefusedRangesAndTheEmbeddedForms) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"8.8.8.8", true},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"100.63.255.255", true},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"127.0.0.1", false},
      {"169.254.169.254", false},
      {"172.15.0.1", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"fc00::1", false},
      {"fdff::1", false},
      {"ff02::1", false},
      {"100::1", false},
      {"100:0:0:1::1", true},
      {"2001:db8::1", false},
      {"2001:4860::8888", true},
      {"::ffff:8.8.8.8", true},
      {"::ffff:10.0.0.1", false},
      {"::ffff:192.168.1.1", false},
      {"::ffff:0:127.0.0.1", false},
      {"::ffff:0:10.0.0.1", false},
      {"::ffff:0:8.8.8.8", true},
      {"::8.8.8.8", true},
      {"::10.0.0.1", false},
      {"64:ff9b::a00:1", false},
      {"64:ff9b::808:808", true},
      {"2002:c0a8:101::1", false},
      {"2002:808:808::1", true},
  };
  for (const auto& c : cases) {
    auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(is_public_address(*address), c.is_public) << c.address;
  }
}

TEST(GuardedFetch, RefusalsHappenBeforeAnyLookupOrConnection) {
  TableResolver resolver;
  resolver.names["mixed.example"] = {"93.184.216.34", "10.0.0.7"};
  resolver.names["inside.example"] = {"192.168.0.10"};
  FetchGuard guard;
  guard.resolver = resolver.seam();
  struct Case {
    const char* url;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ftp://example.com/file", "Refusing to fetch a ftp URL"},
      {"file:///etc/passwd", "Refusing to fetch a file URL"},
      {"http://127.0.0.1/", kLocal},
      {"http://[::1]/", kLocal},
      {"http://10.1.2.3/", kLocal},
      {"http://169.254.169.254/latest/meta-data", kLocal},
      {"http://100.64.0.1/", kLocal},
      {"http://192.0.0.8/", kLocal},
      {"http://[::ffff:192.168.1.1]/", kLocal},
      {"http://[::ffff:0:127.0.0.1]/", kLocal},
      {"http://[64:ff9b::a00:1]/", kLocal},
      {"http://[2002:c0a8:101::1]/", kLocal},
      {"http://0x7f.1/", kLocal},
      {"http://2130706433/", kLocal},
      {"http://LOCALHOST/", kLocal},
      {"http://app.localhost:8080/", kLocal},
      {"http://Printer.Local/", kLocal},
      {"https://mixed.example:8443/", kResolvesLocal},
      {"http://inside.example/", kResolvesLocal},
      {"http://local/", "Unable to resolve local"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(get(c.url, guard)), c.message) << c.url;
  }
  // Only the three names went to the lookup; literals and local names never did.
  EXPECT_EQ(*resolver.asked,
            (std::vector<std::string>{"mixed.example", "inside.example", "local"}));

  // Site-local IPv6 and any port on a public address pass the checks that need no network.
  for (const char* text :
       {"http://[fec0::1]/", "http://8.8.8.8:22/", "https://example.com:8080/"}) {
    auto url = parse_link_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_TRUE(check_link_url(*url, guard)) << text;
  }
}

class LoopbackFetch : public ::testing::Test {
 protected:
  FetchGuard guard = [] {
    FetchGuard g;
    g.allow_loopback = true;
    g.resolver = [](const std::string&, std::uint16_t) -> Outcome<std::vector<IpAddress>> {
      return fail("no names in this test");
    };
    return g;
  }();
};

SiteReply redirect(std::string status, std::string location) {
  SiteReply reply;
  reply.status = std::move(status);
  reply.headers.emplace_back("Location", std::move(location));
  reply.body = "moved";
  return reply;
}

TEST_F(LoopbackFetch, FiveRedirectsAreFollowedAndASixthIsRefused) {
  // /r/N redirects to /r/N-1 (cycling through the redirect codes); /r/0 answers.
  SiteServer site([](const SiteRequest& request) {
    const int n = std::stoi(request.path.substr(3));
    if (n == 0) return SiteReply{"200 OK", {{"Content-Type", "text/plain"}}, "arrived"};
    const char* codes[] = {"301 Moved Permanently", "302 Found", "303 See Other",
                           "307 Temporary Redirect", "308 Permanent Redirect"};
    return redirect(codes[n % 5], "/r/" + std::to_string(n - 1));
  });
  auto five = get(site.origin() + "/r/5", guard);
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "arrived");
  EXPECT_EQ(five->url.href, site.origin() + "/r/0");
  for (const auto& request : site.requests()) EXPECT_EQ(request.method, "GET");

  EXPECT_EQ(error_of(get(site.origin() + "/r/6", guard)), "Too many link-preview redirects");
}

TEST_F(LoopbackFetch, RedirectsWithoutAUsableLocationOrToLocalNamesAreRefused) {
  SiteServer site([](const SiteRequest& request) -> SiteReply {
    if (request.path == "/not-modified") return {"304 Not Modified", {}, ""};
    if (request.path == "/choices") return {"300 Multiple Choices", {}, "pick one"};
    if (request.path == "/high-byte") return redirect("302 Found", "/caf\x80");
    if (request.path == "/to-localhost") return redirect("302 Found", "http://localhost/");
    if (request.path == "/to-ftp") return redirect("302 Found", "ftp://example.com/");
    if (request.path == "/relative/a/b") return redirect("302 Found", "../c?x=1");
    return {"404 Not Found", {}, "none"};
  });
  EXPECT_EQ(error_of(get(site.origin() + "/not-modified", guard)),
            "Redirect has no valid location");
  EXPECT_EQ(error_of(get(site.origin() + "/choices", guard)), "Redirect has no valid location");
  EXPECT_EQ(error_of(get(site.origin() + "/high-byte", guard)), "Redirect has no valid location");
  EXPECT_EQ(error_of(get(site.origin() + "/to-localhost", guard)), kLocal);
  EXPECT_EQ(error_of(get(site.origin() + "/to-ftp", guard)), "Refusing to fetch a ftp URL");

  // A relative location resolves against the hop; a 404 is a response, not an error.
  auto relative = get(site.origin() + "/relative/a/b", guard);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->status, 404);
  EXPECT_EQ(relative->url.href, site.origin() + "/relative/c?x=1");
}

TEST_F(LoopbackFetch, BodiesAreCutAtExactlyTheirLimit) {
  const std::string big(600'000, 'x');
  SiteServer site([&](const SiteRequest& request) -> SiteReply {
    if (request.path == "/exact") return {"200 OK", {}, std::string(kPageBodyLimit, 'y')};
    return {"200 OK", {}, big};
  });
  auto cut = get(site.origin() + "/big", guard);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->body.size(), kPageBodyLimit);
  auto exact = get(site.origin() + "/exact", guard);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), kPageBodyLimit);
  auto icon = get(site.origin() + "/big", guard, kIconBodyLimit);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->body.size(), kIconBodyLimit);
}

TEST_F(LoopbackFetch, AStalledServerIsNamedWithoutCredentialsQueryOrFragment) {
  SiteServer site([](const SiteRequest&) {
    SiteReply reply;
    reply.stall = true;
    return reply;
  });
  guard.timeout = std::chrono::milliseconds(800);
  const std::string origin = "http://user:secret@127.0.0.1:" + std::to_string(site.port());
  EXPECT_EQ(error_of(get(origin + "/p?token=abc#frag", guard)),
            "Unable to reach http://127.0.0.1:" + std::to_string(site.port()) + "/p");
}

TEST_F(LoopbackFetch, RequestsCarryTheUserAgentAndOnlyGo) {
  SiteServer site([](const SiteRequest&) { return SiteReply{"200 OK", {}, "ok"}; });
  ASSERT_TRUE(get(site.origin() + "/ua", guard));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("user-agent"), link_preview_user_agent());
  EXPECT_TRUE(link_preview_user_agent().starts_with("Mozilla/5.0 (compatible; Tarno/0.1; +"));
  EXPECT_EQ(requests[0].headers.count("accept-encoding"), 0u);
}

TEST_F(LoopbackFetch, ANameIsPinnedToItsVettedAddressesAndLookedUpOncePerHop) {
  SiteServer site([](const SiteRequest& request) -> SiteReply {
    if (request.path == "/hop") return redirect("302 Found", "/landed");
    return {"200 OK", {{"Content-Type", "text/plain"}}, "pinned"};
  });
  // The system resolver knows no "site.test": reaching it proves the client never asked again.
  TableResolver resolver;
  resolver.names["site.test"] = {"127.0.0.1"};
  guard.resolver = resolver.seam();
  const std::string base = "http://site.test:" + std::to_string(site.port());
  auto pinned = get(base + "/hop", guard);
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(pinned->body, "pinned");
  EXPECT_EQ(site.requests().at(0).headers.at("host"), "site.test:" + std::to_string(site.port()));
  EXPECT_EQ(*resolver.asked, (std::vector<std::string>{"site.test", "site.test"}));

  // A name that answers a loopback address first and a private one at the next hop (rebinding)
  // is refused at that hop.
  auto calls = std::make_shared<int>(0);
  guard.resolver = [calls](const std::string&, std::uint16_t) -> Outcome<std::vector<IpAddress>> {
    return std::vector<IpAddress>{*IpAddress::parse(++*calls == 1 ? "127.0.0.1" : "10.0.0.5")};
  };
  EXPECT_EQ(error_of(get(base + "/hop", guard)), kResolvesLocal);
  EXPECT_EQ(*calls, 2);
}

TEST_F(LoopbackFetch, WithoutTheTestOptionLoopbackIsRefusedAndNothingArrives) {
  SiteServer site([](const SiteRequest&) { return SiteReply{"200 OK", {}, "never"}; });
  FetchGuard strict = guard;
  strict.allow_loopback = false;
  EXPECT_EQ(error_of(get(site.origin() + "/", strict)), kLocal);
  TableResolver resolver;
  resolver.names["loop.test"] = {"127.0.0.1"};
  strict.resolver = resolver.seam();
  EXPECT_EQ(error_of(get("http://loop.test:" + std::to_string(site.port()) + "/", strict)),
            kResolvesLocal);
  EXPECT_EQ(site.connections(), 0);

  // This build ignores the variable that a test build may honour.
  ASSERT_FALSE(loopback_variable_honoured());
  testing_support::ScopedEnv open("TARNO_TEST_ALLOW_LOOPBACK_FETCH", "1");
  testing_support::ScopedEnv named("TARNO_TEST_LOOPBACK_HOST", "loop.test");
  EXPECT_FALSE(default_fetch_guard().allow_loopback);
  EXPECT_FALSE(
      error_of(get("http://loop.test:" + std::to_string(site.port()) + "/", default_fetch_guard()))
          .empty());
  EXPECT_EQ(site.connections(), 0);
}

TEST_F(LoopbackFetch, ProxyVariablesAreNeverUsed) {
  SiteServer proxy([](const SiteRequest&) { return SiteReply{"502 Bad Gateway", {}, "proxy"}; });
  SiteServer site([](const SiteRequest&) { return SiteReply{"200 OK", {}, "direct"}; });
  const char* names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> proxies;
  for (const char* name : names) {
    proxies.push_back(std::make_unique<testing_support::ScopedEnv>(name, proxy.origin()));
  }
  TableResolver resolver;
  resolver.names["direct.test"] = {"127.0.0.1"};
  guard.resolver = resolver.seam();
  auto literal = get(site.origin() + "/", guard);
  auto named = get("http://direct.test:" + std::to_string(site.port()) + "/", guard);
  proxies.clear();
  ASSERT_TRUE(literal) << literal.error();
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(literal->body, "direct");
  EXPECT_EQ(named->body, "direct");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(LoopbackFetch, AnIpv6LoopbackSiteIsReachedWhenAllowed) {
  std::optional<SiteServer> site;
  try {
    site.emplace([](const SiteRequest&) { return SiteReply{"200 OK", {}, "six"}; }, true);
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto fetched = get(site->origin() + "/", guard);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->body, "six");
}

TEST(GuardedFetch, ContentTypeAndStatusTexts) {
  FetchResponse response;
  EXPECT_EQ(response_content_type(response), "");
  response.headers = {{"content-type", "Text/HTML; Charset=UTF-8"}};
  EXPECT_EQ(response_content_type(response), "text/html; charset=utf-8");
  response.headers = {{"content-type", "text/html\x01"}};
  EXPECT_EQ(response_content_type(response), "");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace tarno
