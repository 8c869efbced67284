// The update check against a feed of the test's own on loopback, signed with a key made for the
// test: verified before it is read, its limits, and the version order.
#include "updater/update_feed.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/base64.h"
#include "support/site_server.h"

namespace tarno {
namespace {

// A fresh Ed25519 key: its public half in base64, and signing in the feed's form.
class TestKey {
 public:
  // EVP_PKEY_keygen allocates the key only when the pointer it is given is null, so key_ relies on
  // its initialiser below. The context serves the generation alone and is freed straight after.
  TestKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  std::string public_base64() const {
    std::vector<std::uint8_t> raw(32);
    // The length goes in as the room in the buffer and comes back as the bytes written. A raw
    // Ed25519 public key is 32 bytes, and a signature is 64.
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_, raw.data(), &length);
    return base64_encode(raw);
  }
  std::string sign(const std::string& text) const {
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 does its own hashing. For the same reason the
    // text has to be signed in one EVP_DigestSign call; OpenSSL offers no piecewise updates for
    // this key type.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, signature.data(), &length,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(context);
    return base64_encode(signature);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Runs the check against a local site that serves whatever feed and signature hold at the time of
// the request. Both strings are declared above the site, so they are destroyed after it and its
// handler never outlives them.
class UpdateFeedTest : public ::testing::Test {
 protected:
  TestKey key;
  std::string feed;
  std::string signature;
  testing::SiteServer site{[this](const testing::SiteRequest& request) {
    if (request.path == "/latest.json") return testing::SiteReply{"200 OK", {}, feed};
    // An empty signature is answered with 404, as if none had been published.
    if (request.path == "/latest.json.sig" && !signature.empty()) {
      return testing::SiteReply{"200 OK", {}, signature};
    }
    return testing::SiteReply{"404 Not Found", {}, ""};
  }};

  // Builds fresh settings on each call, so a test can change one field of its copy. Plain http is
  // allowed because the local site has no https.
  UpdateFeedSettings settings() const {
    UpdateFeedSettings s;
    s.feed_url = site.origin() + "/latest.json";
    s.public_key = key.public_base64();
    s.allow_loopback_http = true;
    return s;
  }
  // Signs exactly the bytes that are served. A test that needs a mismatch changes feed or
  // signature after this call.
  void publish(const std::string& text) {
    feed = text;
    signature = key.sign(text);
  }
};

TEST_F(UpdateFeedTest, ASignedNewerVersionIsOfferedWithItsPage) {
  publish(R"({"version":" v9.9.9 ","page":"https://tarno.app/download"})");
  auto offered = check_for_update(settings(), "0.6.0");
  ASSERT_TRUE(offered) << offered.error();
  // There are two levels: the outer value says that the check worked, the inner one whether there
  // is something to offer. An equal version is a success with an empty inner value, not an error.
  ASSERT_TRUE(offered.value());
  EXPECT_EQ(offered.value()->current_version, "0.6.0");
  EXPECT_EQ(offered.value()->version, "9.9.9");
  EXPECT_EQ(offered.value()->page, "https://tarno.app/download");

  publish(R"({"version":"0.6.0","page":"https://tarno.app/download"})");
  offered = check_for_update(settings(), "0.6.0");
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_FALSE(offered.value());
}

TEST_F(UpdateFeedTest, AFeedWhoseSignatureDoesNotHoldIsNotRead) {
  publish(R"({"version":"9.9.9","page":"https://tarno.app/download"})");
  // The text is replaced after signing, so the signature belongs to other bytes.
  feed = R"({"version":"9.9.9","page":"https://elsewhere.example/download"})";
  EXPECT_EQ(check_for_update(settings(), "0.6.0").error(), kFeedNotVerified);
  signature.clear();  // no signature at all
  EXPECT_EQ(check_for_update(settings(), "0.6.0").error(), kFeedNotVerified);
  publish(R"({"version":"9.9.9","page":"https://tarno.app/download"})");
  auto other = settings();
  // The feed is signed correctly this time, but the settings expect another key. All three cases
  // give the same error.
  other.public_key = TestKey().public_base64();
  EXPECT_EQ(check_for_update(other, "0.6.0").error(), kFeedNotVerified);
}

TEST_F(UpdateFeedTest, WhatAVerifiedFeedMustHold) {
  // Each text is properly signed, so the refusal comes from its content: a page over http, a space
  // in the page address, a version that is no number, a missing page, and an array in place of an
  // object.
  for (const char* text : {R"({"version":"9.9.9","page":"http://tarno.app/download"})",
                           R"({"version":"9.9.9","page":"https://tarno.app/a b"})",
                           R"({"version":"nine","page":"https://tarno.app/download"})",
                           R"({"version":"9.9.9"})", R"([1])"}) {
    publish(text);
    EXPECT_EQ(check_for_update(settings(), "0.6.0").error(), "The update information is not valid.")
        << text;
  }
}

TEST_F(UpdateFeedTest, TheBuildsLimitsHold) {
  auto none = settings();
  // An empty key counts as having no feed at all, which has its own error.
  none.public_key.clear();
  EXPECT_EQ(check_for_update(none, "0.6.0").error(), kNoUpdateFeed);
  auto plain = settings();
  plain.allow_loopback_http = false;  // a release build: https only
  EXPECT_EQ(check_for_update(plain, "0.6.0").error(),
            "The update feed address must be an https address.");
  // 64 * 1024 + 1 is 65537 bytes, one above 64 KiB. The text is blank as well, yet the error must
  // be about its size.
  publish(std::string(64 * 1024 + 1, ' '));
  EXPECT_EQ(check_for_update(settings(), "0.6.0").error(),
            "The update information is larger than expected.");
  // Across the three checks the site must have been asked at least once.
  EXPECT_TRUE(site.requests().size() >= 1u);
}

// Parts are compared as numbers, so 1.10.0 is above 1.9.2 although it sorts lower as text. A
// missing part counts as 0, a suffix such as "-beta" puts a version below the plain one, and a
// version that cannot be read gives no order instead of a guess.
TEST(UpdateVersions, OrderAndNormalForm) {
  EXPECT_EQ(normalize_version(" v1.2.3 "), "1.2.3");
  EXPECT_EQ(normalize_version("V2"), "2");
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  for (const Case& c : {Case{"1.10.0", "1.9.2", 1}, Case{"1.2", "1.2.0", 0},
                        Case{"1.2.3-beta", "1.2.3", -1}, Case{"v2.0.0", "1.99.99", 1},
                        Case{"1.2.x", "1.2.0", std::nullopt}, Case{"", "1", std::nullopt}}) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tarno
