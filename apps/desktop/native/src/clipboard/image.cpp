// Picture decoding and the image hashes. Each codec is the system's library (libpng, libjpeg-turbo,
// giflib, libwebp, stb_image for BMP) and EXIF comes from libexif; only resampling and the hashes,
// which are arithmetic, are ours.
#include "clipboard/image.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <openssl/evp.h>
#include <png.h>
#include <setjmp.h>
#include <stb_image.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/base64.h"

namespace tarno {
namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// Turns encoded picture bytes into packed RGBA and derives smaller pictures, PNGs and hashes from
// it. The leading bytes pick the format, and decode_image passes them to that format's decoder,
// which reads the header, puts the declared size through check_size and only then allocates
// pixels. Decoding leaves the recorded orientation alone: a caller reads it from the same encoded
// bytes with read_orientation and hands it to apply_orientation. Library state is released within
// the call that opened it, and failures come back as an Outcome carrying a message.
bool starts_with(View bytes, std::initializer_list<std::uint8_t> prefix, std::size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// 134217728 -> "134,217,728".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right, so an insertion does not move a position still to be visited:
  // nine digits get them at 6 and then 3. The index is signed so that three digits or fewer start
  // at or below 0 and get none.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  }
  return digits;
}

Status check_size(ImageSize size, std::uint64_t max_pixels) {
  if (size.width == 0 || size.height == 0) return fail("the image has no pixels");
  // Widened before multiplying: 65,536 x 65,536 would wrap to 0 in 32 bits and pass the limit.
  if (std::uint64_t(size.width) * size.height > max_pixels) {
    return fail("the image is larger than " + grouped(max_pixels) + " pixels");
  }
  return done();
}

// --- PNG ---

Outcome<ImageSize> png_size(View bytes, png_image& image) {
  // libpng wants the struct zeroed and the version set before the first call. On success `image`
  // holds read state that the caller must end with png_image_finish_read or png_image_free; on
  // failure libpng has released it already.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail(image.message[0] ? image.message : "invalid PNG");
  }
  return ImageSize{image.width, image.height};
}

Outcome<Image> decode_png(View bytes, std::uint64_t max_pixels) {
  png_image png;
  auto size = png_size(bytes, png);
  if (!size) return size.failure();
  if (auto checked = check_size(*size, max_pixels); !checked) {
    // The read stops here without png_image_finish_read, so the state has to be freed by hand.
    png_image_free(&png);
    return checked.failure();
  }
  // The format must be set before PNG_IMAGE_SIZE, which works out the bytes from it: 100 x 50 in
  // RGBA is 20,000.
  png.format = PNG_FORMAT_RGBA;
  Image out{png.width, png.height, Bytes(PNG_IMAGE_SIZE(png))};
  // A row stride of 0 means tightly packed rows, the layout Image requires. No background colour
  // is needed because the alpha channel is kept.
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string why = png.message[0] ? png.message : "invalid PNG";
    png_image_free(&png);
    return fail(why);
  }
  return out;
}

// --- JPEG ---

struct JpegError {
  // Must stay the first member: jpeg_fail gets a pointer to this manager and casts it to the whole
  // JpegError.
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. libjpeg does not expect this
// handler to return, so it saves the message and jumps back to the setjmp in jpeg_run.
void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->message);
  longjmp(error->jump, 1);
}

// Only plain values live between setjmp and longjmp; the pixel buffer is owned by the caller.
bool jpeg_run(View bytes, bool header_only, std::uint64_t max_pixels, ImageSize& size,
              Bytes* pixels, char* why) {
  jpeg_decompress_struct info;
  JpegError error;
  // The error manager goes in before jpeg_create_decompress, since creating the decompressor can
  // itself report an error.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.message[0] = 0;
  // Zero on the direct call; non-zero when jpeg_fail jumps back here from any libjpeg call below.
  // `why` must have room for JMSG_LENGTH_MAX characters.
  if (setjmp(error.jump)) {
    std::snprintf(why, JMSG_LENGTH_MAX, "%s", error.message[0] ? error.message : "invalid JPEG");
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  size = ImageSize{info.image_width, info.image_height};
  // True here says only that the header was readable. `pixels` has not been touched, so it may be
  // null for a header-only run, and reporting a refused size is left to decode_jpeg.
  if (header_only || !check_size(size, max_pixels)) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  // Set between jpeg_read_header, which fills in the defaults, and jpeg_start_decompress, which
  // fixes them. The RGBA layout is a libjpeg-turbo extension that fills alpha with 255, as JPEG
  // has none.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  size = ImageSize{info.output_width, info.output_height};
  pixels->resize(std::size_t(size.width) * size.height * 4);
  while (info.output_scanline < info.output_height) {
    // output_scanline advances as rows are read, so it doubles as the row index: at width 10,
    // scanline 3 starts at byte 120.
    JSAMPROW row = pixels->data() + std::size_t(info.output_scanline) * size.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Runs over the bytes twice. The header run gives the size, so that a picture over the limit fails
// with check_size's message; the second run starts afresh and fills the pixels.
Outcome<Image> decode_jpeg(View bytes, std::uint64_t max_pixels) {
  ImageSize size;
  char why[JMSG_LENGTH_MAX];
  if (!jpeg_run(bytes, true, max_pixels, size, nullptr, why)) return fail(why);
  if (auto checked = check_size(size, max_pixels); !checked) return checked.failure();
  Image out;
  if (!jpeg_run(bytes, false, max_pixels, size, &out.rgba, why)) return fail(why);
  out.width = size.width;
  out.height = size.height;
  return out;
}

// --- GIF ---

struct GifSource {
  View bytes;
  std::size_t offset = 0;
};

int gif_read(GifFileType* file, GifByteType* buffer, int wanted) {
  auto* source = static_cast<GifSource*>(file->UserData);
  // `offset` never passes the end, so the subtraction cannot wrap. Near the end fewer bytes than
  // wanted are returned, and giflib takes the short count as a read error.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)),
                                              source->bytes.size() - source->offset);
  std::memcpy(buffer, source->bytes.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

// Closes the file on the many early returns of decode_gif. The close error is dropped because
// nothing is left to read by then.
struct GifCloser {
  void operator()(GifFileType* file) const {
    int ignored = 0;
    DGifCloseFile(file, &ignored);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// giflib keeps the address of `source` as UserData, so the source must outlive the returned file
// and must not move.
Outcome<GifFile> gif_open(GifSource& source) {
  int error = 0;
  GifFile file(DGifOpen(&source, gif_read, &error));
  if (!file) return fail(GifErrorString(error) ? GifErrorString(error) : "invalid GIF");
  return file;
}

// The first frame, drawn on the logical screen.
Outcome<Image> decode_gif(View bytes, std::uint64_t max_pixels) {
  GifSource source{bytes};
  auto opened = gif_open(source);
  if (!opened) return opened.failure();
  GifFileType* gif = opened->get();
  // The logical screen, not the frame, sets the size of the result. A negative side becomes 0,
  // which check_size refuses.
  const ImageSize size{static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                       static_cast<std::uint32_t>(std::max(gif->SHeight, 0))};
  if (auto checked = check_size(size, max_pixels); !checked) return checked.failure();
  // Kept across loop turns, because a graphics control extension comes before the image it applies
  // to. The starting value is -1, which no pixel index equals.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return fail(GifErrorString(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return fail("the GIF holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        return fail(GifErrorString(gif->Error));
      // block[0] is the length and the data starts at block + 1. A graphics control block holds
      // four bytes of data, so shorter ones are passed over.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
      }
      // The remaining sub-blocks have to be read up to the null one before the next record can be
      // found.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(GifErrorString(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(GifErrorString(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colours || desc.Width <= 0 || desc.Height <= 0) return fail("the GIF has no colours");
    // Starts fully transparent, so whatever the frame does not cover or marks as transparent stays
    // that way.
    Image out{size.width, size.height, Bytes(std::size_t(size.width) * size.height * 4, 0)};
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    std::vector<int> rows;
    // Interlaced rows are stored in four passes. With a height of 10 they arrive as 0, 8, 4, 2, 6,
    // 1, 3, 5, 7, 9; `rows` maps the order of arrival to the position in the frame.
    if (desc.Interlace) {
      const int starts[] = {0, 4, 2, 1};
      const int steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < desc.Height; y += steps[pass]) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) rows.push_back(y);
    }
    for (int row : rows) {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
        return fail(GifErrorString(gif->Error));
      }
      // The frame may reach beyond the screen. With Top 95 and a screen 100 high, frame row 5
      // lands on y 100 and is not drawn. The check follows DGifGetLine because the line must be
      // read anyway to move the decoder on.
      const long y = long(desc.Top) + row;
      if (y < 0 || y >= long(size.height)) continue;
      for (int x = 0; x < desc.Width; ++x) {
        const long px = long(desc.Left) + x;
        if (px < 0 || px >= long(size.width)) continue;
        const int index = line[static_cast<std::size_t>(x)];
        // An index beyond the colour table is treated like the transparent one, which keeps the
        // lookup below in range.
        if (index == transparent || index >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[index];
        std::uint8_t* p = &out.rgba[(std::size_t(y) * size.width + std::size_t(px)) * 4];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
    return out;
  }
}

// --- BMP ---

Outcome<Image> decode_bmp(View bytes, std::uint64_t max_pixels) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // stb_image takes the length as an int, so larger input is refused before the casts.
  if (bytes.size() > INT32_MAX ||
      !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                             &channels)) {
    return fail(stbi_failure_reason() ? stbi_failure_reason() : "invalid BMP");
  }
  const ImageSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  if (auto checked = check_size(size, max_pixels); !checked) return checked.failure();
  // The final 4 asks for RGBA whatever the file stores; `channels` still receives the file's own
  // count.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &channels, 4);
  if (!pixels) return fail(stbi_failure_reason() ? stbi_failure_reason() : "invalid BMP");
  Image out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  // Copied because the buffer belongs to stb_image and has to go back through stbi_image_free.
  out.rgba.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
  stbi_image_free(pixels);
  return out;
}

// --- WebP ---

Outcome<Image> decode_webp(View bytes, std::uint64_t max_pixels) {
  int width = 0;
  int height = 0;
  // Reads the header only, so the size can be checked before the output buffer is allocated.
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return fail("invalid WebP");
  const ImageSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  if (auto checked = check_size(size, max_pixels); !checked) return checked.failure();
  Image out{size.width, size.height, Bytes(std::size_t(width) * std::size_t(height) * 4)};
  // The buffer size and the stride of width * 4 let libwebp refuse an output that would not fit.
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.rgba.data(), out.rgba.size(),
                          width * 4)) {
    return fail("invalid WebP");
  }
  return out;
}

// --- EXIF ---

int orientation_from_exif(const std::uint8_t* data, std::size_t size) {
  // libexif takes a 32-bit length. Here, as on the other failures, the answer is 1, which
  // apply_orientation treats as nothing to do.
  if (!data || size == 0 || size > UINT32_MAX) return 1;
  ExifData* exif = exif_data_new_from_data(data, static_cast<unsigned int>(size));
  if (!exif) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
    // Type, count and data come from the file, so they are checked before two bytes are read as a
    // number.
    if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data) {
      // The byte order is the file's own: bytes 00 06 are 6 in big-endian data but 1536 in
      // little-endian data, which the range check would drop.
      const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
      if (value >= 1 && value <= 8) orientation = value;
    }
  }
  exif_data_unref(exif);
  return orientation;
}

int webp_orientation(View bytes) {
  WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return 1;
  int orientation = 1;
  WebPChunkIterator chunk;
  // Chunk numbers start at 1. The iterator is released only when a chunk was found.
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    // libexif looks for the "Exif" header in front of the TIFF data; WebP stores it bare.
    Bytes wrapped{'E', 'x', 'i', 'f', 0, 0};
    // A chunk that already carries the header is used as it is; a second copy in front would hide
    // the TIFF data.
    if (chunk.chunk.size >= 6 && std::memcmp(chunk.chunk.bytes, "Exif\0\0", 6) == 0) {
      wrapped.clear();
    }
    wrapped.insert(wrapped.end(), chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    orientation = orientation_from_exif(wrapped.data(), wrapped.size());
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
  return orientation;
}

// --- resampling ---

float triangle(float x) {
  // Weight 1 at the centre, falling in a straight line to 0 at distance 1: an offset of -0.25
  // gives 0.75.
  x = std::fabs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

// weights[k] belongs to source position left + k. taps_for scales the weights to add up to 1.
struct Taps {
  std::uint32_t left = 0;
  std::vector<float> weights;
};

// The source taps of each target position along one axis.
std::vector<Taps> taps_for(std::uint32_t from, std::uint32_t to) {
  std::vector<Taps> all(to);
  const float ratio = float(from) / float(to);
  // When shrinking, the filter widens with the ratio so that the source pixels in between count
  // too. When enlarging it stays at 1, which is linear interpolation.
  const float scale = std::max(ratio, 1.0f);
  const float support = scale;  // the triangle's support is 1
  for (std::uint32_t out = 0; out < to; ++out) {
    // Pixel centres lie at half positions. Going from 4 to 2 the ratio is 2, so target 0 has its
    // centre at 1.0 and its taps run from 0 up to, not including, 3.
    const float centre = (float(out) + 0.5f) * ratio;
    const long long left = std::clamp<long long>(
        static_cast<long long>(std::floor(centre - support)), 0, static_cast<long long>(from) - 1);
    // Kept above `left`, so a target has at least one tap even at the edge. This relies on `from`
    // being at least 1.
    const long long right =
        std::clamp<long long>(static_cast<long long>(std::ceil(centre + support)), left + 1,
                              static_cast<long long>(from));
    Taps& taps = all[out];
    taps.left = static_cast<std::uint32_t>(left);
    float sum = 0;
    for (long long i = left; i < right; ++i) {
      // In the 4 to 2 example the weights for taps 0, 1 and 2 are 0.75, 0.75 and 0.25.
      const float w = triangle((float(i) - (centre - 0.5f)) / scale);
      taps.weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum, 1.75 in that example, makes up for taps cut off at the edges, so an
    // even colour keeps its value.
    if (sum > 0) {
      for (float& w : taps.weights) w /= sum;
    }
  }
  return all;
}

std::uint8_t to_byte(float v) {
  // Rounds before clamping, so 127.5 becomes 128, and float error slightly past 255 cannot wrap
  // round to a small byte.
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  if (starts_with(bytes, {'G', 'I', 'F', '8'})) return ImageFormat::Gif;
  if (starts_with(bytes, {'B', 'M'})) return ImageFormat::Bmp;
  // RIFF is a container shared with other formats such as WAV, so the name after the four size
  // bytes, at offset 8, has to match as well.
  if (starts_with(bytes, {'R', 'I', 'F', 'F'}) && starts_with(bytes, {'W', 'E', 'B', 'P'}, 8)) {
    return ImageFormat::Webp;
  }
  return std::nullopt;
}

const char* mime_of(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "image/png";
    case ImageFormat::Jpeg:
      return "image/jpeg";
    case ImageFormat::Gif:
      return "image/gif";
    case ImageFormat::Bmp:
      return "image/bmp";
    case ImageFormat::Webp:
      return "image/webp";
  }
  return "application/octet-stream";
}

// Applies no limit: sizes above kMaxImagePixels or with a zero side may come back, and judging
// them is up to the caller. The limit passed for JPEG has no effect, since a header-only run
// returns before checking it.
Outcome<ImageSize> read_image_size(std::span<const std::uint8_t> bytes) {
  const auto format = sniff_image_format(bytes);
  if (!format) return fail("The image format could not be determined");
  switch (*format) {
    case ImageFormat::Png: {
      png_image png;
      auto size = png_size(bytes, png);
      // Only the header was wanted, so the open read is dropped here; after a failure there is
      // nothing to free.
      if (size) png_image_free(&png);
      return size;
    }
    case ImageFormat::Jpeg: {
      ImageSize size;
      char why[JMSG_LENGTH_MAX];
      if (!jpeg_run(bytes, true, kMaxImagePixels, size, nullptr, why)) return fail(why);
      return size;
    }
    case ImageFormat::Gif: {
      GifSource source{bytes};
      auto opened = gif_open(source);
      if (!opened) return opened.failure();
      return ImageSize{static_cast<std::uint32_t>(std::max((*opened)->SWidth, 0)),
                       static_cast<std::uint32_t>(std::max((*opened)->SHeight, 0))};
    }
    case ImageFormat::Bmp: {
      int w = 0, h = 0, c = 0;
      if (bytes.size() > INT32_MAX ||
          !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &c)) {
        return fail("invalid BMP");
      }
      return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    case ImageFormat::Webp: {
      int w = 0, h = 0;
      if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return fail("invalid WebP");
      return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
  }
  return fail("The image format could not be determined");
}

Outcome<Image> decode_image(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  const auto format = sniff_image_format(bytes);
  if (!format) return fail("The image format could not be determined");
  switch (*format) {
    case ImageFormat::Png:
      return decode_png(bytes, max_pixels);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes, max_pixels);
    case ImageFormat::Gif:
      return decode_gif(bytes, max_pixels);
    case ImageFormat::Bmp:
      return decode_bmp(bytes, max_pixels);
    case ImageFormat::Webp:
      return decode_webp(bytes, max_pixels);
  }
  return fail("The image format could not be determined");
}

int read_orientation(std::span<const std::uint8_t> bytes) {
  const auto format = sniff_image_format(bytes);
  // libexif finds the EXIF segment in the whole JPEG by itself, whereas WebP needs its chunk
  // extracted first. An unrecognised format matches neither test and gives 1.
  if (format == ImageFormat::Jpeg) return orientation_from_exif(bytes.data(), bytes.size());
  if (format == ImageFormat::Webp) return webp_orientation(bytes);
  return 1;
}

Image apply_orientation(Image image, int orientation) {
  // 1 means upright, and values outside 1 to 8 are handled the same way: the picture comes back
  // unchanged.
  if (orientation <= 1 || orientation > 8) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  // Orientations 5 to 8 exchange rows and columns, so the sides of the result trade places.
  const bool swaps = orientation >= 5;
  Image out{swaps ? h : w, swaps ? w : h, Bytes(image.rgba.size())};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t ox = x, oy = y;
      // Maps a source pixel (x, y) to its target (ox, oy). 2 and 4 mirror, 3 is a half turn, 5 and
      // 7 mirror across a diagonal, 6 and 8 are quarter turns. For 6 with a 3 x 2 source the
      // result is 2 x 3: (0, 0) goes to (1, 0), the top right corner, and (2, 1) to (0, 2), a
      // clockwise turn.
      switch (orientation) {
        case 2:
          ox = w - 1 - x;
          break;
        case 3:
          ox = w - 1 - x;
          oy = h - 1 - y;
          break;
        case 4:
          oy = h - 1 - y;
          break;
        case 5:
          ox = y;
          oy = x;
          break;
        case 6:
          ox = h - 1 - y;
          oy = x;
          break;
        case 7:
          ox = h - 1 - y;
          oy = w - 1 - x;
          break;
        case 8:
          ox = y;
          oy = w - 1 - x;
          break;
      }
      std::memcpy(&out.rgba[(std::size_t(oy) * out.width + ox) * 4],
                  &image.rgba[(std::size_t(y) * w + x) * 4], 4);
    }
  }
  return out;
}

// The source must have at least one pixel in both directions, as taps_for needs. Alpha is filtered
// like the colours and does not weight them.
Image resize_exact(const Image& image, std::uint32_t width, std::uint32_t height) {
  // One target row at a time: the vertical pass into a row of floats, then the horizontal pass
  // into bytes. A whole intermediate picture of floats would take 16 bytes a pixel, gigabytes for
  // the largest pictures text recognition scales down. The vertical pass adds whole source rows in
  // tap order, which gives the same sums as adding the taps pixel by pixel, in half the time.
  const auto rows = taps_for(image.height, height);
  const auto columns = taps_for(image.width, width);
  const std::size_t row_values = std::size_t(image.width) * 4;
  std::vector<float> middle(row_values);
  Image out{width, height, Bytes(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& down = rows[y];
    float* sum = middle.data();
    std::fill(middle.begin(), middle.end(), 0.0f);
    for (std::size_t k = 0; k < down.weights.size(); ++k) {
      const std::uint8_t* source = image.rgba.data() + (std::size_t(down.left) + k) * row_values;
      const float weight = down.weights[k];
      // Bytes are added unrounded as floats; rounding happens once, in to_byte, after both passes.
      for (std::size_t i = 0; i < row_values; ++i) sum[i] += float(source[i]) * weight;
    }
    std::uint8_t* target = out.rgba.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& across = columns[x];
      const float* p = sum + std::size_t(across.left) * 4;
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < across.weights.size(); ++k, p += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * across.weights[k];
      }
      for (int c = 0; c < 4; ++c) target[std::size_t(x) * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

Image fit_within(const Image& image, std::uint32_t bound) {
  // The tighter side decides: 400 x 300 in a bound of 100 gives 0.25 and 0.333, so r is 0.25 and
  // the result 100 x 75. Both sides must be non-zero; encode_png_thumbnail turns empty pictures
  // away first.
  const double r = std::min(double(bound) / image.width, double(bound) / image.height);
  // At least 1, because a thin picture can round to nothing: 1000 x 2 in a bound of 100 has a
  // height of 0.2.
  const auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(image.width * r)));
  const auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(image.height * r)));
  // Each source pixel adds to the one target pixel it falls in; a target no source pixel falls in
  // (an enlargement) takes the source pixel under it.
  auto span_of = [](std::uint32_t t, std::uint32_t from, std::uint32_t to) {
    // Both ends are rounded up, so neighbouring spans meet without a gap or overlap: from 5 to 2,
    // target 0 takes pixels 0 to 2 and target 1 takes 3 and 4.
    std::uint64_t first = (std::uint64_t(t) * from + to - 1) / to;
    std::uint64_t end = (std::uint64_t(t + 1) * from + to - 1) / to;
    // From 2 to 5, target 1 has first and end both at 1, an empty span, so it takes pixel 1 * 2 /
    // 5 = 0.
    if (end <= first) {
      first = std::uint64_t(t) * from / to;
      end = first + 1;
    }
    return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(first),
                                                   static_cast<std::uint32_t>(end));
  };
  Image out{nw, nh, Bytes(std::size_t(nw) * nh * 4)};
  for (std::uint32_t ty = 0; ty < nh; ++ty) {
    const auto [y0, y1] = span_of(ty, image.height, nh);
    for (std::uint32_t tx = 0; tx < nw; ++tx) {
      const auto [x0, x1] = span_of(tx, image.width, nw);
      std::uint64_t acc[4] = {0, 0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x0) * 4];
        for (std::uint32_t x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) acc[c] += p[c];
        }
      }
      // At least 1, because span_of does not return an empty span.
      const std::uint64_t count = std::uint64_t(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c) {
        // Adding half the count rounds to nearest in whole numbers: a sum of 10 over 4 pixels
        // gives (10 + 2) / 4 = 3.
        out.rgba[(std::size_t(ty) * nw + tx) * 4 + c] =
            static_cast<std::uint8_t>((acc[c] + count / 2) / count);
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_png(const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer libpng only works out the size; the second call writes the PNG.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  // The second call stores the length actually written in `size`.
  out.resize(size);
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_png_thumbnail(const Image& image,
                                                              std::uint32_t bound) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  return encode_png(fit_within(image, bound));
}

// Hashes decoded pixels, so two files match when they decode to the same pixels. The dimensions
// are part of the text because a 2 x 3 and a 3 x 2 picture in one colour have identical bytes.
std::string format_pixel_hash(std::span<const std::uint8_t> rgba, std::uint32_t width,
                              std::uint32_t height) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(rgba.data(), rgba.size(), digest, &length, EVP_sha256(), nullptr);
  return std::to_string(width) + "x" + std::to_string(height) + ":" + hex(digest, length);
}

std::string image_perceptual_hash(const Image& image) {
  // Nine columns give eight neighbour comparisons in a row, and eight rows make 64 bits.
  const Image small = resize_exact(image, 9, 8);
  std::uint64_t bits = 0;
  auto sum = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &small.rgba[(std::size_t(y) * 9 + x) * 4];
    return int(p[0]) + p[1] + p[2];
  };
  for (std::uint32_t y = 0; y < 8; ++y) {
    // A bit is 1 where a pixel is darker than the one to its left: sums of 300, 200, 250 give 1,
    // then 0. Equal sums give 0, so an even picture hashes to sixteen zeros. The first comparison
    // ends up in the top bit.
    for (std::uint32_t x = 1; x < 9; ++x) bits = (bits << 1) | (sum(x, y) < sum(x - 1, y) ? 1 : 0);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string image_comparison_fingerprint(const Image& image) {
  const Image small = resize_exact(image, 96, 96);
  Bytes out;
  out.reserve(96 * 96 * 3);
  for (std::size_t i = 0; i < small.rgba.size(); i += 4) {
    // Scaling by alpha makes hidden colours irrelevant: alpha 0 gives 0 whatever the colour, and
    // 200 at alpha 128 gives (25,600 + 127) / 255 = 100.
    const unsigned a = small.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      out.push_back(static_cast<std::uint8_t>((small.rgba[i + c] * a + 127) / 255));
  }
  return base64_encode(out);
}

}  // namespace tarno
