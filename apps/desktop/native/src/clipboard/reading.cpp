// Clipboard reading in the order of its steps.
#include "clipboard/reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "clipboard/fingerprint.h"
#include "clipboard/image.h"
#include "core/utf8.h"

namespace tarno {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the targets offered on the clipboard into one payload and a fingerprint. capture_clipboard
// takes the target list once, and the later steps check it before they read. It tries a file list
// first, then reads text and HTML, uses these to decide whether a picture is worth decoding, and
// falls back to HTML or text when no picture comes out. A read or decode that fails returns an
// empty optional, which sends control to the next target or step. The privacy markers are put on
// the payload and do not stop the capture.
bool offered(const std::vector<std::string>& targets, std::string_view name) {
  return std::find(targets.begin(), targets.end(), name) != targets.end();
}

// Trailing NULs go before the UTF-8 conversion, so the same text with and without a terminator
// gives the same string and the same fingerprint.
std::string as_text(const Bytes& bytes) {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Some owners end their text with a NUL.
  while (!view.empty() && view.back() == '\0') view.remove_suffix(1);
  return utf8_lossy(view);
}

// Each Latin-1 byte is its own code point, so 0xE9 becomes U+00E9 and is then written as two UTF-8
// bytes. NUL bytes are dropped wherever they stand, not just at the end.
std::string latin1_text(const Bytes& bytes) {
  std::u32string points;
  for (std::uint8_t b : bytes) {
    if (b != 0) points.push_back(b);
  }
  return encode_utf8(points);
}

// HTML from browsers may come as UTF-16 with a byte-order mark.
std::string html_text(const Bytes& bytes) {
  // Only the little-endian mark FF FE leads here; everything else is read as UTF-8 below.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::u32string points;
    // Starts after the mark and needs two bytes per unit, so an odd last byte is ignored.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      char32_t unit = bytes[i] | (char32_t(bytes[i + 1]) << 8);
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
        const char32_t low = bytes[i + 2] | (char32_t(bytes[i + 3]) << 8);
        if (low >= 0xDC00 && low < 0xE000) {
          // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600. The extra step of i then passes over the low half.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        } else {
          // A high half without its low half becomes the replacement character, and i stays put so
          // that the following unit is still read by itself.
          unit = 0xFFFD;
        }
      } else if (unit >= 0xD800 && unit < 0xE000) {
        unit = 0xFFFD;
      }
      if (unit == 0) continue;
      points.push_back(unit);
    }
    return encode_utf8(points);
  }
  return as_text(bytes);
}

// A target that is offered but cannot be read passes the turn to the next one, while a successful
// read ends the search even when its text is empty. STRING comes last because Latin-1 holds
// nothing above U+00FF.
std::optional<std::string> read_text(Clipboard& clipboard,
                                     const std::vector<std::string>& targets) {
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    if (!offered(targets, target)) continue;
    if (auto bytes = clipboard.read(target)) return as_text(*bytes);
  }
  if (offered(targets, "STRING")) {
    if (auto bytes = clipboard.read("STRING")) return latin1_text(*bytes);
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> file_uri_path(std::string_view uri) {
  if (!ascii_lower(uri.substr(0, 7)).starts_with("file://")) return std::nullopt;
  std::string_view rest = uri.substr(7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host = ascii_lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it is kept as an ordinary character instead of
    // failing the URI.
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex_value(rest[i + 1]) >= 0 &&
        hex_value(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

struct Picture {
  Image image;
  std::string pixel_hash;
};

// Expects the picture as it should be shown, already turned upright, because the dimensions, the
// perceptual hash and both thumbnails are taken from these pixels.
void add_derivatives(ClipPayload& payload, const Image& shown) {
  payload.image_dimensions = std::to_string(shown.width) + "x" + std::to_string(shown.height);
  payload.perceptual_hash = image_perceptual_hash(shown);
  payload.list_thumbnail = encode_png_thumbnail(shown, 128);
  payload.card_thumbnail = encode_png_thumbnail(shown, 512);
}

void add_context(Clipboard& clipboard, const std::vector<std::string>& targets,
                 ClipPayload& payload) {
  payload.source_app = clipboard.owner_application();
  const PrivacyMarkers markers = clipboard_privacy_excluded(clipboard, targets);
  payload.concealed = markers.concealed;
  payload.transient = markers.transient;
}

const char* picture_mime_for_extension(const std::filesystem::path& path) {
  const std::string ext = ascii_lower(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".webp") return "image/webp";
  return nullptr;
}

// A payload for one picture file, or none when any step fails.
std::optional<ClipPayload> single_image_file(const std::string& path) {
  // The extension decides the MIME type and is tested first, so other files are never opened.
  const char* mime = picture_mime_for_extension(path);
  if (!mime) return std::nullopt;
  auto bytes = read_image_file(path);
  if (!bytes) return std::nullopt;
  auto decoded = decode_image(*bytes);  // the header's size is checked before decoding
  if (!decoded) return std::nullopt;
  const int orientation = read_orientation(*bytes);
  ClipPayload payload;
  // Hashed before the orientation is applied, because the next line moves the pixels out of
  // decoded.
  payload.pixel_hash = format_pixel_hash(decoded->rgba, decoded->width, decoded->height);
  const Image shown = apply_orientation(std::move(decoded).value(), orientation);
  add_derivatives(payload, shown);
  // The blob keeps the file's own bytes, while the thumbnails and dimensions describe the oriented
  // picture. The move comes last since decoding and read_orientation still needed the bytes.
  payload.blob = std::move(bytes);
  payload.mime = mime;
  return payload;
}

// The clipboard's picture with the bytes it came in.
struct ClipboardPicture {
  Image image;
  Bytes bytes;
  bool png = false;
};

// Returns the first offer that can be both read and decoded; a broken PNG offer still leaves BMP
// and JPEG to try.
std::optional<ClipboardPicture> read_picture(Clipboard& clipboard,
                                             const std::vector<std::string>& targets) {
  for (const char* target : {"image/png", "image/bmp", "image/jpeg"}) {
    if (!offered(targets, target)) continue;
    auto bytes = clipboard.read(target);
    if (!bytes) continue;
    auto image = decode_image(*bytes);
    if (!image) continue;
    // The format is taken from the bytes and not from the target's name, since capture_clipboard
    // stores the bytes unchanged as image/png when this is true. It must be worked out before the
    // bytes are moved.
    const bool png = sniff_image_format(*bytes) == ImageFormat::Png;
    return ClipboardPicture{std::move(image).value(), std::move(*bytes), png};
  }
  return std::nullopt;
}

// Zero-width characters such as U+200B are not in this set, so text made of them counts as
// visible.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_ascii_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// The search resumes behind the inserted text, so a replacement is never scanned again. The from
// text must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// One URI that is not a local file rejects the whole offer, so a mixed list is never captured in
// part. Blank lines and "#" comment lines are skipped, and an offer with no paths left gives none.
std::optional<std::vector<std::string>> file_paths_of(std::string_view offer, bool gnome) {
  std::vector<std::string> paths;
  bool first = true;
  std::size_t start = 0;
  while (start <= offer.size()) {
    auto end = offer.find('\n', start);
    if (end == std::string_view::npos) end = offer.size();
    std::string_view line = offer.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (gnome && first) {
      first = false;
      if (line == "copy" || line == "cut") continue;
    }
    first = false;
    if (line.empty() || line.front() == '#') continue;
    auto path = file_uri_path(line);
    if (!path) return std::nullopt;
    paths.push_back(utf8_lossy(*path));
    if (end == offer.size()) break;
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
  // Opened without following a link, then checked on the open file so it cannot be swapped.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<Bytes> out;
  // Checks the open descriptor, not the path. O_NONBLOCK kept the open from waiting on a FIFO
  // without a writer, and the regular-file test turns such a FIFO away here, along with devices
  // and directories.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      std::uint64_t(info.st_size) <= kMaxImageFileBytes) {
    // The file can grow after the check: read at most one byte past the limit to notice it.
    Bytes bytes(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
      // A full buffer means the file has grown since fstat. The buffer doubles up to one byte past
      // the limit; once that last byte is filled too, the loop stops and the size test below
      // rejects the result.
      if (have == bytes.size()) {
        if (bytes.size() > kMaxImageFileBytes) break;
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxImageFileBytes + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0) {
        // An error midway discards what was read, so a truncated picture is never returned.
        have = 0;
        break;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    if (have > 0 && have <= kMaxImageFileBytes) {
      bytes.resize(have);
      out = std::move(bytes);
    }
  }
  close(fd);
  return out;
}

PrivacyMarkers clipboard_privacy_excluded(Clipboard& clipboard,
                                          const std::vector<std::string>& targets) {
  PrivacyMarkers markers;
  markers.concealed = offered(targets, "ExcludeClipboardContentFromMonitorProcessing") ||
                      offered(targets, "Clipboard Viewer Ignore");
  // The hint is read only when no target name has settled the matter already. White space and
  // trailing NULs around the value are ignored, but "secret" must match in lower case.
  if (!markers.concealed && offered(targets, "x-kde-passwordManagerHint")) {
    if (auto hint = clipboard.read("x-kde-passwordManagerHint")) {
      markers.concealed = trim_ascii_space(as_text(*hint)) == "secret";
    }
  }
  for (const char* name : {"CanIncludeInClipboardHistory", "CanUploadToCloudClipboard"}) {
    if (!offered(targets, name)) continue;
    auto value = clipboard.read(name);
    // A value that cannot be read or is shorter than four bytes counts as a refusal, so doubt
    // leads to transient.
    if (!value || value->size() < 4) {
      markers.transient = true;
      continue;
    }
    // Little-endian 32-bit flag: 01 00 00 00 is 1 and permits, 00 00 00 00 is 0 and marks the
    // capture transient. The cast keeps the top byte from being shifted into the sign bit of an
    // int.
    const std::uint32_t flag =
        (*value)[0] | ((*value)[1] << 8) | ((*value)[2] << 16) | (std::uint32_t((*value)[3]) << 24);
    if (flag == 0) markers.transient = true;
  }
  return markers;
}

// Walks the markup once, jumping over comments, tags and elements whose content is not displayed,
// and stops at the first text that is not blank. "<p>&nbsp;</p>" gives false,
// "<style>p{}</style><b>Hi</b>" gives true at "Hi". An unclosed comment or tag hides everything
// after it.
bool html_has_visible_text(std::string_view html) {
  // Tags are found in the lowered copy but text is cut from the original at the same offsets, so
  // lowering must not change the length.
  const std::string lower = ascii_lower(html);
  std::size_t at = 0;
  while (at < lower.size()) {
    if (lower.compare(at, 4, "<!--") == 0) {
      const auto end = lower.find("-->", at + 4);
      if (end == std::string::npos) return false;
      at = end + 3;
      continue;
    }
    if (lower[at] == '<') {
      const auto close = lower.find('>', at);
      if (close == std::string::npos) return false;
      std::size_t name_end = at + 1;
      // Closing tags and "<!doctype" give an empty name here, which matches no skipped element, so
      // just the tag itself is passed over.
      while (name_end < lower.size() && ((lower[name_end] >= 'a' && lower[name_end] <= 'z') ||
                                         (lower[name_end] >= '0' && lower[name_end] <= '9'))) {
        ++name_end;
      }
      const std::string name = lower.substr(at + 1, name_end - at - 1);
      at = close + 1;
      static const char* kSkipped[] = {"xml", "head", "style", "title", "script", "template"};
      const bool skipped = std::any_of(std::begin(kSkipped), std::end(kSkipped),
                                       [&](const char* n) { return name == n; });
      // A self-closed tag such as "<script/>" has no content to jump over. For the others the scan
      // continues behind the end tag, and a missing end tag hides the rest.
      if (skipped && lower[close - 1] != '/') {
        const auto end_tag = lower.find("</" + name, at);
        if (end_tag == std::string::npos) return false;
        const auto end_close = lower.find('>', end_tag);
        if (end_close == std::string::npos) return false;
        at = end_close + 1;
      }
      continue;
    }
    auto next = lower.find('<', at);
    if (next == std::string::npos) next = lower.size();
    std::string piece(html.substr(at, next - at));
    replace_all(piece, "&nbsp;", " ");
    replace_all(piece, "&#160;", " ");
    replace_all(piece, "&#xa0;", " ");
    // Trimmed as Unicode white space: a no-break space left by the page counts as blank too.
    auto points = decode_utf8(piece);
    // Text that does not decode as UTF-8 cannot be judged blank, so it counts as visible.
    if (!points) return true;
    const bool blank = std::all_of(points->begin(), points->end(), is_unicode_white_space);
    if (!blank) return true;
    at = next;
  }
  return false;
}

// True when the text gives no reason to prefer it over a picture: it is absent, blank, or a single
// address with one of the prefixes below. White space inside the trimmed text means prose, so a
// sentence that begins with a link gives false.
bool text_points_to_image(const std::optional<std::string>& text) {
  if (!text) return true;
  auto points = decode_utf8(*text);
  if (!points) return false;
  auto first = std::find_if_not(points->begin(), points->end(), is_unicode_white_space);
  // base() turns the reverse position into a forward one just past the last non-blank character.
  // For blank text, first is then the end and last the beginning, which the next test catches.
  auto last = std::find_if_not(points->rbegin(), points->rend(), is_unicode_white_space).base();
  if (first >= last) return true;
  if (std::any_of(first, last, is_unicode_white_space)) return false;
  const std::string trimmed = ascii_lower(encode_utf8(std::u32string(first, last)));
  for (const char* prefix : {"http://", "https://", "file:", "data:image/", "blob:"}) {
    if (trimmed.starts_with(prefix)) return true;
  }
  return false;
}

ClipboardReadResult capture_clipboard(Clipboard& clipboard,
                                      const std::optional<std::string>& last_pixel_hash) {
  const std::vector<std::string> targets = clipboard.targets();
  if (targets.empty()) return NothingToCapture{};

  // 1. A file list.
  std::optional<std::vector<std::string>> paths;
  for (const auto& [target, gnome] :
       {std::pair{"x-special/gnome-copied-files", true}, std::pair{"text/uri-list", false}}) {
    // The GNOME list is tried first; the plain URI list is read only if that one is absent,
    // unreadable or rejected.
    if (paths || !offered(targets, target)) continue;
    if (auto bytes = clipboard.read(target)) {
      paths = file_paths_of(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), gnome);
    }
  }
  if (paths) {
    std::string joined;
    for (std::size_t i = 0; i < paths->size(); ++i) {
      if (i) joined += '\n';
      joined += (*paths)[i];
    }
    // Built from the paths even when the payload becomes a single picture, so the same file copied
    // again has the same fingerprint whatever its content.
    const std::string fingerprint = clip_fingerprint("files", joined);
    std::optional<ClipPayload> payload;
    if (paths->size() == 1) payload = single_image_file(paths->front());
    // Several paths, or one file that is no usable picture, are captured as a list whose text is
    // the paths, one per line.
    if (!payload) {
      payload.emplace();
      payload->text = joined;
      payload->files = *paths;
      payload->mime = "application/x-tarno-file-list";
    }
    add_context(clipboard, targets, *payload);
    return Captured{std::move(*payload), fingerprint};
  }

  // 2. Text and HTML.
  std::optional<std::string> text = read_text(clipboard, targets);
  // Empty text is turned into no text, so that the picture test and the final step treat both
  // alike.
  if (text && text->empty()) text.reset();
  std::optional<std::string> html;
  if (offered(targets, "text/html")) {
    if (auto bytes = clipboard.read("text/html")) {
      std::string decoded = html_text(*bytes);
      if (!decoded.empty()) html.emplace(std::move(decoded));
    }
  }

  // 3. Whether a picture is worth trying.
  bool try_picture = false;
  // Visible HTML text beats a picture offered beside it. HTML that holds just an image tag asks
  // for the picture, and without either sign the plain text decides.
  if (html && html_has_visible_text(*html)) {
    try_picture = false;
  } else if (html && ascii_lower(*html).find("<img") != std::string::npos) {
    try_picture = true;
  } else {
    try_picture = text_points_to_image(text);
  }

  // 4. A picture.
  if (try_picture) {
    if (auto picture = read_picture(clipboard, targets)) {
      const Image& image = picture->image;
      std::string key = format_pixel_hash(image.rgba, image.width, image.height);
      // Compared before thumbnails and PNG encoding, so a repeated picture costs only its read,
      // decode and hash.
      if (last_pixel_hash && key == *last_pixel_hash) return SameImage{};
      ClipPayload payload;
      add_derivatives(payload, image);
      // A PNG offer already is the picture encoded as PNG; anything else is encoded now.
      if (picture->png) {
        payload.blob = std::move(picture->bytes);
      } else {
        payload.blob = encode_png(image);
      }
      // If encoding failed, control falls through to the text step, where HTML or text can still
      // be captured.
      if (payload.blob) {
        // write_image_data_url builds the same "hash:WIDTHxHEIGHT" string; change both together,
        // or the program's own pictures would be captured again.
        const std::string fingerprint =
            clip_fingerprint("image", *payload.perceptual_hash + ":" + *payload.image_dimensions);
        add_context(clipboard, targets, payload);
        payload.mime = "image/png";
        payload.pixel_hash = std::move(key);
        return Captured{std::move(payload), fingerprint};
      }
    }
  }

  // 5. Text.
  std::string fingerprint;
  ClipPayload payload;
  // HTML gives the fingerprint and MIME type when present, but the plain text still travels in the
  // payload. The fingerprint is taken before the strings are moved.
  if (html) {
    fingerprint = clip_fingerprint("html", *html);
    payload.mime = "text/html";
  } else if (text) {
    fingerprint = clip_fingerprint("text", *text);
    payload.mime = "text/plain";
  } else {
    return NothingToCapture{};
  }
  payload.text = std::move(text);
  payload.html = std::move(html);
  add_context(clipboard, targets, payload);
  return Captured{std::move(payload), fingerprint};
}

}  // namespace tarno
