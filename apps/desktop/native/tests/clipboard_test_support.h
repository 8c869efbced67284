// Pictures the suites build: PNG and JPEG (with a recorded orientation) from pixels, large
// black-and-white PNGs made cheaply, and headers that declare far more pixels than they hold.
#pragma once

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "clipboard/image.h"

namespace tarno::testing_support {

using Bytes = std::vector<std::uint8_t>;

// Fills the image row by row, four bytes a pixel. In a picture 30 wide, the pixel at (2, 1) starts
// at byte (1 * 30 + 2) * 4 = 128.
inline Image make_image(
    std::uint32_t w, std::uint32_t h,
    const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& at) {
  // Widening the first factor makes the whole product 64-bit here; 40,000 x 40,000 x 4 would not
  // fit in 32 bits.
  Image image{w, h, Bytes(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto p = at(x, y);
      std::memcpy(&image.rgba[(std::size_t(y) * w + x) * 4], p.data(), 4);
    }
  }
  return image;
}

inline Bytes png_of(const Image& image) {
  return encode_png(image).value();
}

inline void put_be32(Bytes& out, std::uint32_t v) {
  // The counter is signed so that it can fall to -8 and end the loop. A value of 300 gives 0, 0,
  // 1, 44.
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

inline void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  // The length counts the data alone, while the checksum below also covers the four type letters.
  // That is why the two are joined in body first.
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A valid PNG header declaring width x height RGBA pixels, with a few bytes of image data.
inline Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // Eight bits a channel and colour type 6, RGBA, then the default compression and filter methods
  // and no interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  Bytes raw(64, 0);
  Bytes packed(128);
  // Goes in as the room available and comes back as the length used. 128 bytes are more than zlib
  // can need for 64.
  uLongf size = packed.size();
  compress(packed.data(), &size, raw.data(), raw.size());
  packed.resize(size);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", {});
  return out;
}

// A white picture in 1-bit grey as PNG, made a row at a time: a few kilobytes and no picture-sized
// buffer even for 100,000,000 pixels. `stamp`'s opaque pixels are drawn black at (left, top), each
// as a scale x scale block.
inline Bytes bilevel_png(std::uint32_t width, std::uint32_t height, const Image* stamp = nullptr,
                         std::uint32_t left = 0, std::uint32_t top = 0, std::uint32_t scale = 1) {
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  // The zeroed struct selects zlib's own allocator, which deflateInit requires to be set
  // beforehand.
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  // Bits are rounded up to whole bytes: a width of 10 takes 2 bytes, 3 with the filter byte.
  Bytes row(1 + (std::size_t(width) + 7) / 8);  // filter byte 0, then the bits, 1 = white
  Bytes packed;
  Bytes piece(1 << 16);
  // One turn more than there are rows: the last brings no input and only finishes the stream.
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool end = y == height;
    if (!end) {
      // The buffer is reused, so the black pixels of the row before must be cleared. Byte 0 stays
      // 0, meaning no filter.
      std::fill(row.begin() + 1, row.end(), std::uint8_t(0xFF));
      // The test against top comes first because the subtraction is unsigned and would wrap for
      // rows above the stamp.
      if (stamp && y >= top && (y - top) / scale < stamp->height) {
        const std::size_t sy = (y - top) / scale;
        for (std::uint32_t sx = 0; sx < stamp->width; ++sx) {
          if (stamp->rgba[(sy * stamp->width + sx) * 4 + 3] < 128) continue;
          for (std::uint32_t x = left + sx * scale; x < left + (sx + 1) * scale && x < width; ++x) {
            // The leftmost pixel is the highest bit. For x = 10 this clears 0x20 in row[2].
            row[1 + x / 8] &= std::uint8_t(~(0x80u >> (x % 8)));
          }
        }
      }
      z.next_in = row.data();
      z.avail_in = static_cast<uInt>(row.size());
    }
    // Repeats while the piece came back full. Room left over means zlib has taken the whole row,
    // which must be so before the buffer is overwritten.
    do {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(piece.size());
      deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      packed.insert(packed.end(), piece.begin(),
                    piece.begin() + static_cast<std::ptrdiff_t>(piece.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", {});
  return out;
}

inline Bytes gif_header_only(std::uint16_t width, std::uint16_t height) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  // Sizes are stored low byte first. 0x80 announces a colour table of two entries, black and white
  // below, and the trailer follows with no image in between.
  out.insert(out.end(), {std::uint8_t(width), std::uint8_t(width >> 8), std::uint8_t(height),
                         std::uint8_t(height >> 8), 0x80, 0, 0});
  out.insert(out.end(), {0, 0, 0, 255, 255, 255, ';'});
  return out;
}

inline Bytes bmp_header_only(std::int32_t width, std::int32_t height) {
  Bytes out{'B', 'M'};
  auto le32 = [&](std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(std::uint8_t(v >> s));
  };
  auto le16 = [&](std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
  };
  le32(54 + 16);  // file size as declared
  le32(0);
  le32(54);
  le32(40);
  le32(static_cast<std::uint32_t>(width));
  // The cast keeps a negative height as its two's complement bits, which BMP reads as rows stored
  // from the top down.
  le32(static_cast<std::uint32_t>(height));
  le16(1);
  le16(24);
  le32(0);
  le32(0);
  le32(0);
  le32(0);
  le32(0);
  le32(0);
  // Sixteen bytes of pixels whatever size was declared, matching the file size given above.
  out.resize(out.size() + 16, 0);
  return out;
}

// The EXIF block of one orientation entry, little-endian TIFF.
inline Bytes exif_orientation(std::uint16_t orientation) {
  // The 8 is the offset of the first directory, counted from the "II" and not from the start of
  // the block. The last two bytes say that it has one entry.
  Bytes out{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
  out.insert(out.end(), {0x12, 0x01, 3, 0, 1, 0, 0, 0});  // tag 0x0112, SHORT, count 1
  // A SHORT fills the first two of the four value bytes; orientation 6 is written 6, 0, 0, 0.
  out.insert(out.end(), {std::uint8_t(orientation), std::uint8_t(orientation >> 8), 0, 0});
  out.insert(out.end(), {0, 0, 0, 0});  // no next IFD
  return out;
}

inline Bytes jpeg_of(const Image& image, std::uint16_t orientation = 1, int quality = 90) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // Must be set before the compressor is created, since creating it already reports errors through
  // this handler.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates and grows its own, which the caller has to free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // A marker may be written only after the start and before the first row. Orientation 1 is the
  // default and gets no EXIF block.
  if (orientation != 1) {
    const Bytes exif = exif_orientation(orientation);
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<std::uint8_t*>(&image.rgba[std::size_t(info.next_scanline) * image.width * 4]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes out what is still held and settles buffer and size, so the copy has to come after it.
  jpeg_finish_compress(&info);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  // The temporary stream is closed at the end of the statement, so the file can be read as soon as
  // this returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The peak resident size of this process in KiB since the last reset_peak_rss().
inline long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks before the number and stops at the unit after it.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
inline bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Flushing forces the write now, so that a refusal by the kernel shows in the result.
  return static_cast<bool>(clear.flush());
}

}  // namespace tarno::testing_support
