// Page metadata, the icon and the preview image, and the reply bytes, against fixture pages and
// a loopback site of the test's own.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "clipboard/image.h"
#include "clipboard_test_support.h"
#include "link_preview/link_preview.h"
#include "link_preview/link_preview_commands.h"
#include "support/site_server.h"

namespace tarno {
namespace {

using testing::SiteReply;
using testing::SiteRequest;
using testing::SiteServer;

// Feeds literal HTML, generated pictures and a loopback web site through the link preview code and
// compares the results with fixed values. Page text goes from parse_link_url to
// parse_link_metadata, and pictures through shrink_preview_image. The build tests run the whole
// chain: build_link_preview follows the fixture site's redirect, and its result passes through
// link_preview_json and link_preview_reply. FixtureSite holds the replies in plain members that a
// test may change between requests. Helpers such as url_of record a failure and return an empty
// value, so the calling test goes on to its own checks.
LinkUrl url_of(const std::string& text) {
  auto url = parse_link_url(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : LinkUrl{};
}

// The expected values fix the order of work. White space collapses before entities are decoded, so
// two &nbsp; still give two spaces. &amp; is decoded in one pass ahead of &lt;, so &amp;lt;
// becomes &lt; and then <, while &amp;amp; stops at &amp;.
TEST(LinkMetadata, CleanTextCollapsesSpaceThenDecodesSixEntitiesOnce) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a \t\n b  ", "a b"},
      {"a\xC2\xA0\xE2\x80\x83 b", "a b"},  // no-break and em spaces are white space too
      {"&amp;amp;", "&amp;"},
      {"&amp;lt;", "<"},
      {"a&nbsp;&nbsp;b", "a  b"},
      {"&lt;b&gt; &quot;q&quot; &#39;s&#39;", "<b> \"q\" 's'"},
      {"&eacute;&copy;", "&eacute;&copy;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_text(in), out) << in;
}

TEST(LinkMetadata, KeysPickTitleDescriptionSiteAndImageInTheirOrder) {
  // The capital letter and the port are deliberate: the preview's URL comes back with a lower-case
  // host and keeps :8443, while the site name taken from the host has no port.
  const LinkUrl page = url_of("https://Example.com:8443/a/b?q=1");
  struct Case {
    const char* html;
    std::optional<std::string> title, description, site, image;
  };
  const Case cases[] = {
      {"<title>Doc title</title><meta property=og:title content='OG title'>", "OG title",
       std::nullopt, "example.com", std::nullopt},
      {"<meta property=og:title content='  '><meta name=twitter:title content=Tweet>"
       "<title>T</title>",
       "Tweet", std::nullopt, "example.com", std::nullopt},
      {"<title>  Only\n the   title </title>", "Only the title", std::nullopt, "example.com",
       std::nullopt},
      {"<title> </title>", std::nullopt, std::nullopt, "example.com", std::nullopt},
      // name counts like property; property description counts; no content is skipped.
      {"<meta name=og:title content=ByName><meta property=description content=Desc>"
       "<meta property=og:site_name><meta property=OG:SITE_NAME content=Site>",
       "ByName", "Desc", "Site", std::nullopt},
      {"<meta name=description content=Third><meta property=twitter:description content=Second>"
       "<meta property=og:description content=''><meta property=og:description content=First>",
       std::nullopt, "First", "example.com", std::nullopt},
      // An entity escaped twice comes out once; the parser decodes the first layer.
      {"<title>Fish &amp;amp; chips</title>", "Fish & chips", std::nullopt, "example.com",
       std::nullopt},
      {"<meta property=og:title content='a&amp;nbsp;&amp;nbsp;b'>", "a  b", std::nullopt,
       "example.com", std::nullopt},
      {"<meta property=og:image content=/img/p.png><meta name=twitter:image content=/t.png>",
       std::nullopt, std::nullopt, "example.com", "https://example.com:8443/img/p.png"},
      {"<meta property=og:image:url content=../up.jpg>", std::nullopt, std::nullopt, "example.com",
       "https://example.com:8443/up.jpg"},
      // A winning value that does not resolve leaves the image absent; later keys are not tried.
      {"<meta property=og:image content='http://exa mple.com/x'>"
       "<meta property=twitter:image content=/t.png>",
       std::nullopt, std::nullopt, "example.com", std::nullopt},
  };
  // The page URL is the same for each case, so a relative image such as ../up.jpg under /a/b
  // climbs to the root and becomes /up.jpg, port included.
  for (const auto& c : cases) {
    const auto preview = parse_link_metadata(c.html, page);
    EXPECT_EQ(preview.url, "https://example.com:8443/a/b?q=1");
    EXPECT_EQ(preview.title, c.title) << c.html;
    EXPECT_EQ(preview.description, c.description) << c.html;
    EXPECT_EQ(preview.site_name, c.site) << c.html;
    EXPECT_EQ(preview.image_url, c.image) << c.html;
  }
  // With no markup at all the site name still falls back to the host, and an IPv6 host keeps its
  // brackets.
  EXPECT_EQ(parse_link_metadata("", url_of("http://[::1]:8/")).site_name, "[::1]");
}

// The order wanted is apple-touch-icon, then icon, then shortcut icon, whatever their order in the
// page. The rel value is compared whole, ignoring case: "icon foo" and " icon" match nothing. An
// href is trimmed, and a blank one gives way to the next candidate.
TEST(LinkMetadata, IconLinksAreRankedAndTiesKeepDocumentOrder) {
  const LinkUrl page = url_of("https://example.com/");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<link rel=icon href=/i.png><link rel=apple-touch-icon href=' /touch.png '>", "/touch.png"},
      {"<link rel=icon href=/first.png><link rel=icon href=/second.png>", "/first.png"},
      {"<link rel='Shortcut Icon' href=/s.ico><link rel=icon href=/i.png>", "/i.png"},
      {"<link rel='Shortcut Icon' href=/s.ico>", "/s.ico"},
      {"<link rel='icon foo' href=/x.png><link rel=' icon' href=/y.png>", std::nullopt},
      {"<link rel=icon href='  '><link rel=apple-touch-icon-precomposed href=/p.png>", "/p.png"},
      {"<p>no icon</p>", std::nullopt},
  };
  for (const auto& [html, href] : cases) {
    // The href stays as the page wrote it, relative or not; fetch_favicon takes it together with
    // the page URL.
    EXPECT_EQ(parse_link_metadata(html, page).icon_href, href) << html;
  }
}

TEST(LinkMetadata, ACutPageStillGivesWhatPrecedesTheCut) {
  // The input stops inside a tag. The two finished elements count, and the unfinished meta tag
  // adds no image.
  const auto preview = parse_link_metadata(
      "<title>Kept</title><meta property=og:description content=Also><meta property=og:ima",
      url_of("https://example.com/"));
  EXPECT_EQ(preview.title, "Kept");
  EXPECT_EQ(preview.description, "Also");
  EXPECT_EQ(preview.image_url, std::nullopt);
}

Image picture(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255) {
  // Widening width to size_t first keeps the product from wrapping at 32 bits.
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // Red follows the pixel index and starts again at 0 on pixel 251. As 1280 is 5 x 251 + 25,
    // each row of a 1280-wide picture starts 25 steps further on than the row above, so the
    // content is not flat.
    image.rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
    image.rgba[i + 1] = 90;
    image.rgba[i + 2] = 200;
    image.rgba[i + 3] = alpha;
  }
  return image;
}

// Returned as a string because the fixture site sends it as a reply body. A failed encode gives an
// empty string besides the recorded failure.
std::string png_of(const Image& image) {
  auto png = encode_png(image);
  EXPECT_TRUE(png);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// The JPEG's frame type and component count, read from its start-of-frame marker.
struct JpegFrame {
  // Zero in both fields means that no frame header was found.
  int marker = 0;
  int components = 0;
};
// Walks the segments from byte 2, just past the start-of-image marker. Each is 0xff, a marker and
// a two-byte big-endian length that counts itself, so the next one starts at i + 2 + length. The
// component count is 9 bytes from the 0xff, after precision, height and width, hence the loop's
// bound.
JpegFrame frame_of(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    // A byte other than 0xff here means the walk has lost the segment boundaries, so it gives up
    // with zeros.
    if (jpeg[i] != 0xff) return {};
    const int marker = jpeg[i + 1];
    const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    // Markers 0xc0 to 0xcf start a frame, except 0xc4 (Huffman tables), 0xc8 (reserved) and 0xcc
    // (arithmetic coding).
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      return {marker, jpeg[i + 9]};
    }
    i += 2 + length;
  }
  return {};
}

TEST(LinkPreviewImage, SizesFollowTheBoxRuleAndTheJpegIsBaselineRgb) {
  // The sizes agree with scaling to 640 wide, rounding the height down to at least 1, then taking
  // the width from that height. For 641 x 10 the height 9.98 becomes 9 and the width 576.9 becomes
  // 577; for 6400 x 15 the height 1.5 becomes 1 and the width 427. At 5000 x 1 the width stays
  // capped at 640, and a narrow 300 x 5000 is left as it is.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> sizes[] = {
      {1280, 720, 640, 360}, {641, 10, 577, 9}, {300, 5000, 300, 5000},
      {640, 480, 640, 480},  {5000, 1, 640, 1}, {6400, 15, 427, 1},
  };
  for (const auto& [w, h, ew, eh] : sizes) {
    EXPECT_EQ(preview_image_size(w, h), std::make_pair(ew, eh)) << w << "x" << h;
  }
  for (const auto& [w, h, ew, eh] : {std::tuple{1280u, 720u, 640u, 360u}, {641u, 10u, 577u, 9u}}) {
    // Alpha 100 gives the source a meaningful fourth channel, so three components in the JPEG show
    // that it was dropped.
    const auto png = png_of(picture(w, h, 100));
    auto jpeg = shrink_preview_image({png.begin(), png.end()});
    ASSERT_TRUE(jpeg);
    auto size = read_image_size(*jpeg);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, ew);
    EXPECT_EQ(size->height, eh);
    const auto frame = frame_of(*jpeg);
    EXPECT_EQ(frame.marker, 0xc0);  // baseline
    EXPECT_EQ(frame.components, 3);
  }
  // Bytes that are no picture give an empty result, not a crash or an empty JPEG.
  EXPECT_FALSE(shrink_preview_image({'n', 'o', 't'}));
}

// The two sizes lie on either side of 512 MiB, or 536,870,912 bytes. At four bytes a pixel, 10,000
// x 6,000 takes 240,000,000, and 20,000 x 6,711 takes 536,880,000, only 9,088 too many.
TEST(LinkPreviewImage, APictureWithinThePreviewsMemoryIsShrunkEvenAboveCapturesPixelLimit) {
  // 60,000,000 pixels: over what a copied picture may have, well under 512 MiB decoded.
  const auto big = testing_support::bilevel_png(10'000, 6'000);
  auto jpeg = shrink_preview_image(big);
  ASSERT_TRUE(jpeg);
  auto size = read_image_size(*jpeg);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640u);
  // 6,000 x 640 / 10,000 is exactly 384, so no rounding enters here.
  EXPECT_EQ(size->height, 384u);
  // 134,220,000 pixels need more than 512 MiB: refused from the header alone.
  EXPECT_FALSE(shrink_preview_image(testing_support::bilevel_png(20'000, 6'711)));
}

TEST(LinkPreviewImage, AreaAveragingKeepsAFlatColourAndDropsAlphaUncomposited) {
  Image image = picture(1280, 720, 0);
  // Overwrites the changing red that picture() wrote. With one colour throughout, averaging must
  // return that same colour at any point.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i] = 10;
  const auto png = png_of(image);
  auto jpeg = shrink_preview_image({png.begin(), png.end()});
  ASSERT_TRUE(jpeg);
  auto decoded = decode_image(*jpeg);
  ASSERT_TRUE(decoded);
  // Fully transparent, yet its colour stays: nothing was composited onto a background.
  const auto* p = &decoded->rgba[(std::size_t(180) * 640 + 320) * 4];
  // The sample is the centre of the 640 x 360 result. JPEG is lossy, hence the tolerance of 3;
  // blending alpha 0 onto black or white would give 0 or 255, far outside it.
  EXPECT_NEAR(p[0], 10, 3);
  EXPECT_NEAR(p[1], 90, 3);
  EXPECT_NEAR(p[2], 200, 3);
}

// The fixture site: a page reached after a redirect, an icon and a 1280 x 720 image.
class FixtureSite {
 public:
  std::string page_html =
      "<!doctype html><html><head><title>Fixture page</title>"
      "<meta property=og:title content='The fixture site'>"
      "<meta property=og:description content='A page served on loopback for the tests.'>"
      "<meta property=og:site_name content='Fixture'>"
      "<meta property=og:image content=/media/hero.png>"
      "<link rel=icon href=/icon.svg></head><body>hello</body></html>";
  // Read anew for each request, so a test can assign another type and fetch again from the same
  // server.
  std::string icon_type = "image/svg+xml";
  // The build test expects these bytes back unchanged, script element included: unlike the preview
  // image, the icon is not re-encoded.
  std::string icon = "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";
  std::string hero = png_of(picture(1280, 720));

  // Declared after the strings so that they are constructed before the server and destroyed after
  // it. The handler reads them through this, so the object must stay where it was built.
  SiteServer server{[this](const SiteRequest& r) { return answer(r); }};

  SiteReply answer(const SiteRequest& request) {
    const std::string& p = request.path;
    // The path is compared with its query, so /start alone would get the 404. The Location has no
    // host and must be resolved against the request's own URL.
    if (p == "/start?x=1") return {"301 Moved Permanently", {{"Location", "/site/page"}}, ""};
    if (p == "/site/page")
      return {"200 OK", {{"Content-Type", "text/html; charset=utf-8"}}, page_html};
    if (p == "/bare") return {"200 OK", {{"Content-Type", "text/html"}}, "<p>nothing</p>"};
    if (p == "/xhtml") return {"200 OK", {{"Content-Type", "application/xhtml+xml"}}, page_html};
    if (p == "/icon.svg") return {"200 OK", {{"Content-Type", icon_type}}, icon};
    if (p == "/media/hero.png") return {"200 OK", {{"Content-Type", "image/png"}}, hero};
    // /favicon.ico and /gone have no route, and the tests for the root icon and for the status
    // message depend on this reply.
    return {"404 Not Found", {{"Content-Type", "text/html"}}, "missing"};
  }
};

FetchGuard loopback_guard() {
  FetchGuard guard;
  guard.allow_loopback = true;
  return guard;
}

// Reads four bytes, highest first: 00 00 01 02 gives 258. The caller must make sure that at + 3 is
// inside the buffer.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(LinkPreviewBuild, TheFixtureSiteGivesMetadataIconAndImage) {
  FixtureSite site;
  auto preview = build_link_preview(site.server.origin() + "/start?x=1", loopback_guard());
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->url, site.server.origin() + "/site/page");
  EXPECT_EQ(preview->title, "The fixture site");
  EXPECT_EQ(preview->site_name, "Fixture");
  // The relative image resolves against the last hop, not the first.
  EXPECT_EQ(preview->image_url, site.server.origin() + "/media/hero.png");
  // The site serves a PNG; the type changes because the picture was shrunk into a JPEG.
  EXPECT_EQ(preview->image_mime, "image/jpeg");
  auto size = read_image_size(preview->image_bytes);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640u);
  EXPECT_EQ(size->height, 360u);
  EXPECT_EQ(preview->favicon_mime, "image/svg+xml");
  EXPECT_EQ(std::string(preview->favicon_bytes.begin(), preview->favicon_bytes.end()), site.icon);

  auto json = link_preview_json(*preview);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->starts_with("{\"url\":\"" + site.server.origin() + "/site/page\",\"title\":"));
  // The icon's href is working data for the fetch and must not reach the JSON.
  EXPECT_EQ(json->find("iconHref"), std::string::npos);
  const auto reply = link_preview_reply(*json, *preview);
  // The reply is JSON, image and icon, each after its own four-byte length. With 100 bytes of JSON
  // and 50 of image, the lengths stand at 0, 104 and 158, and the icon begins at 162.
  const std::size_t j = be32(reply, 0);
  EXPECT_EQ(j, json->size());
  const std::size_t i = be32(reply, 4 + j);
  EXPECT_EQ(i, preview->image_bytes.size());
  EXPECT_EQ(be32(reply, 8 + j + i), preview->favicon_bytes.size());
  EXPECT_EQ(reply.size(), 12 + j + i + preview->favicon_bytes.size());
}

TEST(LinkPreviewBuild, IconTypesAreCheckedAndTheRootIconIsTheFallback) {
  FixtureSite site;
  // A type is kept when it is image/ with a non-empty subtype free of spaces; letter case and
  // parameters after the semicolon do not matter.
  const std::pair<const char*, bool> types[] = {
      {"image/svg+xml", true}, {"IMAGE/X-ICON; charset=x", true},
      {"text/html", false},    {"image/", false},
      {"image/a b", false},
  };
  for (const auto& [type, kept] : types) {
    site.icon_type = type;
    auto icon =
        fetch_favicon(url_of(site.server.origin() + "/site/page"), "/icon.svg", loopback_guard());
    EXPECT_EQ(icon.has_value(), kept) << type;
  }
  site.icon_type = "image/x-icon";
  // The loop above has already made requests, so only the growth from here on is checked.
  const auto before = site.server.requests().size();
  EXPECT_FALSE(
      fetch_favicon(url_of(site.server.origin() + "/site/page"), std::nullopt, loopback_guard()));
  const auto requests = site.server.requests();
  // Exactly one more request: without an href the root icon is asked for directly, and its 404 is
  // not followed by another try.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().path, "/favicon.ico");
}

TEST(LinkPreviewBuild, FailuresNameTheRequestedOrLastUrl) {
  FixtureSite site;
  const auto& origin = site.server.origin();
  struct Case {
    std::string url;
    std::string message;
  };
  // The XHTML case sends the same body as the good page, so only its content type can cause the
  // refusal. In the last case the user name, password, query and fragment are all gone from the
  // message.
  const Case cases[] = {
      {"example.com/page", "Not a URL: relative URL without a base"},
      {"ftp://example.com/", "Refusing to fetch a ftp URL"},
      {origin + "/xhtml", origin + "/xhtml is not an HTML page"},
      {"http://u:p@127.0.0.1:" + std::to_string(site.server.port()) + "/gone?q=1#f",
       origin + "/gone returned 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto preview = build_link_preview(c.url, loopback_guard());
    // If a preview is built against expectation, "(built)" takes the place of the error and the
    // comparison fails with readable text.
    EXPECT_EQ(preview ? std::string("(built)") : preview.error(), c.message) << c.url;
  }
}

TEST(LinkPreviewBuild, APageWithoutImageOrIconReplies12BytesMoreThanItsJson) {
  FixtureSite site;
  auto preview = build_link_preview(site.server.origin() + "/bare", loopback_guard());
  ASSERT_TRUE(preview) << preview.error();
  auto json = link_preview_json(*preview);
  ASSERT_TRUE(json);
  // Compared as a whole string, so the order of the keys and the explicit nulls are part of what
  // the test holds fixed.
  EXPECT_EQ(*json, "{\"url\":\"" + site.server.origin() +
                       "/bare\",\"title\":null,\"description\":null,\"siteName\":\"127.0.0.1\","
                       "\"imageUrl\":null,\"imageMime\":null,\"faviconMime\":null}");
  const auto reply = link_preview_reply(*json, *preview);
  ASSERT_EQ(reply.size(), json->size() + 12);
  // The last eight bytes are the image and icon lengths, both zero, with no data after either.
  EXPECT_EQ(std::vector<std::uint8_t>(reply.end() - 8, reply.end()),
            std::vector<std::uint8_t>(8, 0));
}

class LinkPreviewCommand : public testing::BridgeFixture {
 protected:
  void SetUp() override { register_link_preview_commands(registry); }
};

TEST_F(LinkPreviewCommand, ArgumentsAreCheckedAndRefusalsAreTheErrorReply) {
  // A bad argument still yields a reply, which carries the error text; hence the check that there
  // is one before reading it.
  auto missing = call("fetch_link_preview", JsonBody{"{}"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(testing::error_of(missing->reply),
            "invalid args `url` for command `fetch_link_preview`: command fetch_link_preview "
            "missing required key url");
  auto local = call("fetch_link_preview", JsonBody{R"({"url":"http://127.0.0.1/"})"});
  ASSERT_TRUE(local);
  EXPECT_EQ(testing::error_of(local->reply), "Refusing to fetch a private or local address");
}

}  // namespace
}  // namespace tarno
