// Picture decoding limits, orientation, resampling and the three image hashes, and picture writes
// from data URLs.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include "clipboard/clipboard_commands.h"
#include "clipboard/clipboard_state.h"
#include "clipboard/own_writes.h"
#include "clipboard/reading.h"
#include "clipboard/writes.h"
#include "clipboard_test_support.h"
#include "core/base64.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_clock.h"

namespace tarno {
namespace {

using namespace testing_support;

// Two opaque pixels, red then blue. Swapped channels or a mirrored row would change the bytes and
// so the hash.
const Image kRedBlue = make_image(2, 1, [](std::uint32_t x, std::uint32_t) {
  return x == 0 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                : std::array<std::uint8_t, 4>{0, 0, 255, 255};
});

TEST(ImageHashes, PixelHashIsSizeAndSha256OfTheRgbaBytes) {
  // The hash covers the decoded pixels and not the PNG file, so the encoder's compression settings
  // do not affect the expected value.
  EXPECT_EQ(image_pixel_hash_of(png_of(kRedBlue)),
            "2x1:e0b8f3a91e53b2aee7be9493043f0d54efa0b1d7bfa018ea8f192295a7229836");
  const std::string text = "just words";
  // Bytes that are no picture, and no bytes at all, give no hash instead of a hash of nothing.
  EXPECT_EQ(image_pixel_hash_of(Bytes(text.begin(), text.end())), std::nullopt);
  EXPECT_EQ(image_pixel_hash_of({}), std::nullopt);
}

TEST(ImageHashes, PerceptualHashFollowsBrightnessFromLeftToRight) {
  const auto brightening = make_image(64, 32, [](std::uint32_t x, std::uint32_t) {
    // At a width of 64 the largest value is 63 x 4 = 252, so the ramp fits a byte and does not
    // wrap. The darkening one runs from 255 down to 3.
    const auto v = std::uint8_t(x * 4);
    return std::array<std::uint8_t, 4>{v, v, v, 255};
  });
  const auto darkening = make_image(64, 32, [](std::uint32_t x, std::uint32_t) {
    const auto v = std::uint8_t(255 - x * 4);
    return std::array<std::uint8_t, 4>{v, v, v, 255};
  });
  // The 16 hex digits carry 64 bits: all clear when brightness rises to the right, all set when it
  // falls.
  EXPECT_EQ(image_perceptual_hash(brightening), "0000000000000000");
  EXPECT_EQ(image_perceptual_hash(darkening), "ffffffffffffffff");
}

TEST(ImageHashes, ComparisonFingerprintIs96By96PremultipliedColour) {
  const auto opaque =
      image_fingerprint_of(png_of(make_image(300, 200, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x), std::uint8_t(y), 7, 255};
      })));
  ASSERT_TRUE(opaque);
  // 96 x 96 pixels of three bytes are 27,648 bytes, and base64 turns each three bytes into four
  // characters: 36,864. The source's size and proportions do not matter.
  EXPECT_EQ(opaque->size(), 36'864u);
  const auto clear =
      image_fingerprint_of(png_of(make_image(10, 10, [](std::uint32_t, std::uint32_t) {
        // Coloured but fully transparent. Multiplying by an alpha of 0 leaves zeros, so hidden
        // colour cannot make two pictures differ.
        return std::array<std::uint8_t, 4>{200, 100, 50, 0};
      })));
  ASSERT_TRUE(clear);
  EXPECT_EQ(*clear, std::string(36'864, 'A'));  // base64 of zero bytes only
}

// Headers that declare more than 50,000,000 pixels are refused before any pixel buffer exists.
TEST(ImageLimits, OversizedHeadersAreRefusedWithoutAllocating) {
  // 40,000 x 40,000 is 1.6 billion pixels, or 6.4 GB at four bytes each, so a decoder that
  // allocated first would show up clearly in the peak memory.
  const std::pair<const char*, Bytes> cases[] = {
      {"png 40000x40000", png_header_only(40'000, 40'000)},
      {"gif 65535x65535", gif_header_only(65'535, 65'535)},
      {"bmp 40000x40000", bmp_header_only(40'000, 40'000)},
  };
  for (const auto& [name, bytes] : cases) {
    // The peak can be measured just where it could be reset; otherwise an earlier, higher peak
    // would hide the growth, and the memory check below is skipped.
    const bool reset = reset_peak_rss();
    const long before = peak_rss_kib();
    // All three entry points run between the two readings, so an allocation in one of them counts.
    const auto decoded = decode_image(bytes);
    const auto hash = image_pixel_hash_of(bytes);
    const auto fingerprint = image_fingerprint_of(bytes);
    const long grown = peak_rss_kib() - before;
    EXPECT_FALSE(decoded.ok()) << name;
    if (!decoded.ok()) {
      EXPECT_EQ(decoded.error(), "the image is larger than 50,000,000 pixels") << name;
    }
    EXPECT_EQ(hash, std::nullopt) << name;
    EXPECT_EQ(fingerprint, std::nullopt) << name;
    if (reset) {
      EXPECT_LT(grown, 16 * 1024) << name << ": peak grew by " << grown << " KiB";
    }
  }
  // Just under the limit still decodes (in width, so the buffer stays small).
  const auto wide = decode_image(png_of(make_image(5000, 2, [](std::uint32_t, std::uint32_t) {
    return std::array<std::uint8_t, 4>{1, 2, 3, 4};
  })));
  EXPECT_TRUE(wide.ok());
}

// Callers that hold larger pictures (text recognition) pass their own limit: every codec checks
// the header against the limit it is given, and the refusal names it.
TEST(ImageLimits, EveryCodecChecksTheHeaderAgainstTheLimitItIsGiven) {
  // 100 pixels, tried with limits of 99 and 100: the first refuses and the second accepts, so a
  // picture exactly at the limit is allowed.
  const auto image = make_image(10, 10, [](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t v = (x + y) % 2 ? 255 : 0;
    return std::array<std::uint8_t, 4>{v, v, v, 255};
  });
  std::uint8_t* webp = nullptr;
  // The stride is in bytes: 10 pixels of 4 bytes make 40. The encoder allocates the output, which
  // is copied into webp_bytes before WebPFree releases it.
  const std::size_t webp_size = WebPEncodeLosslessRGBA(image.rgba.data(), 10, 10, 40, &webp);
  ASSERT_GT(webp_size, 0u);
  const Bytes webp_bytes(webp, webp + webp_size);
  WebPFree(webp);
  const std::pair<const char*, Bytes> cases[] = {
      {"png", png_of(image)},           {"jpeg", jpeg_of(image)}, {"gif", gif_header_only(10, 10)},
      {"bmp", bmp_header_only(10, 10)}, {"webp", webp_bytes},
  };
  for (const auto& [name, bytes] : cases) {
    const auto refused = decode_image(bytes, 99);
    // The word "decoded" stands in for the error when the call succeeds, so an unexpected success
    // fails the comparison instead of reading an error that is not there.
    EXPECT_EQ(refused ? "decoded" : refused.error(), "the image is larger than 99 pixels") << name;
  }
  // PNG, JPEG and WebP. The GIF and BMP cases are headers without pixels, so they can show a
  // refusal but not a successful decode.
  for (const auto& [name, bytes] : {cases[0], cases[1], cases[4]}) {
    const auto decoded = decode_image(bytes, 100);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    EXPECT_EQ(decoded->rgba.size(), 400u) << name;
  }
  // A limit above the default is still enforced, since 1.6 billion pixels exceed it, and the
  // message groups its digits in threes.
  const auto big = decode_image(png_header_only(40'000, 40'000), 1'234'567'890);
  EXPECT_EQ(big ? "decoded" : big.error(), "the image is larger than 1,234,567,890 pixels");
}

TEST(ImageOrientation, AQuarterTurnSwapsTheSidesAndMovesThePixels) {
  // Left column white, the rest black; a quarter turn clockwise puts white on the top row.
  const auto image = make_image(4, 2, [](std::uint32_t x, std::uint32_t) {
    const std::uint8_t v = x == 0 ? 255 : 0;
    return std::array<std::uint8_t, 4>{v, v, v, 255};
  });
  // The 6 is the orientation stored in the file; without it the helper's JPEG reads as 1, upright.
  const Bytes jpeg = jpeg_of(image, 6, 100);
  EXPECT_EQ(read_orientation(jpeg), 6);
  EXPECT_EQ(read_orientation(jpeg_of(image)), 1);
  // Turns the original pixels and not the decoded JPEG, so lossy compression cannot disturb the
  // exact values below.
  const Image turned = apply_orientation(image, 6);
  EXPECT_EQ(turned.width, 2u);
  EXPECT_EQ(turned.height, 4u);
  // The turned picture is 2 pixels wide at 4 bytes each: offsets 0 and 4 are its top row, and 8
  // begins the second row.
  EXPECT_EQ(turned.rgba[0], 255);
  EXPECT_EQ(turned.rgba[4], 255);
  EXPECT_EQ(turned.rgba[8], 0);
}

// The triangle filter of exact resizing: weights that sum to one keep a flat colour flat in both
// directions; halving averages neighbours along rows and along columns alike.
TEST(ImageResize, TheTriangleFilterKeepsFlatColoursAndAveragesNeighbours) {
  const auto flat = make_image(7, 5, [](std::uint32_t, std::uint32_t) {
    return std::array<std::uint8_t, 4>{10, 20, 30, 40};
  });
  // The sizes shrink both sides, enlarge both sides, and change the width alone.
  for (const auto& [w, h] : {std::pair{3u, 2u}, std::pair{13u, 9u}, std::pair{1u, 5u}}) {
    const Image resized = resize_exact(flat, w, h);
    ASSERT_EQ(resized.rgba.size(), std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < resized.rgba.size(); i += 4) {
      EXPECT_EQ(Bytes(resized.rgba.begin() + long(i), resized.rgba.begin() + long(i) + 4),
                (Bytes{10, 20, 30, 40}))
          << w << "x" << h << " at " << i / 4;
    }
  }
  const Bytes pair{0, 0, 0, 255, /**/ 200, 100, 50, 255};
  // Both pixels weigh one half: 200, 100 and 50 against 0 give 100, 50 and 25. The same bytes
  // serve as a row and as a column, so the two directions must agree.
  EXPECT_EQ(resize_exact(Image{2, 1, pair}, 1, 1).rgba, (Bytes{100, 50, 25, 255}));
  EXPECT_EQ(resize_exact(Image{1, 2, pair}, 1, 1).rgba, (Bytes{100, 50, 25, 255}));
  // Four columns to two: each target weighs its two nearest columns 3/7 each and the next 1/7,
  // (0 x 3 + 40 x 3 + 80) / 7 and (40 + 80 x 3 + 120 x 3) / 7.
  const Bytes ramp{0, 0, 0, 0, /**/ 40, 0, 0, 0, /**/ 80, 0, 0, 0, /**/ 120, 0, 0, 0};
  // 200 / 7 is 28.57 and becomes 29, 640 / 7 is 91.43 and becomes 91, so results round to the
  // nearest value. The colour is averaged although alpha is 0, so resizing does not weight it by
  // alpha.
  EXPECT_EQ(resize_exact(Image{4, 1, ramp}, 2, 1).rgba, (Bytes{29, 0, 0, 0, 91, 0, 0, 0}));
  EXPECT_EQ(resize_exact(Image{1, 4, ramp}, 1, 2).rgba, (Bytes{29, 0, 0, 0, 91, 0, 0, 0}));
}

TEST(ImageThumbnails, FitTheBoundKeepingProportions) {
  const auto wide = make_image(1000, 500, [](std::uint32_t, std::uint32_t) {
    return std::array<std::uint8_t, 4>{9, 9, 9, 255};
  });
  // The longer side takes the bound and the other follows: 1000 x 500 becomes 128 x 64.
  const Image small = fit_within(wide, 128);
  EXPECT_EQ(small.width, 128u);
  EXPECT_EQ(small.height, 64u);
  EXPECT_EQ(small.rgba[0], 9);
  // The bound is a target and not just a maximum: 10 x 5 grows to 512 x 256.
  const Image enlarged = fit_within(make_image(10, 5,
                                               [](std::uint32_t, std::uint32_t) {
                                                 return std::array<std::uint8_t, 4>{1, 1, 1, 255};
                                               }),
                                    512);
  EXPECT_EQ(enlarged.width, 512u);
  EXPECT_EQ(enlarged.height, 256u);
  const auto png = encode_png_thumbnail(wide, 512);
  ASSERT_TRUE(png);
  auto back = decode_image(*png);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width, 512u);
}

class ImageDataUrl : public ::testing::Test {
 protected:
  fake::FakeClipboard clipboard;
  AppState state{nullptr};
  fake::FakeClock clock;
  // Every call passes the fixture's own clipboard, state and clock, so a test can look there for
  // what a write left behind.
  ClipboardAccess access() { return {clipboard, state, clock}; }
};

TEST_F(ImageDataUrl, BadUrlsFailWithTheirSentenceAndWriteNothing) {
  auto no_comma = write_image_data_url(access(), "data:image/png;base64");
  ASSERT_FALSE(no_comma.ok());
  EXPECT_EQ(no_comma.error(), "Expected a data URL with base64 image data");
  auto damaged = write_image_data_url(access(), "data:image/png;base64,@@@");
  ASSERT_FALSE(damaged.ok());
  // Just the start of the message is fixed here; the rest is the decoder's own reason.
  EXPECT_EQ(damaged.error().rfind("Unable to decode image data: ", 0), 0u);
  // No media type is named, and the URL still gets as far as decoding the picture. It is the
  // content that is refused.
  auto not_image = write_image_data_url(access(), "data:,aGVsbG8=");
  ASSERT_FALSE(not_image.ok());
  EXPECT_EQ(not_image.error().rfind("Unable to decode image: ", 0), 0u);
  auto huge = write_image_data_url(
      access(), "data:image/png;base64," + base64_encode(png_header_only(40'000, 40'000)));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "Unable to decode image: the image is larger than 50,000,000 pixels");
  // Checked after all four failures. A record without a matching write could make a later copy of
  // the same content look like our own.
  EXPECT_TRUE(clipboard.targets().empty());
  EXPECT_TRUE(state.clipboard->own_writes.get().empty());
}

// The picture is written upright as PNG, and capture reading it back recognises our own write.
TEST_F(ImageDataUrl, WritesTheUprightPictureAndKnowsItWhenReadBack) {
  // The factors keep both ramps within a byte: 39 x 6 = 234 and 19 x 12 = 228.
  const auto image = make_image(40, 20, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{std::uint8_t(x * 6), std::uint8_t(y * 12), 80, 255};
  });
  ASSERT_TRUE(
      write_image_data_url(access(), "data:image/jpeg;base64," + base64_encode(jpeg_of(image, 6)))
          .ok());
  // A JPEG went in, but PNG is the single format offered.
  ASSERT_EQ(clipboard.targets(), std::vector<std::string>{"image/png"});
  auto result = capture_clipboard(clipboard, std::nullopt);
  auto* captured = std::get_if<Captured>(&result);
  ASSERT_NE(captured, nullptr);
  // The 40 x 20 source was marked with orientation 6, so swapped sides prove that the turn was
  // applied to the pixels.
  EXPECT_EQ(captured->payload.image_dimensions, "20x40");
  // Holds just when the write recorded the same fingerprint that capture computes from the PNG it
  // reads back.
  EXPECT_TRUE(is_self_write(state, clock, captured->fingerprint));
}

}  // namespace
}  // namespace tarno
