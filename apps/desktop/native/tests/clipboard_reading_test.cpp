// Which clipboard offer wins, the single picture file rule, privacy markers, and the payload's
// tickets and owner buffer.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/encode.h"
#include "clipboard/fingerprint.h"
#include "clipboard/payload.h"
#include "clipboard/reading.h"
#include "clipboard_test_support.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_platform.h"

namespace tarno {
namespace {

using namespace testing_support;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The factors keep both channels within a byte, 29 * 8 = 232 and 19 * 12 = 228, so no two pixels
// are alike. Width and height differ, so a swapped size would show in "30x20".
const Image kPicture = make_image(30, 20, [](std::uint32_t x, std::uint32_t y) {
  return std::array<std::uint8_t, 4>{std::uint8_t(x * 8), std::uint8_t(y * 12), 99, 255};
});

// The path goes in unescaped, so this suits absolute paths without spaces or percent signs. An
// absolute path brings the third slash itself.
std::string file_uri(const std::filesystem::path& path) {
  return "file://" + path.string();
}

class Reading : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarno-reading-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and dir can
    // be set only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Captures with no earlier pixel hash to compare against. Another outcome is recorded as a
  // failure, and the test goes on with an empty Captured instead of throwing on the wrong
  // alternative. Tests that expect another outcome therefore call capture_clipboard directly.
  Captured capture() {
    auto result = capture_clipboard(clipboard, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<Captured>(result));
    return std::holds_alternative<Captured>(result) ? std::get<Captured>(result) : Captured{};
  }

  fake::FakeClipboard clipboard;
  std::filesystem::path dir;
};

// HTML with visible text beats a picture. HTML that shows nothing loses to the picture when the
// accompanying text is missing, blank or a web address, but still wins beside an ordinary word.
// The JPEG in the last offer is reported as image/png.
TEST_F(Reading, TheOfferThatWinsAndItsMime) {
  struct Case {
    const char* name;
    std::vector<ClipboardFormat> offer;
    const char* mime;
    bool picture;
  };
  const Bytes png = png_of(kPicture);
  const Case cases[] = {
      {"text only", {{"UTF8_STRING", bytes_of("plain")}}, "text/plain", false},
      {"html only", {{"text/html", bytes_of("<b>bold</b>")}}, "text/html", false},
      {"html of one nbsp, blank text and a picture",
       {{"text/html", bytes_of("<p>&nbsp;</p>")},
        {"UTF8_STRING", bytes_of(" ")},
        {"image/png", png}},
       "image/png",
       true},
      {"html with only style text, a picture",
       {{"text/html", bytes_of("<style>p{}</style><script>x()</script>")}, {"image/png", png}},
       "image/png",
       true},
      {"invisible html without an image tag, one word and a picture",
       {{"text/html", bytes_of("<br>")}, {"UTF8_STRING", bytes_of("word")}, {"image/png", png}},
       "text/html",
       false},
      {"invisible html, a web address and a picture",
       {{"text/html", bytes_of("<br>")},
        {"UTF8_STRING", bytes_of("https://example.com/a.png")},
        {"image/png", png}},
       "image/png",
       true},
      {"visible html and a picture",
       {{"text/html", bytes_of("<p>caption</p><img src=x>")}, {"image/png", png}},
       "text/html",
       false},
      {"a picture as BMP only",
       {{"image/bmp", Bytes{}}, {"image/jpeg", jpeg_of(kPicture)}},
       "image/png",
       true},
  };
  for (const Case& c : cases) {
    clipboard.offer(c.offer);
    const Captured captured = capture();
    EXPECT_EQ(captured.payload.mime, c.mime) << c.name;
    // A pixel hash is present exactly when a picture won, so it doubles as the check of which kind
    // of payload came out.
    EXPECT_EQ(captured.payload.pixel_hash.has_value(), c.picture) << c.name;
    if (c.picture) {
      EXPECT_EQ(captured.payload.image_dimensions, "30x20") << c.name;
      // The text is dropped even where the offer held some, such as the web address of the
      // picture.
      EXPECT_FALSE(captured.payload.text) << c.name;
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(captured.fingerprint.rfind("image:", 0), 0u) << c.name;
      EXPECT_TRUE(captured.payload.list_thumbnail && captured.payload.card_thumbnail) << c.name;
    }
  }
}

TEST_F(Reading, HtmlOnlyKeepsTextNullAndPlainTextKeepsHtmlNull) {
  clipboard.offer({{"text/html", bytes_of("<i>x</i>")}});
  Captured html = capture();
  // HTML offered alone is not turned into text; the field stays null so that the two formats can
  // be told apart.
  EXPECT_EQ(html.payload.text, std::nullopt);
  EXPECT_EQ(html.payload.html, "<i>x</i>");
  clipboard.offer({{"UTF8_STRING", bytes_of("x")}});
  Captured text = capture();
  EXPECT_EQ(text.payload.html, std::nullopt);
  // The right side borrows its tail from the fingerprint itself, so the comparison checks just the
  // first five characters and leaves the rest open.
  EXPECT_EQ(text.fingerprint, "text:" + text.fingerprint.substr(5));
}

// An unknown format and an empty clipboard end in the same alternative, NothingToCapture.
TEST_F(Reading, NothingCapturableIsNothing) {
  clipboard.offer({{"application/x-unknown", bytes_of("?")}});
  EXPECT_TRUE(std::holds_alternative<NothingToCapture>(capture_clipboard(clipboard, std::nullopt)));
  clipboard.clear();
  EXPECT_TRUE(std::holds_alternative<NothingToCapture>(capture_clipboard(clipboard, std::nullopt)));
}

TEST_F(Reading, TheSamePictureAgainIsSameImage) {
  clipboard.offer({{"image/png", png_of(kPicture)}});
  const Captured first = capture();
  clipboard.offer({{"image/png", png_of(kPicture)}});
  // The hash of the first capture goes in as the previous one. The picture was encoded and offered
  // afresh, so the match rests on its pixels and not on the offer being untouched.
  EXPECT_TRUE(
      std::holds_alternative<SameImage>(capture_clipboard(clipboard, first.payload.pixel_hash)));
}

TEST_F(Reading, OneImageFileIsAPictureOfItsOwnBytes) {
  // The 6 is the recorded EXIF orientation, a quarter turn. The pixels themselves are stored 300
  // wide and 100 high.
  const Bytes photo =
      jpeg_of(make_image(300, 100,
                         [](std::uint32_t x, std::uint32_t) {
                           return std::array<std::uint8_t, 4>{std::uint8_t(x), 0, 0, 255};
                         }),
              6);
  write_file((dir / "photo.JPG").string(), photo);
  // The first line of this format names the operation, and the file addresses follow it.
  clipboard.offer(
      {{"x-special/gnome-copied-files", bytes_of("copy\n" + file_uri(dir / "photo.JPG"))}});
  Captured captured = capture();
  EXPECT_EQ(captured.payload.mime, "image/jpeg");
  EXPECT_EQ(captured.payload.files, std::nullopt);
  EXPECT_EQ(captured.payload.text, std::nullopt);
  // JPEG is lossy, so equal bytes show that the file was taken as it is and not encoded again.
  EXPECT_EQ(captured.payload.blob, photo);
  // Turned a quarter: the shown size swaps, the pixel hash keeps the stored size.
  EXPECT_EQ(captured.payload.image_dimensions, "100x300");
  EXPECT_EQ(captured.payload.pixel_hash->rfind("300x100:", 0), 0u);
  // The fingerprint is built from the path under the kind "files", unlike a picture offered as
  // image bytes, whose fingerprint starts with "image:".
  EXPECT_EQ(captured.fingerprint, clip_fingerprint("files", (dir / "photo.JPG").string()));
}

// Each list breaks the single picture rule in its own way: two files, a file over the size limit,
// an empty file, a directory with a picture's name, and a symbolic link.
TEST_F(Reading, FilesThatAreNotOneReadablePictureGiveAFileList) {
  write_file((dir / "a.png").string(), png_of(kPicture));
  write_file((dir / "b.png").string(), png_of(kPicture));
  // One byte more than kMaxImageFileBytes is the smallest size above the limit.
  write_file((dir / "big.png").string(), Bytes(kMaxImageFileBytes + 1, 0x89));
  write_file((dir / "empty.png").string(), {});
  std::filesystem::create_directory(dir / "folder.png");
  // The link's target is a whole PNG, so it is the link itself that keeps this from becoming a
  // picture.
  std::filesystem::create_symlink(dir / "a.png", dir / "link.png");
  const std::vector<std::vector<std::string>> lists = {
      {"a.png", "b.png"}, {"big.png"}, {"empty.png"}, {"folder.png"}, {"link.png"}};
  for (const auto& names : lists) {
    std::string offer;
    std::vector<std::string> paths;
    for (const auto& name : names) {
      offer += file_uri(dir / name) + "\r\n";
      paths.push_back((dir / name).string());
    }
    clipboard.offer({{"text/uri-list", bytes_of(offer)}});
    Captured captured = capture();
    EXPECT_EQ(captured.payload.mime, "application/x-tarno-file-list") << names.front();
    // The paths come back decoded and in the order offered.
    EXPECT_EQ(captured.payload.files, paths);
    EXPECT_FALSE(captured.payload.blob);
  }
}

TEST_F(Reading, LinksThatAreNotFilesAreNoFileList) {
  clipboard.offer({{"text/uri-list", bytes_of("https://example.com/\r\n")},
                   {"UTF8_STRING", bytes_of("https://example.com/")}});
  EXPECT_EQ(capture().payload.mime, "text/plain");
  // Percent escapes are decoded, lines starting with # are skipped, and the host localhost counts
  // as this machine, leaving "/x".
  EXPECT_EQ(file_paths_of("file:///tmp/a%20b.txt\n# comment\nfile://localhost/x", false),
            (std::vector<std::string>{"/tmp/a b.txt", "/x"}));
  // A file on another host has no local path, and the answer is nullopt instead of an empty list.
  EXPECT_EQ(file_paths_of("file://otherhost/x", false), std::nullopt);
}

// Markers set flags on the payload but do not stop the capture, since capture() still expects a
// Captured for every case. The history flag is read from four bytes: 0, 0, 0, 0 forbids and 1, 0,
// 0, 0 allows. A flag of one byte cannot be read and counts as forbidding.
TEST_F(Reading, PrivacyMarkers) {
  struct Case {
    const char* name;
    std::vector<ClipboardFormat> markers;
    bool concealed;
    bool transient;
  };
  const Case cases[] = {
      {"none", {}, false, false},
      {"password manager secret", {{"x-kde-passwordManagerHint", bytes_of("secret")}}, true, false},
      {"password manager other", {{"x-kde-passwordManagerHint", bytes_of("public")}}, false, false},
      {"monitor exclusion", {{"ExcludeClipboardContentFromMonitorProcessing", {}}}, true, false},
      {"no history", {{"CanIncludeInClipboardHistory", Bytes{0, 0, 0, 0}}}, false, true},
      {"history allowed", {{"CanIncludeInClipboardHistory", Bytes{1, 0, 0, 0}}}, false, false},
      {"unreadable flag", {{"CanUploadToCloudClipboard", Bytes{1}}}, false, true},
  };
  for (const Case& c : cases) {
    auto offer = c.markers;
    offer.push_back({"UTF8_STRING", bytes_of("pw")});
    clipboard.offer(offer, "keepassxc");
    Captured captured = capture();
    EXPECT_EQ(captured.payload.concealed, c.concealed) << c.name;
    EXPECT_EQ(captured.payload.transient, c.transient) << c.name;
    EXPECT_EQ(captured.payload.source_app, "keepassxc") << c.name;
  }
}

// Non-breaking spaces count as blank in all three spellings, and an unterminated comment hides the
// rest. A self-closed script hides nothing, so "after" is visible. For the plain text, missing or
// blank text and a lone web or data:image address leave the way open for the picture; a space
// inside the address, even a non-breaking one, closes it.
TEST(VisibleText, Cases) {
  EXPECT_FALSE(html_has_visible_text("<p>&nbsp;</p>"));
  EXPECT_FALSE(html_has_visible_text("<!-- note --><style>b{}</style><script src=x/>"));
  EXPECT_FALSE(html_has_visible_text("<title>t</title><p>&#160; &#xa0;</p>"));
  EXPECT_FALSE(html_has_visible_text("<!-- unterminated"));
  EXPECT_TRUE(html_has_visible_text("<p>hi</p>"));
  EXPECT_TRUE(html_has_visible_text("<script/>after"));
  EXPECT_FALSE(text_points_to_image("one word"));
  EXPECT_FALSE(text_points_to_image("word"));
  EXPECT_TRUE(text_points_to_image(std::nullopt));
  EXPECT_TRUE(text_points_to_image(" \u3000 "));
  EXPECT_TRUE(text_points_to_image(" HTTPS://x/y.png\n"));
  EXPECT_TRUE(text_points_to_image("data:image/png;base64,AAAA"));
  EXPECT_FALSE(text_points_to_image("https://x/a\u00a0b"));
}

class Delivery : public ::testing::Test {
 protected:
  // The blob is n ones and the list thumbnail a single 2, so the sections can be told apart in a
  // ticket's body. The card thumbnail stays unset to give an empty section.
  ClipPayload with_bytes(std::size_t n) {
    ClipPayload p;
    p.mime = "image/png";
    p.blob = Bytes(n, 1);
    p.list_thumbnail = Bytes{2};
    return p;
  }
  AppState state{nullptr};
  fake::FakeEvents events;
};

TEST_F(Delivery, TicketBodiesAreThreeLengthPrefixedSectionsTakenOnce) {
  ClipPayload payload = with_bytes(3);
  // Stashing moves the bytes into the state and leaves only the ticket number in the payload.
  stash_capture_bytes(state, payload);
  EXPECT_EQ(payload.bytes_ticket, 1u);
  EXPECT_FALSE(payload.blob || payload.list_thumbnail || payload.card_thumbnail);
  // Each length is four bytes, highest first: 3 and the blob 1, 1, 1, then 1 and the thumbnail 2,
  // then 0 for the missing card thumbnail, 16 bytes in all.
  EXPECT_EQ(take_capture_bytes(state, 1), (Bytes{0, 0, 0, 3, 1, 1, 1, 0, 0, 0, 1, 2, 0, 0, 0, 0}));
  EXPECT_TRUE(take_capture_bytes(state, 1).empty());
  ClipPayload none;
  stash_capture_bytes(state, none);
  EXPECT_EQ(none.bytes_ticket, std::nullopt);
  // With numbers running on from 1, these are tickets 2 to 26. Ticket 2 is pushed out and ticket 3
  // remains, so 24 are kept.
  for (int i = 0; i < 25; ++i) {
    ClipPayload p = with_bytes(1);
    stash_capture_bytes(state, p);
  }
  EXPECT_TRUE(take_capture_bytes(state, 2).empty());
  EXPECT_FALSE(take_capture_bytes(state, 3).empty());
}

TEST_F(Delivery, PayloadsWaitForAnOwnerSixteenAtMost) {
  for (int i = 0; i < 17; ++i) {
    ClipPayload p;
    p.text = std::to_string(i);
    p.mime = "text/plain";
    deliver_clip_payload(state, events, p, std::nullopt);
  }
  EXPECT_TRUE(events.take().empty());
  const auto buffered = state.pending_payloads.get();
  ASSERT_EQ(buffered.size(), 16u);
  // Seventeen payloads went in, numbered 0 to 16, so the oldest was dropped to make room.
  EXPECT_EQ(buffered.front().text, "1");
  state.capture_owner.set(std::string("main"));
  ClipPayload p;
  p.mime = "text/plain";
  deliver_clip_payload(state, events, p, std::nullopt);
  const auto sent = events.take();
  // One event for one delivery: the sixteen waiting payloads are not sent along with it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "main");
  EXPECT_EQ(sent[0].event, "clipboard://changed");
  // The whole text is compared, which fixes the names and order of the keys. Absent values are
  // written as null, not left out.
  EXPECT_EQ(sent[0].payload,
            "{\"text\":null,\"html\":null,\"imageDimensions\":null,\"pixelHash\":null,"
            "\"perceptualHash\":null,\"bytesTicket\":null,\"files\":null,\"mime\":\"text/plain\","
            "\"sourceApp\":null,\"sourceAppName\":null,\"concealed\":false,\"transient\":false}");
}

}  // namespace
}  // namespace tarno
