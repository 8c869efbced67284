// Drag-out: the prepared files and icon in the drag cache, the export names, the clean-up a minute
// after the drag (on a clock the test moves) and the start-up sweep.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/setup.h"
#include "clipboard_test_support.h"
#include "core/base64.h"
#include "os_integration/drag_out.h"
#include "platform/fake/fake_clock.h"
#include "support/scoped_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ScopedEnv;

// Prepares images and files for dragging in a cache folder private to each test, then checks what
// lies on disk. Images arrive as data URLs and are exported into folders of their own, while files
// are dragged from where they are with a shared icon. Names are cleaned and shortened on the way.
// The clean-up is timed by a fake clock but deletes on another thread, so those tests move the
// clock first and then wait in real time.
Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Only the nine permission bits. The struct starts zeroed, so a path that cannot be read gives 0
// and fails the comparison.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

std::string data_url(const char* mime, const Bytes& bytes) {
  return std::string("data:") + mime + ";base64," + base64_encode(bytes);
}

Bytes small_png() {
  return testing_support::png_of(
      testing_support::make_image(4, 3, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 60), std::uint8_t(y * 80), 9, 255};
      }));
}

// Waits for what the clean-up thread does, on whatever the machine's load.
bool gone_eventually(const fs::path& path) {
  // Real time, because moving the fake clock only starts the deletion; the thread doing it still
  // needs a moment. The minute is a limit for a failing run, and a good run ends at the first look
  // that finds the path gone.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::exists(path)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Points XDG_CACHE_HOME into a new temporary folder, so the tests never meet the user's own cache
// or each other's exports.
class DragOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarno-drag-XXXXXX").string();
    // mkdtemp puts the final name into the string's own buffer, so the pattern is the real path
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    cache_env_ = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (root_ / "cache").string());
  }
  void TearDown() override {
    // The variable is restored before the folder it names is deleted.
    cache_env_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path exports() const { return root_ / "cache" / "com.tarno.desktop" / "drag-exports"; }

  fs::path root_;
  std::unique_ptr<ScopedEnv> cache_env_;
};

// The cases follow the checks in turn: a data URL at all, then an image in base64, then contents
// that decode. The last two fail differently under one message: the first lacks its padding, the
// second is well-formed base64 but no picture. Only the start of the message is compared, since a
// reason follows it.
TEST_F(DragOutTest, AnImageThatCannotBeDraggedSaysWhy) {
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"iVBORw0KGgo=", "Expected a data URL image"},
      {"data:image/png,iVBORw0KGgo=", "Only base64 image data can be dragged as an image"},
      {"data:text/plain;base64,aGk=", "Only base64 image data can be dragged as an image"},
      {"data:image/png;base64,aGk", "Unable to decode drag image: "},
      {"data:image/png;base64,aGk=", "Unable to decode drag image: "},
  };
  for (const auto& c : cases) {
    auto item = prepare_drag_image(c.url, "x.png");
    ASSERT_FALSE(item) << c.url;
    EXPECT_TRUE(item.error().starts_with(c.error)) << c.url << ": " << item.error();
  }
  // Nothing was exported for any of them.
  EXPECT_FALSE(fs::exists(exports()) && !fs::is_empty(exports()));
}

TEST_F(DragOutTest, AJpegIsWrittenByteForByteIntoAPrivateFolderOfItsOwn) {
  const Bytes jpeg = testing_support::jpeg_of(
      testing_support::make_image(8, 8, [](std::uint32_t x, std::uint32_t) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 30), 20, 200, 255};
      }));
  auto first = prepare_drag_image(data_url("image/jpeg", jpeg), "Holiday.jpg");
  auto second = prepare_drag_image(data_url("image/jpeg", jpeg), "Holiday.jpg");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const fs::path file = first->path;
  // An exported image serves as its own drag icon.
  EXPECT_EQ(first->icon, first->path);
  EXPECT_EQ(file.filename(), "Holiday.jpg");
  // Two levels up, because each export lies in a folder of its own below the exports folder.
  EXPECT_EQ(file.parent_path().parent_path(), exports());
  EXPECT_EQ(read_bytes(file), jpeg);
  // Exports of one name at once do not meet.
  EXPECT_NE(fs::path(second->path).parent_path(), file.parent_path());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(exports()), 0700u);
}

TEST_F(DragOutTest, AnExportWhosePathWouldPassPathMaxIsNamedShort) {
  // A cache folder nested so deep that the export's folder leaves less room than the name needs.
  fs::path deep = root_;
  // 3,990 bytes: a 96-byte name passes 4,096 in its export folder (51 bytes more), "Tarno.png"
  // does not.
  while (deep.native().size() + 201 < 3990) deep /= std::string(200, 'd');
  // Fills the path to exactly 3,990 bytes, counting the separator. With a 22-byte root, nineteen
  // steps of 201 bytes give 3,841, and one separator plus 148 letters make up the rest. No single
  // component passes the usual 255-byte limit.
  deep /= std::string(3990 - deep.native().size() - 1, 'e');
  ASSERT_TRUE(fs::create_directories(deep));
  // Covers the fixture's value for this test and is undone first, when the test body ends.
  ScopedEnv cache("XDG_CACHE_HOME", deep.string());
  auto item =
      prepare_drag_image(data_url("image/png", small_png()), std::string(200, 'n') + ".png");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(fs::path(item->path).filename(), "Tarno.png");
  // Compares with a second encoding of the same pixels, so it relies on the encoder giving equal
  // bytes each time.
  EXPECT_EQ(read_bytes(item->path), small_png());
}

TEST_F(DragOutTest, TooMuchBase64IsRefusedWithoutAllocatingForIt) {
  std::string url = "data:image/png;base64,";
  url.append(kDragImageBase64Limit + 1, 'A');
  // The peak only ever rises, so an earlier test's peak would hide any growth. It is reset after
  // the URL is built, which keeps the text's own memory out of the difference.
  if (!testing_support::reset_peak_rss()) GTEST_SKIP() << "the peak resident size cannot be reset";
  const long before = testing_support::peak_rss_kib();
  auto item = prepare_drag_image(url, "big.png");
  const long grown = testing_support::peak_rss_kib() - before;
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "Image is too large to prepare for dragging");
  // Decoding would have needed about 100 MiB.
  EXPECT_LT(grown, 8 * 1024);
}

// Reserved device names, in either case and with or without an extension, and names with nothing
// left after trimming become the default name; COM12 is not reserved and stays. Letters beyond 96
// UTF-16 units are cut in front of a short extension: 92 letters and ".abc" make 96. A nine-letter
// ending is not kept as an extension, so the cut takes it away.
TEST(DragFileName, IsSafeShortAndKeepsItsExtension) {
  const std::string letters120(120, 'a');
  // Here the byte limit decides: 85 characters take 255 bytes, and one more would take 258.
  std::string cjk96;
  for (int i = 0; i < 96; ++i) cjk96 += "\xE6\xBC\xA2";  // U+6F22, 3 bytes
  // Here the unit limit decides: 48 characters are 96 units but only 192 bytes.
  std::string emoji50;
  for (int i = 0; i < 50; ++i) emoji50 += "\xF0\x9F\x98\x80";  // U+1F600, 2 UTF-16 units
  const struct {
    std::string name;
    std::string safe;
  } cases[] = {
      {"con.txt", "Tarno image.png"},
      {"Con .png", "Tarno image.png"},
      {"LPT1", "Tarno image.png"},
      {"...", "Tarno image.png"},
      {"  ", "Tarno image.png"},
      {"COM12.txt", "COM12.txt"},
      {"report/2024: \"final\"?.png", "report-2024- -final--.png"},
      {"tab\there\x7f.png", "tab-here-.png"},
      {" .hidden.png. ", "hidden.png"},
      {letters120 + ".abc", std::string(92, 'a') + ".abc"},
      {letters120 + ".abcdefghi", std::string(96, 'a')},
      // 96 UTF-16 units, but 288 bytes: whole characters within 255 bytes.
      {cjk96, cjk96.substr(0, 85 * 3)},
      {emoji50, emoji50.substr(0, 48 * 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_drag_file_name(c.name), c.safe) << c.name;
  // The letter takes one unit and the emoji two, so a limit of 2 would split the pair and stops
  // before it, while 3 takes both. The literal is in two pieces because the b would otherwise be
  // read as part of the hex escape.
  EXPECT_EQ(truncate_utf16_len("a\xF0\x9F\x98\x80"
                               "b",
                               2),
            "a");
  EXPECT_EQ(truncate_utf16_len("a\xF0\x9F\x98\x80"
                               "b",
                               3),
            "a\xF0\x9F\x98\x80");
}

TEST_F(DragOutTest, AFileIsDraggedFromWhereItLiesWithTheCompiledIcon) {
  fs::create_directories(root_ / "docs");
  std::ofstream(root_ / "docs" / "My File #1.pdf") << "pdf";
  // Dragged through a link, to show that the path handed out is that of the real file.
  fs::create_symlink(root_ / "docs" / "My File #1.pdf", root_ / "link.pdf");
  auto item = prepare_drag_file((root_ / "link.pdf").string());
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(fs::path(item->path), fs::canonical(root_ / "docs" / "My File #1.pdf"));
  EXPECT_EQ(fs::path(item->icon), exports() / "tarno-drag.png");
  const auto icon = drag_icon_png();
  EXPECT_EQ(read_bytes(item->icon), Bytes(icon.begin(), icon.end()));
  auto picture = decode_image(read_bytes(item->icon));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 128u);
  EXPECT_EQ(picture->height, 128u);
  // An icon already there is used as it is.
  std::ofstream(item->icon, std::ios::trunc) << "kept";
  ASSERT_TRUE(prepare_drag_file((root_ / "link.pdf").string()));
  EXPECT_EQ(read_bytes(item->icon), Bytes({'k', 'e', 'p', 't'}));

  auto folder = prepare_drag_file((root_ / "docs").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "The drag source is not a file");
  auto missing = prepare_drag_file((root_ / "nowhere.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The source file is unavailable: No such file or directory");
}

TEST_F(DragOutTest, TheCleanUpTouchesOnlyExportsAndRunsAMinuteLater) {
  fake::FakeClock clock;
  std::ofstream(root_ / "outside.png") << "x";
  auto icon_item = prepare_drag_file((root_ / "outside.png").string());
  ASSERT_TRUE(icon_item) << icon_item.error();
  // The icon lies in the exports folder itself and not in an export's own folder, so being under
  // the cache is not enough to be cleaned.
  for (const auto& refused : {fs::path(icon_item->icon), root_ / "outside.png"}) {
    auto answer = schedule_drag_export_cleanup(refused.string(), clock);
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error(), "Refusing to clean a file outside the drag cache");
    EXPECT_TRUE(fs::exists(refused));
  }
  // Has the shape of an export path but does not exist, so it fails at resolving and not at the
  // check on place.
  auto missing = schedule_drag_export_cleanup((exports() / "1" / "gone.png").string(), clock);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Unable to resolve drag export: ")) << missing.error();

  auto item = prepare_drag_image(data_url("image/png", small_png()), "shot");
  ASSERT_TRUE(item) << item.error();
  const fs::path file = item->path;
  ASSERT_TRUE(schedule_drag_export_cleanup(file.string(), clock));
  // One second short of the minute, the file must still be there; the next step reaches 60
  // exactly.
  clock.advance(std::chrono::seconds(59));
  EXPECT_TRUE(fs::exists(file));
  clock.advance(std::chrono::seconds(1));
  // Waits for the export's folder, not only the file in it.
  EXPECT_TRUE(gone_eventually(file.parent_path()));
  EXPECT_TRUE(fs::exists(icon_item->icon));
}

TEST_F(DragOutTest, ARestartSweepsTheExportsAndKeepsTheIcon) {
  std::ofstream(root_ / "a.txt") << "x";
  auto icon_item = prepare_drag_file((root_ / "a.txt").string());
  auto item = prepare_drag_image(data_url("image/png", small_png()), "shot.png");
  ASSERT_TRUE(icon_item && item);
  // A folder no export of this test made, with another inside: the sweep has to remove whole
  // trees, whoever left them.
  fs::create_directories(exports() / "17" / "nested");
  sweep_drag_exports_in(drag_export_dir().value());
  EXPECT_FALSE(fs::exists(fs::path(item->path).parent_path()));
  EXPECT_FALSE(fs::exists(exports() / "17"));
  EXPECT_TRUE(fs::exists(icon_item->icon));
}

}  // namespace
}  // namespace tarno
