// Source-application icons: the key, the matching of desktop entries, the cache of finds and of
// misses, and pictures kept or shrunk to fit 64 x 64.
#include "tray/app_icons.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "clipboard/image.h"
#include "core/base64.h"

namespace tarno {
namespace {

// Checks how an application's name becomes an icon: the name is reduced to a key, matched against
// the installed applications, and the picture is fitted and kept as a file under that key. The
// fake list counts its reads, so a test can tell an answer from the cache from a new lookup. The
// PNGs made here are gradients, red rising to the right and green downwards, so shrinking can be
// checked by colour as well as by size.
std::vector<std::uint8_t> png_of_size(std::uint32_t width, std::uint32_t height) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // Pixel p lies in column p % width and row p / width. In a picture 256 wide, column 128 gets red
  // 128 * 255 / 256 = 127.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::size_t p = i / 4;
    image.rgba[i] = static_cast<std::uint8_t>(p % width * 255 / width);
    image.rgba[i + 1] = static_cast<std::uint8_t>(p / width * 255 / height);
    image.rgba[i + 2] = 128;
    image.rgba[i + 3] = 255;
  }
  return encode_png(image).value();
}

// The desktop's list, counting how often it is read.
class CountingApps final : public InstalledApps {
 public:
  std::vector<InstalledApp> apps;
  std::map<std::string, std::vector<std::uint8_t>> icons;
  int lists = 0;

  std::vector<InstalledApp> list() override {
    ++lists;
    return apps;
  }
  // The requested size is ignored, so a picture arrives at its stored size and any shrinking seen
  // in a test was done by the code under test.
  std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon, int) override {
    const auto it = icons.find(icon);
    return it == icons.end() ? std::nullopt : std::optional(it->second);
  }
};

class AppIconTest : public ::testing::Test {
 protected:
  std::filesystem::path folder;
  CountingApps apps;

  void SetUp() override {
    char name[] = "/tmp/tarno-icons-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    // The third entry can be matched but names no icon, which gives a miss of another kind than an
    // unknown name.
    apps.apps = {
        {"org.example.Foo.desktop", "Foo", "", "foo --new-window %U", "", "foo-icon"},
        {"big.desktop", "Big Editor", "", "/opt/big/bin/big-editor", "", "big-icon"},
        {"noicon.desktop", "No Icon", "", "noicon", "", ""},
    };
    apps.icons["foo-icon"] = png_of_size(32, 32);
    apps.icons["big-icon"] = png_of_size(256, 256);
  }
  void TearDown() override {
    // With an error code remove_all reports failure without throwing, so cleaning up cannot fail a
    // test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::filesystem::path cache_file(std::string_view name) {
    // A blank name has no key to dereference, so call this only with names that have one.
    return folder / kAppIconFolder / (*app_icon_key(name) + ".png");
  }

  static std::vector<std::uint8_t> decoded_url(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    // Text that does not decode becomes an empty vector, which then fails the caller's comparison
    // or size check.
    return base64_decode(url.substr(prefix.size())).value_or(std::vector<std::uint8_t>{});
  }
};

TEST_F(AppIconTest, KeysAreTheTrimmedLowerCaseNamesDigest) {
  EXPECT_EQ(app_icon_key(" Foo "), app_icon_key("foo"));
  EXPECT_EQ(app_icon_key("FOO\t"), app_icon_key("foo"));
  EXPECT_NE(app_icon_key("foo"), app_icon_key("fooo"));
  ASSERT_TRUE(app_icon_key("foo"));
  // The key is also a file name, so it must be 32 lower-case hex digits whatever characters the
  // name holds.
  EXPECT_EQ(app_icon_key("foo")->size(), 32u);
  EXPECT_EQ(app_icon_key("foo")->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(app_icon_key("   "));
  EXPECT_FALSE(app_icon_key(""));
}

TEST_F(AppIconTest, EntriesMatchOnAnyOfTheirNamesIgnoringCase) {
  const std::vector<InstalledApp> listed = {
      {"org.gnome.TextEditor.desktop", "Text Editor", "", "gnome-text-editor %U", "", "a"},
      {"firefox-esr.desktop", "Firefox ESR", "/usr/lib/firefox-esr/firefox-esr",
       "/usr/lib/firefox-esr/firefox-esr %u", "Firefox-esr", "b"},
      {"code.desktop", "Visual Code", "", "\"/opt/my apps/code\" --unity-launch %F", "Code", "c"},
      {"term.desktop", "Terminal", "", "env LANG=C xterm", "XTerm", "d"},
  };
  // A name must match as a whole: "firefox" does not find "firefox-esr", nor "editor" the "Text
  // Editor". Case, outer spaces and the ".desktop" ending make no difference. A null icon marks a
  // name that must find nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"text editor", "a"},
      {"org.gnome.texteditor", "a"},
      {"ORG.GNOME.TextEditor.desktop", "a"},
      {"gnome-text-editor", "a"},
      {"firefox-esr", "b"},
      {"  Firefox ESR ", "b"},
      {"code", "c"},
      {"xterm", "d"},
      {"env", "d"},
      {"firefox", nullptr},
      {"", nullptr},
      {"editor", nullptr},
  };
  for (const auto& [name, icon] : cases) {
    const InstalledApp* found = match_installed_app(listed, name);
    if (icon == nullptr) {
      EXPECT_EQ(found, nullptr) << name;
    } else {
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(found->icon, icon) << name;
    }
  }
}

TEST_F(AppIconTest, ABlankNameAnswersNullWithoutALookup) {
  EXPECT_EQ(app_icon(&apps, "   ", folder), std::nullopt);
  EXPECT_EQ(apps.lists, 0);
  // Even the cache folder is not created for a blank name.
  EXPECT_FALSE(std::filesystem::exists(folder / kAppIconFolder));
}

TEST_F(AppIconTest, NamesThatDifferOnlyInCaseAndSpacesShareOneCacheFile) {
  const auto first = app_icon(&apps, " Foo ", folder);
  ASSERT_TRUE(first);
  // A small PNG comes back byte for byte.
  EXPECT_EQ(decoded_url(*first), apps.icons["foo-icon"]);
  EXPECT_EQ(apps.lists, 1);
  EXPECT_EQ(app_icon(&apps, "foo", folder), first);
  // The count stays at 1, so the second answer came from the file written by the first call.
  EXPECT_EQ(apps.lists, 1);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder / kAppIconFolder)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(AppIconTest, AMissIsRememberedByAnEmptyFile) {
  // The first name matches no entry, the second matches one without an icon. Both must leave a
  // file of zero bytes, which stands for a known miss.
  for (const char* name : {"unknown app", "no icon"}) {
    EXPECT_EQ(app_icon(&apps, name, folder), std::nullopt) << name;
    ASSERT_TRUE(std::filesystem::exists(cache_file(name))) << name;
    EXPECT_EQ(std::filesystem::file_size(cache_file(name)), 0u) << name;
  }
  const int lists = apps.lists;
  // The other spelling leads to the same key, so it meets the remembered miss and the list is not
  // read again.
  EXPECT_EQ(app_icon(&apps, "Unknown App", folder), std::nullopt);
  EXPECT_EQ(apps.lists, lists);
  // Without the desktop's list nothing is looked up and no miss is remembered.
  EXPECT_EQ(app_icon(nullptr, "other", folder), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache_file("other")));
  // Without a folder every call looks again.
  EXPECT_TRUE(app_icon(&apps, "foo", std::nullopt));
  EXPECT_TRUE(app_icon(&apps, "foo", std::nullopt));
  // The two calls without a folder add one read each, and the call without a list adds none.
  EXPECT_EQ(apps.lists, lists + 2);
}

TEST_F(AppIconTest, LargeIconsAreShrunkToFitWithTheirProportions) {
  // The name matches the last part of the command's path, "/opt/big/bin/big-editor", whose icon is
  // 256 x 256.
  const auto url = app_icon(&apps, "big-editor", folder);
  ASSERT_TRUE(url);
  const auto size = read_image_size(decoded_url(*url));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 64u);
  EXPECT_EQ(size->height, 64u);
  const auto wide = fit_icon_png(png_of_size(300, 100), 64);
  ASSERT_TRUE(wide);
  const auto wide_size = read_image_size(*wide);
  EXPECT_EQ(wide_size->width, 64u);
  // The longer side becomes 64 and the other follows: 100 * 64 / 300 = 21.3, so 21.
  EXPECT_EQ(wide_size->height, 21u);
  const auto thin = fit_icon_png(png_of_size(1, 500), 64);
  ASSERT_TRUE(thin);
  // In proportion the width would be 1 * 64 / 500, less than one pixel. It is held at 1, as a
  // picture cannot have a side of 0.
  EXPECT_EQ(read_image_size(*thin)->width, 1u);
  // A smooth gradient stays smooth: the filter neither darkens nor rings at this scale.
  const auto image = decode_image(*fit_icon_png(png_of_size(256, 256), 64));
  ASSERT_TRUE(image);
  // Column 32 of row 32, four bytes a pixel: (32 * 64 + 32) * 4 = 8320.
  const std::uint8_t* middle = &image->rgba[(32 * 64 + 32) * 4];
  // Target column 32 covers source columns 128 to 131, whose red runs from 127 to 130, so the
  // tolerance of 6 leaves room for the filter's rounding.
  EXPECT_NEAR(middle[0], 130, 6);
  EXPECT_NEAR(middle[1], 130, 6);
  EXPECT_EQ(middle[3], 255);
  // Bytes that are no picture give no value.
  EXPECT_FALSE(fit_icon_png({1, 2, 3}, 64));
}

}  // namespace
}  // namespace tarno
