// The embedded pages as the page scheme answers them, the content-security policy it sends, the
// configured windows, and the opener's link patterns.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "app/context.h"
#include "shell/asset_table.h"
#include "shell/assets.h"

namespace tarno {
namespace {

using shell::serve_asset;

// Follows a page from request path to bytes, then checks the policy header, the window setup and
// the link rules. The asset tests hold serve_asset, which takes a request path, against
// load_asset, which looks up a table entry, and walk asset_entries to load each file. The policy
// and window tests build a fresh AppContext each, so no test depends on another. text_of turns
// asset bytes into a string that can be searched or cut.
std::string text_of(const shell::Asset& asset) {
  return std::string(asset.bytes.begin(), asset.bytes.end());
}

TEST(PageAssets, RootAndUnknownPathsAnswerTheIndexPage) {
  const auto index = shell::load_asset("/index.html");
  ASSERT_TRUE(index);
  // The fallback covers missing files as well as the root, so /no/such/file.js comes back as
  // text/html and not as a script. /main.htm shows that a near match of /main.html is not enough.
  for (const char* path : {"/", "", "/no/such/file.js", "/index.html?x=1#y", "/main.htm"}) {
    const auto answer = serve_asset(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->mime, "text/html") << path;
    EXPECT_EQ(answer->bytes, index->bytes) << path;
  }
}

TEST(PageAssets, AQueryOrFragmentIsDroppedFromThePath) {
  const auto main = serve_asset("/main.html?window=main#top");
  ASSERT_TRUE(main);
  // With its query still attached the path would match no entry and fall back to the index page,
  // which is also a non-empty answer. Only the title and the bytes show that the main page came
  // back.
  EXPECT_NE(text_of(*main).find("<title>Tarno</title>"), std::string::npos);
  EXPECT_EQ(main->bytes, shell::load_asset("/main.html")->bytes);
}

TEST(PageAssets, EveryFileDecompressesWithTheTypeOfItsExtension) {
  // An entry whose extension is not listed here still has its size checked, but not its type.
  const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".png", "image/png"},      {".svg", "image/svg+xml"}};
  std::size_t fonts = 0;
  for (const auto& entry : shell::asset_entries()) {
    const std::string path = entry.path;
    const auto asset = shell::load_asset(path);
    ASSERT_TRUE(asset) << path;
    // entry.size is the length after decompression, so bytes cut short or left over show up here.
    ASSERT_EQ(asset->bytes.size(), entry.size) << path;
    for (const auto& [ext, type] : kTypes) {
      if (path.ends_with(ext)) {
        EXPECT_EQ(asset->mime, type) << path;
      }
    }
    if (path.ends_with(".woff2")) {
      ++fonts;
      // The decompressed bytes are the font itself, which begins with its signature.
      EXPECT_EQ(text_of(*asset).substr(0, 4), "wOF2") << path;
    }
  }
  // The fixed count keeps the signature check from passing merely because the table holds no font.
  // Adding or removing a .woff2 file means changing it.
  EXPECT_EQ(fonts, 7u);
}

TEST(PageAssets, TheTableIsSmallerThanTheFiles) {
  const auto size = shell::asset_table_size();
  EXPECT_EQ(size.files, shell::asset_entries().size());
  EXPECT_LT(size.compressed_bytes, size.raw_bytes);
  std::printf("asset table: %zu files, %zu bytes compressed for %zu bytes of files\n", size.files,
              size.compressed_bytes, size.raw_bytes);
}

TEST(ContentPolicy, DirectivesComeInTheirOrderWithHostScriptHashesInScriptSrc) {
  const AppContext context = create_generated_context();
  const std::string hash = shell::script_hash_source("window.x = 1;");
  // A policy names a script hash as sha256- and the base64 digest, all within single quotes. The
  // digest covers the exact script text, so one changed character needs a new hash.
  EXPECT_EQ(hash, "'sha256-" + std::string("U1BU0BfAhaBREBgsEDDctSYokOF3U7hQUIj6mrtukfw=") + "'");
  const std::string header = shell::policy_header(context.content_policy, {hash});
  std::vector<std::string> names;
  for (std::size_t start = 0; start < header.size();) {
    // The last directive has no separator behind it: find gives npos, min turns that into the
    // header's length, and start then lands two past the end, which stops the loop.
    const std::size_t end = std::min(header.find("; ", start), header.size());
    const std::string directive = header.substr(start, end - start);
    names.push_back(directive.substr(0, directive.find(' ')));
    if (names.back() == "script-src") {
      // Compared whole, so an extra source in the directive fails as well as a missing hash.
      EXPECT_EQ(directive, "script-src 'self' " + hash);
    }
    if (names.back() == "object-src") {
      EXPECT_EQ(directive, "object-src 'none'");
    }
    if (names.back() == "frame-ancestors") {
      EXPECT_EQ(directive, "frame-ancestors 'none'");
    }
    start = end + 2;
  }
  // This also proves that the three checks in the loop ran, since a directive missing from the
  // header would have skipped its check silently.
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                             "font-src", "connect-src", "object-src", "base-uri",
                                             "frame-ancestors", "form-action"}));
  // Only our own scheme may serve scripts, images and fonts: nothing from the network.
  EXPECT_EQ(header.find("http:"), std::string::npos);
  // Sources are separated by spaces, so this finds a lone * and also a host pattern that starts
  // with one.
  EXPECT_EQ(header.find(" *"), std::string::npos);

  const std::string dev = shell::policy_header(context.development_policy);
  // No hash is passed for this policy: browsers ignore 'unsafe-inline' in a script-src that also
  // lists a hash.
  EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline' 'unsafe-eval'"), std::string::npos);
  EXPECT_NE(dev.find("ws://127.0.0.1:1420"), std::string::npos);
  EXPECT_EQ(dev.find("frame-ancestors"), std::string::npos);
}

TEST(Configuration, WindowsAndTheirGrants) {
  const AppContext context = create_generated_context();
  ASSERT_EQ(context.windows.size(), 3u);
  // The names bind by position, so the order of the configured list matters. The tuple holds
  // references into context.windows, so context must outlive them.
  const auto& [main, strip, toast] =
      std::tie(context.windows[0], context.windows[1], context.windows[2]);
  EXPECT_EQ(
      std::tie(main.label, main.page, main.width, main.height, main.min_width, main.min_height),
      std::make_tuple("main", "main.html", 1060, 680, 420, 520));
  EXPECT_EQ(std::tie(strip.label, strip.title, strip.width, strip.height),
            std::make_tuple("strip", "Tarno Paste Strip", 1440, 376));
  EXPECT_EQ(std::tie(toast.label, toast.width, toast.height), std::make_tuple("toast", 720, 76));
  for (const auto& w : context.windows) EXPECT_FALSE(w.visible) << w.label;
  EXPECT_FALSE(strip.resizable);
  EXPECT_FALSE(toast.takes_focus);
  EXPECT_TRUE(strip.centred && strip.always_on_top && strip.skip_taskbar && strip.transparent);

  namespace op = shell::operation;
  // Grants go by window label and operation. A label without grants, such as nobody, is refused
  // even the window facts.
  EXPECT_TRUE(context.access.allows("main", op::kWindowClose));
  EXPECT_FALSE(context.access.allows("strip", op::kWindowClose));
  EXPECT_FALSE(context.access.allows("toast", op::kWindowClose));
  EXPECT_TRUE(context.access.allows("strip", op::kWindowHideAndDrag));
  EXPECT_FALSE(context.access.allows("toast", op::kWindowHideAndDrag));
  EXPECT_TRUE(context.access.allows("strip", op::kWindowGeometry));
  EXPECT_FALSE(context.access.allows("main", op::kWindowGeometry));
  EXPECT_TRUE(context.access.allows("main", op::kOpener));
  EXPECT_FALSE(context.access.allows("strip", op::kOpener));
  EXPECT_FALSE(context.access.allows("nobody", op::kWindowFacts));
}

TEST(Opener, TakesOnlyWebMailAndPhoneLinks) {
  for (const char* url : {"https://tarno.app/help", "http://example.com", "HTTPS://X.Y",
                          "mailto:someone@example.com", "tel:+4912345"}) {
    EXPECT_TRUE(shell::opener_allows(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "FILE:///home", "javascript:alert(1)", "tarno://paste", "ftp://x",
        "https://", "", "/usr/bin/xterm", "https://x\n--help", "https://x y", "data:text/html,x"}) {
    EXPECT_FALSE(shell::opener_allows(url)) << url;
  }
}

TEST(ClipboardRead, OnlyOurOwnPagesMayReadTheClipboard) {
  EXPECT_TRUE(shell::page_may_read_clipboard("tarno-app://localhost/main.html"));
  // The slash after the host counts: localhost.example begins with the same characters but is
  // another host, and the bare origin without a path is refused too.
  for (const char* uri : {"tarno-app://localhost.example/main.html", "tarno-app://localhost",
                          "https://localhost/main.html", "about:blank", ""}) {
    EXPECT_FALSE(shell::page_may_read_clipboard(uri)) << uri;
  }
}

}  // namespace
}  // namespace tarno
