// Source-application icons.
#include "tray/app_icons.h"

#include <fstream>
#include <iterator>

#include <pixman.h>
#include <unicode/uchar.h>

#include "clipboard/image.h"
#include "core/base64.h"
#include "core/utf8.h"
#include "storage/paths.h"

namespace tarno {
namespace {

// Finds the icon of the application a name refers to and returns it as a PNG data URL. app_icon
// derives a file name from the trimmed name and looks in the icon folder first; failing that,
// app_icon_png matches the name against the installed apps, fetches the icon and has it shrunk if
// it is too large. The outcome is then written to the folder, with an empty file standing for "no
// icon". That folder is the only state kept between calls.
std::u32string trimmed_points(std::string_view text) {
  std::u32string points = decode_utf8(utf8_lossy(text)).value_or(std::u32string());
  const auto space = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && space(points[begin])) ++begin;
  while (end > begin && space(points[end - 1])) --end;
  return points.substr(begin, end - begin);
}

// Folds each code point to exactly one other, so the length stays the same and "ß" does not match
// "ss".
std::u32string folded(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text)
    out.push_back(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
  return out;
}

std::u32string folded(std::string_view text) {
  return folded(decode_utf8(utf8_lossy(text)).value_or(std::u32string()));
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Exec's first word, quotes removed.
std::string first_word(std::string_view exec) {
  std::size_t at = 0;
  while (at < exec.size() && (exec[at] == ' ' || exec[at] == '\t')) ++at;
  std::string word;
  if (at < exec.size() && exec[at] == '"') {
    for (++at; at < exec.size() && exec[at] != '"'; ++at) {
      if (exec[at] == '\\' && at + 1 < exec.size()) ++at;
      word.push_back(exec[at]);
    }
    return word;
  }
  while (at < exec.size() && exec[at] != ' ' && exec[at] != '\t') word.push_back(exec[at++]);
  return word;
}

std::string id_without_suffix(const std::string& id) {
  constexpr std::string_view kSuffix = ".desktop";
  return id.ends_with(kSuffix) ? id.substr(0, id.size() - kSuffix.size()) : id;
}

// Straight RGBA to premultiplied native-endian ARGB, as pixman's a8r8g8b8 wants.
std::vector<std::uint32_t> to_premultiplied(const Image& image) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    const std::uint32_t a = p[3];
    // Adding 127 rounds to the nearest value instead of down: colour 200 at alpha 128 gives (25600
    // + 127) / 255 = 100.
    const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    out[i] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
  }
  return out;
}

Image from_premultiplied(const std::uint32_t* pixels, int width, int height, int stride_words) {
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are stepped by the stride, not the width, because pixman may pad them.
      const std::uint32_t v = pixels[y * stride_words + x];
      const std::uint32_t a = v >> 24;
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      // Undoes the premultiplying, with zero alpha handled apart to avoid dividing by zero. The
      // Lanczos kernel can overshoot and leave a colour above its alpha: 130 at alpha 128 would
      // give 259, so the result is capped at 255.
      const auto un = [a](std::uint32_t c) {
        return a == 0 ? 0u : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
      };
      out[0] = static_cast<std::uint8_t>(un((v >> 16) & 0xFF));
      out[1] = static_cast<std::uint8_t>(un((v >> 8) & 0xFF));
      out[2] = static_cast<std::uint8_t>(un(v & 0xFF));
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

// Lanczos-3 through pixman's separable convolution.
std::optional<Image> lanczos3(const Image& image, int width, int height) {
  std::vector<std::uint32_t> source = to_premultiplied(image);
  // pixman only borrows these pixels, so `source` must outlive `src`. The destination gets no
  // buffer and pixman allocates and frees its own.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(image.width),
                                                 static_cast<int>(image.height), source.data(),
                                                 static_cast<int>(image.width * 4));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, nullptr, 0);
  if (src == nullptr || dst == nullptr) {
    if (src) pixman_image_unref(src);
    if (dst) pixman_image_unref(dst);
    return std::nullopt;
  }
  // Source pixels per destination pixel, because pixman's transform maps destination positions
  // back to the source: 1024 down to 256 gives 4.0.
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(src, &transform);
  // Repeats the edge pixels where the kernel reaches past the border; otherwise transparent
  // surroundings would bleed into the icon's rim.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  int count = 0;
  // The filter widens with the reduction so that every source pixel contributes, and is never
  // narrower than one pixel.
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3,
      4, 4);
  const bool filtered =
      params != nullptr &&
      pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count) != 0;
  // pixman_image_set_filter keeps its own copy of the parameters, so they can be freed before
  // compositing.
  std::free(params);
  std::optional<Image> out;
  if (filtered) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, width, height);
    out = from_premultiplied(pixman_image_get_data(dst), width, height,
                             pixman_image_get_stride(dst) / 4);
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return out;
}

// An unreadable file gives nullopt, an empty one an empty vector. app_icon depends on that
// difference.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string data_url(const std::vector<std::uint8_t>& png) {
  return "data:image/png;base64," + base64_encode(png);
}

}  // namespace

// Surrounding blanks do not change the key, but case does: "Mail" and "mail" get separate files
// although they match the same app.
std::optional<std::string> app_icon_key(std::string_view source_app) {
  const std::string trimmed = encode_utf8(trimmed_points(source_app));
  auto hex = sha256_hex(trimmed);
  if (!hex) return std::nullopt;
  // 32 hex digits keep 128 of the hash's 256 bits and always form a plain file name.
  return hex->substr(0, 32);
}

// The first app in list order with one matching field wins. The pointer refers into `apps`, so it
// is valid only as long as the caller keeps that vector unchanged.
const InstalledApp* match_installed_app(const std::vector<InstalledApp>& apps,
                                        std::string_view name) {
  const std::u32string needle = folded(std::u32string_view(trimmed_points(name)));
  if (needle.empty()) return nullptr;
  const auto same = [&needle](std::string_view text) {
    return !text.empty() && folded(text) == needle;
  };
  for (const InstalledApp& app : apps) {
    // The name may come from different sources, so it is compared with the visible name, the id
    // with and without its suffix, both program names and the window class.
    if (same(app.name) || same(app.id) || same(id_without_suffix(app.id)) ||
        same(file_name_of(app.try_exec)) || same(file_name_of(first_word(app.exec))) ||
        same(app.startup_wm_class)) {
      return &app;
    }
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> fit_icon_png(const std::vector<std::uint8_t>& png,
                                                      int size) {
  auto image = decode_image(png);
  if (!image) return std::nullopt;
  const auto width = static_cast<int>(image->width);
  const auto height = static_cast<int>(image->height);
  // An icon that fits is returned byte for byte and never enlarged, but it must still have
  // decoded.
  if (width <= size && height <= size) return png;
  // The smaller ratio keeps the proportions: 512x256 for size 64 gives 0.125 and so 64x32. The
  // floor of 1 matters for thin images, where 1000x3 would round to a height of 0.
  const double r = std::min(static_cast<double>(size) / width, static_cast<double>(size) / height);
  const int new_width = std::max(1, static_cast<int>(std::lround(width * r)));
  const int new_height = std::max(1, static_cast<int>(std::lround(height * r)));
  auto scaled = lanczos3(*image, new_width, new_height);
  if (!scaled) return std::nullopt;
  return encode_png(*scaled);
}

std::optional<std::vector<std::uint8_t>> app_icon_png(InstalledApps& apps, std::string_view name,
                                                      int size) {
  if (trimmed_points(name).empty()) return std::nullopt;
  // Held in a local because `app` points into it until the icon has been fetched.
  const std::vector<InstalledApp> listed = apps.list();
  const InstalledApp* app = match_installed_app(listed, name);
  if (app == nullptr || app->icon.empty()) return std::nullopt;
  auto png = apps.icon_png(app->icon, size);
  if (!png) return std::nullopt;
  return fit_icon_png(*png, size);
}

std::optional<std::string> app_icon(InstalledApps* apps, std::string_view source_app,
                                    const std::optional<std::filesystem::path>& folder) {
  const auto key = app_icon_key(source_app);
  // Without the desktop's list there is nothing to look in, and no miss worth remembering.
  if (!key || apps == nullptr) return std::nullopt;
  std::optional<std::filesystem::path> file;
  if (folder) {
    file = *folder / kAppIconFolder / (*key + ".png");
    if (auto cached = read_file(*file)) {
      // An empty file records an earlier miss, so the installed apps are not searched again while
      // it exists.
      if (cached->empty()) return std::nullopt;
      return data_url(*cached);
    }
  }
  const auto png = app_icon_png(*apps, source_app, kAppIconSize);
  if (file) {
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    // Opened even when no icon was found, which creates the empty file that marks the miss. Folder
    // or write errors are ignored, since the icon in hand can be returned without the cache.
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    if (out && png)
      out.write(reinterpret_cast<const char*>(png->data()),
                static_cast<std::streamsize>(png->size()));
  }
  if (!png) return std::nullopt;
  return data_url(*png);
}

}  // namespace tarno
