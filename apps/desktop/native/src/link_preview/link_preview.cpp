/*
 * Builds a link preview from a URL and packs it into reply bytes. The page is fetched under the
 * guard and its metadata parsed, then the icon and the main image are fetched under the same
 * guard. A failure on the page itself fails the whole preview, whereas a missing or unusable icon
 * or image just leaves its fields empty. The image is decoded, averaged down and encoded again as
 * JPEG, while the icon bytes pass through unchanged. JSON and both byte blocks are finally joined
 * as length-prefixed sections.
 */
#include "link_preview/link_preview.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <span>

#include "bridge/encode.h"
#include "clipboard/image.h"

namespace tarno {

void encode_fields(bridge::ObjectWriter& out, const LinkPreview& p);

// The byte vectors are left out because link_preview_reply sends them as sections of their own
// after the JSON.
void encode_fields(bridge::ObjectWriter& out, const LinkPreview& p) {
  out.field("url", p.url)
      .field("title", p.title)
      .field("description", p.description)
      .field("siteName", p.site_name)
      .field("imageUrl", p.image_url)
      .field("imageMime", p.image_mime)
      .field("faviconMime", p.favicon_mime);
}

namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f can be.
bool is_restricted_name_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$&+-.^_").find(c) != std::string_view::npos;
}

std::string trim_spaces(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// For each target index, the source span it covers with fractional weights at both ends.
struct AreaTaps {
  // Source index of weights[0]; weights[k] belongs to source first + k.
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Shrinking 5 sources to 2 gives a scale of 2.5. Target 0 covers 0 to 2.5 and gets weights 0.4,
// 0.4, 0.2 from source 0; target 1 covers 2.5 to 5 and gets 0.2, 0.4, 0.4 from source 2. The
// shared source 2 is split between them. When both sizes are equal, each target has one source
// with weight 1.
std::vector<AreaTaps> area_taps(std::uint32_t from, std::uint32_t to) {
  std::vector<AreaTaps> taps(to);
  const double scale = double(from) / to;
  for (std::uint32_t t = 0; t < to; ++t) {
    const double start = t * scale;
    // Keeps rounding in the product from reaching past the last source, which would index outside
    // the image.
    const double end = std::min<double>(from, (t + 1) * scale);
    auto first = static_cast<std::uint32_t>(std::floor(start));
    auto last = std::min<std::uint32_t>(from, static_cast<std::uint32_t>(std::ceil(end)));
    // Guarantees each target at least one source even if rounding makes the span vanish.
    if (last <= first) last = first + 1;
    taps[t].first = first;
    for (std::uint32_t s = first; s < last; ++s) {
      const double lo = std::max<double>(start, s), hi = std::min<double>(end, s + 1.0);
      taps[t].weights.push_back(static_cast<float>(std::max(0.0, hi - lo) / (end - start)));
    }
  }
  return taps;
}

// RGBA in, RGB out at exactly width x height; each target pixel the covered sources' weighted mean.
std::vector<std::uint8_t> area_resize_rgb(const Image& image, std::uint32_t width,
                                          std::uint32_t height) {
  // Resizing runs in two passes, rows first and then columns, which gives the same mean as a full
  // two-dimensional sum at far less work. The intermediate picture has the source width and the
  // target height.
  const auto rows = area_taps(image.height, height);
  // Kept as float so that values are rounded once, at the very end. The size_t casts here and in
  // the index sums keep the products from wrapping in 32 bits.
  std::vector<float> middle(std::size_t(image.width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      float acc[3] = {0, 0, 0};
      for (std::size_t k = 0; k < rows[y].weights.size(); ++k) {
        const auto* p = &image.rgba[((std::size_t(rows[y].first) + k) * image.width + x) * 4];
        // Reads three of the four bytes of a pixel: alpha is neither blended nor used as a weight.
        for (int c = 0; c < 3; ++c) acc[c] += p[c] * rows[y].weights[k];
      }
      std::copy(acc, acc + 3, &middle[(std::size_t(y) * image.width + x) * 3]);
    }
  }
  const auto columns = area_taps(image.width, width);
  std::vector<std::uint8_t> out(std::size_t(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[3] = {0, 0, 0};
      for (std::size_t k = 0; k < columns[x].weights.size(); ++k) {
        const float* p = &middle[(std::size_t(y) * image.width + columns[x].first + k) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += p[c] * columns[x].weights[k];
      }
      for (int c = 0; c < 3; ++c) {
        // Float weights may add up to slightly more or less than 1, so the mean is rounded and
        // clamped before it is narrowed to a byte.
        out[(std::size_t(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
      }
    }
  }
  return out;
}

struct JpegError {
  // Has to stay the first member: libjpeg hands back a pointer to the manager, and jpeg_error_exit
  // casts it to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default one ends the process. This one
// jumps back to the setjmp in encode_baseline_jpeg, whose frame is still active during each
// libjpeg call.
void jpeg_error_exit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

std::optional<std::vector<std::uint8_t>> encode_baseline_jpeg(const std::vector<std::uint8_t>& rgb,
                                                              std::uint32_t width,
                                                              std::uint32_t height) {
  // Zeroed so that jpeg_destroy_compress finds no memory manager to release if creation itself
  // fails.
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_error_exit;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Armed before the first call that can raise an error. setjmp returns 0 at first; a jump from
  // jpeg_error_exit returns 1 and ends in nullopt.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return std::nullopt;
  }
  jpeg_create_compress(&info);
  // With a null buffer libjpeg allocates the output itself, and this function has to free it after
  // copying.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that must be set first; the quality comes
  // after, because the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which drives the loop. The row is only read, so
  // dropping const is harmless.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[std::size_t(info.next_scanline) * width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The length goes out highest byte first: 258 bytes are announced as 0, 0, 1, 2. It has 32 bits,
// so size must fit in them. An empty block still writes its four zero bytes.
void put_section(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
  const auto n = static_cast<std::uint32_t>(size);
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), data, data + size);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> preview_image_size(std::uint32_t width,
                                                           std::uint32_t height) {
  if (width <= kPreviewImageWidth) return {width, height};
  // The division rounds down, so a very flat picture can become narrower than 640: 6400 x 15 gives
  // a box height of 1, a factor of 1/15 and a result of 427 x 1. The product is taken in 64 bits,
  // and the minimum of 1 keeps the factor above zero.
  const std::uint64_t box_height =
      std::max<std::uint64_t>(1, std::uint64_t(height) * kPreviewImageWidth / width);
  const double factor = std::min(double(kPreviewImageWidth) / width, double(box_height) / height);
  const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(width * factor)));
  const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(height * factor)));
  return {w, h};
}

std::optional<std::vector<std::uint8_t>> shrink_preview_image(
    const std::vector<std::uint8_t>& encoded) {
  const std::span<const std::uint8_t> bytes(encoded);
  auto size = read_image_size(bytes);
  if (!size || size->width == 0 || size->height == 0) return std::nullopt;
  // The limit itself still passes: 16384 x 8192 at four bytes a pixel is exactly 512 MiB, and one
  // more row is refused.
  if (std::uint64_t(size->width) * size->height * 4 > kPreviewImageMemory) return std::nullopt;
  // The preview's own memory limit, not capture's smaller pixel limit.
  auto image = decode_image(bytes, kPreviewImageMemory / 4);
  if (!image) return std::nullopt;
  // Uses the decoded picture's dimensions, which are the ones the pixel buffer is indexed by.
  const auto [w, h] = preview_image_size(image->width, image->height);
  return encode_baseline_jpeg(area_resize_rgb(*image, w, h), w, h);
}

std::optional<Favicon> fetch_favicon(const LinkUrl& page,
                                     const std::optional<std::string>& icon_href,
                                     const FetchGuard& guard) {
  // A page that names no icon is asked for the conventional one at the root of its host. Either
  // text is resolved against the page, so relative addresses work.
  auto url = resolve_link_url(icon_href ? *icon_href : "/favicon.ico", page);
  if (!url || !check_link_url(*url, guard)) return std::nullopt;
  auto response = guarded_get(*url, kIconBodyLimit, guard);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto type = response_content_type(*response);
  const auto semicolon = type.find(';');
  // Parameters are cut off: "image/png; q=1" becomes "image/png". Without a semicolon, find gives
  // npos and the whole text is kept.
  auto mime = trim_spaces(std::string_view(type).substr(0, semicolon));
  // Something must follow the six characters of "image/", all of it from the permitted set, so
  // "image/svg+xml" passes while a bare "image/" or a subtype with a space inside does not.
  if (!mime.starts_with("image/") || mime.size() == 6 ||
      !std::all_of(mime.begin() + 6, mime.end(), is_restricted_name_char)) {
    return std::nullopt;
  }
  if (response->body.empty()) return std::nullopt;
  return Favicon{{response->body.begin(), response->body.end()}, mime};
}

std::optional<std::vector<std::uint8_t>> fetch_preview_image(std::string_view text,
                                                             const FetchGuard& guard) {
  auto url = parse_link_url(text);
  if (!url || !check_link_url(*url, guard)) return std::nullopt;
  auto response = guarded_get(*url, kImageBodyLimit, guard);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  // Just an early rejection by declared type; whether the bytes really are a picture is settled by
  // decoding them.
  if (!response_content_type(*response).starts_with("image/")) return std::nullopt;
  return shrink_preview_image({response->body.begin(), response->body.end()});
}

Outcome<LinkPreview> build_link_preview(std::string_view text, const FetchGuard& guard) {
  auto requested = parse_link_url(text);
  if (!requested) return fail("Not a URL: " + requested.error());
  if (auto checked = check_link_url(*requested, guard); !checked) return checked.failure();
  auto response = guarded_get(*requested, kPageBodyLimit, guard);
  if (!response) return response.failure();
  if (response->status < 200 || response->status > 299) {
    return fail(redacted_url(*requested) + " returned " + status_line(response->status));
  }
  // From here on the response's own URL takes the place of the requested one: it is checked
  // against the guard, and the links in the page are resolved against it.
  const LinkUrl page = response->url;
  if (auto checked = check_link_url(page, guard); !checked) return checked.failure();
  if (!response_content_type(*response).starts_with("text/html")) {
    return fail(page.href + " is not an HTML page");
  }
  LinkPreview preview = parse_link_metadata(response->body, page);
  auto icon_href = std::move(preview.icon_href);
  // Moving from an optional leaves it engaged with a moved-from string, so it is cleared
  // explicitly.
  preview.icon_href.reset();
  if (auto icon = fetch_favicon(page, icon_href, guard)) {
    preview.favicon_bytes = std::move(icon->bytes);
    preview.favicon_mime = std::move(icon->mime);
  }
  if (preview.image_url) {
    // On failure image_url is kept, so a preview can carry the address without bytes or type.
    if (auto image = fetch_preview_image(*preview.image_url, guard)) {
      preview.image_bytes = std::move(*image);
      preview.image_mime = "image/jpeg";
    }
  }
  return preview;
}

Outcome<std::string> link_preview_json(const LinkPreview& preview) {
  auto text = bridge::encode_reply(preview);
  if (!text) return fail("Unable to encode link preview: " + text.error());
  return *text;
}

std::vector<std::uint8_t> link_preview_reply(const std::string& json, const LinkPreview& preview) {
  std::vector<std::uint8_t> out;
  // The 12 is three length fields of four bytes. With 100 bytes of JSON, no image and a 20 byte
  // icon the reply has 132 bytes. Sections carry no tag, so a reader knows them by position only
  // and their order is part of the format.
  out.reserve(12 + json.size() + preview.image_bytes.size() + preview.favicon_bytes.size());
  put_section(out, reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  put_section(out, preview.image_bytes.data(), preview.image_bytes.size());
  put_section(out, preview.favicon_bytes.data(), preview.favicon_bytes.size());
  return out;
}

}  // namespace tarno
