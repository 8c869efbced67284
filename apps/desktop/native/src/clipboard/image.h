// Pictures for capture and our own writes: recognising the format from the bytes, the header
// dimensions checked before any pixel buffer exists, decoding to 8-bit RGBA with the system's codec
// libraries, the recorded orientation, resampling, PNG encoding and the three image hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/outcome.h"

namespace tarno {

enum class ImageFormat { Png, Jpeg, Gif, Bmp, Webp };

// Larger pictures are refused before decoding: a small file can otherwise ask for gigabytes.
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format the bytes start like, or none.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);
const char* mime_of(ImageFormat format);

// The dimensions from the header alone; fails when the header cannot be read.
Outcome<ImageSize> read_image_size(std::span<const std::uint8_t> bytes);

// Decodes the (first) picture to RGBA. Fails with the decoder's message, or when the header
// declares no pixels or more than `max_pixels`, which is checked before decoding.
Outcome<Image> decode_image(std::span<const std::uint8_t> bytes,
                            std::uint64_t max_pixels = kMaxImagePixels);

// The EXIF orientation (1 to 8) recorded in the file; 1 when there is none or it cannot be read.
int read_orientation(std::span<const std::uint8_t> bytes);
Image apply_orientation(Image image, int orientation);

// Exactly width x height, proportions ignored, with a triangle filter.
Image resize_exact(const Image& image, std::uint32_t width, std::uint32_t height);
// Fits inside bound x bound keeping proportions (smaller pictures are enlarged); area averaging.
Image fit_within(const Image& image, std::uint32_t bound);

// PNG with the encoder's defaults; none when encoding fails.
std::optional<std::vector<std::uint8_t>> encode_png(const Image& image);
// A thumbnail that fits inside bound x bound, as PNG.
std::optional<std::vector<std::uint8_t>> encode_png_thumbnail(const Image& image,
                                                              std::uint32_t bound);

// width "x" height ":" and the SHA-256 of the RGBA bytes in lower-case hex.
std::string format_pixel_hash(std::span<const std::uint8_t> rgba, std::uint32_t width,
                              std::uint32_t height);
// A 64-bit difference hash as 16 lower-case hex digits.
std::string image_perceptual_hash(const Image& image);
// 96 x 96 pixels, colour premultiplied by alpha and alpha dropped, as base64 (36,864 characters).
std::string image_comparison_fingerprint(const Image& image);

}  // namespace tarno
