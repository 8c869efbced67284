// Source-application icons through the desktop's own readers: desktop entries of fixture XDG data
// folders (GIO) and a hicolor theme of our own (GTK), with a PNG, an SVG and an absolute path.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "capabilities/installed_app_list.h"
#include "clipboard/image.h"
#include "core/base64.h"
#include "platform/linux/installed_apps_gio.h"
#include "tray/app_icons.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> square_png(std::uint32_t side) {
  Image image{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 200)};
  return encode_png(image).value();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> png_of_url(const std::optional<std::string>& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url || !url->starts_with(prefix)) return {};
  return base64_decode(url->substr(prefix.size())).value_or(std::vector<std::uint8_t>{});
}

class InstalledAppsGioTest : public ::testing::Test {
 protected:
  fs::path root;
  std::vector<std::uint8_t> small = square_png(32);

  void SetUp() override {
    char name[] = "/tmp/tarno-apps-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    const fs::path share = root / "share";
    // GIO lists only entries whose program is there.
    for (const char* program : {"foo-bin", "big-app", "vec", "hidden", "helper"}) {
      write(root / "bin" / program, std::string("#!/bin/sh\n"));
      fs::permissions(root / "bin" / program, fs::perms::owner_all);
    }
    write(share / "applications/org.example.Foo.desktop",
          "[Desktop Entry]\nType=Application\nName=Foo Writer\nExec=foo-bin --new %U\n"
          "Icon=foo-icon\nStartupWMClass=FooWin\n");
    write(share / "applications/big.desktop",
          "[Desktop Entry]\nType=Application\nName=Big\nExec=" + (root / "bin/big-app").string() +
              "\nIcon=" + (root / "big.png").string() + "\n");
    write(share / "applications/vec.desktop",
          "[Desktop Entry]\nType=Application\nName=Vector\nExec=vec\nIcon=vec-icon\n");
    write(share / "applications/hidden.desktop",
          "[Desktop "
          "Entry]\nType=Application\nName=Hidden\nExec=hidden\nIcon=foo-icon\nHidden=true\n");
    write(share / "applications/helper.desktop",
          "[Desktop Entry]\nType=Application\nName=Helper\nExec=helper %u\nNoDisplay=true\n");
    write(share / "icons/hicolor/index.theme",
          "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps,scalable/apps\n\n"
          "[32x32/apps]\nSize=32\nType=Fixed\n\n"
          "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    write(share / "icons/hicolor/32x32/apps/foo-icon.png", small);
    write(share / "icons/hicolor/scalable/apps/vec-icon.svg",
          "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
          "<circle cx='8' cy='8' r='7' fill='#c33'/></svg>");
    write(root / "big.png", square_png(256));
    // Before GLib first reads the folders: each test runs in a process of its own.
    // The system folder stays behind ours: the picture loaders tell SVG by its MIME data there.
    ::setenv("XDG_DATA_DIRS", (share.string() + ":/usr/share").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home-share").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("PATH", ((root / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TEST_F(InstalledAppsGioTest, EntriesAreFoundByTheirNamesAndTheirIconsResolvedThroughTheTheme) {
  const auto apps = linux_platform::make_gio_installed_apps("");
  const auto listed = apps->list();
  bool hidden = false;
  for (const auto& app : listed) hidden = hidden || app.name == "Hidden";
  EXPECT_FALSE(hidden);
  const fs::path cache = root / "data";
  // A 32 x 32 PNG of the theme comes back byte for byte, by any of the entry's names.
  for (const char* name : {"Foo Writer", "foo-bin", "org.example.foo", "foowin", " FOO-BIN "}) {
    EXPECT_EQ(png_of_url(app_icon(apps.get(), name, cache)), small) << name;
  }
  // An absolute 256 x 256 picture is shrunk to 64 x 64.
  const auto big = png_of_url(app_icon(apps.get(), "big-app", cache));
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(read_image_size(big)->width, 64u);
  EXPECT_EQ(read_image_size(big)->height, 64u);
  // An SVG is drawn at 64 pixels.
  const auto vector = png_of_url(app_icon(apps.get(), "vector", cache));
  ASSERT_FALSE(vector.empty());
  EXPECT_EQ(read_image_size(vector)->width, 64u);
  // Nothing installed by that name: null, remembered by an empty file.
  EXPECT_EQ(app_icon(apps.get(), "nothing here", cache), std::nullopt);
  EXPECT_EQ(fs::file_size(cache / kAppIconFolder / (*app_icon_key("nothing here") + ".png")), 0u);
  EXPECT_EQ(apps->icon_png("no-such-icon", 64), std::nullopt);
  EXPECT_EQ(apps->icon_png("/no/such/file.png", 64), std::nullopt);
}

TEST_F(InstalledAppsGioTest, TheApplicationListHasWhatTheMenusShowByItsPrograms) {
  const auto listed = linux_platform::make_gio_installed_apps("")->list();
  const auto shown = [&listed](const std::string& name) -> std::optional<bool> {
    for (const auto& app : listed) {
      if (app.name == name) return app.shown;
    }
    return std::nullopt;
  };
  EXPECT_EQ(shown("Helper"), false);
  EXPECT_EQ(shown("Foo Writer"), true);

  const auto entries = installed_app_list(listed, (root / "bin").string());
  const auto has = [&entries](const std::string& name, const std::string& identifier) {
    return std::find(entries.begin(), entries.end(), InstalledAppEntry{name, identifier}) !=
           entries.end();
  };
  EXPECT_TRUE(has("Foo Writer", "foo-bin"));
  EXPECT_TRUE(has("Big", "big-app"));
  EXPECT_TRUE(has("Vector", "vec"));
  EXPECT_FALSE(has("Helper", "helper"));
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
}

}  // namespace
}  // namespace tarno
