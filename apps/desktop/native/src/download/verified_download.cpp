/*
 * Downloads a file over HTTP into a ".part" file beside its target, hashes the bytes as they
 * arrive and renames it into place only when the digest matches. download_verified_file drives the
 * work: one Attempt per request, started again from zero if the server refuses the requested
 * range. libcurl calls back into the Attempt, which opens the partial file at the first body
 * bytes, then writes, hashes and reports. Callbacks can only stop a transfer, so they leave their
 * reason in flags that run reads afterwards. The remaining functions handle digests, source
 * addresses and status texts.
 */
#include "download/verified_download.h"

#include "download/models_folder.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#ifndef TARNO_MODEL_SOURCE_DEFAULT
#define TARNO_MODEL_SOURCE_DEFAULT ""
#endif

namespace fs = std::filesystem;

namespace tarno {

namespace {

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest new_digest() {
  Digest d(EVP_MD_CTX_new());
  if (d) EVP_DigestInit_ex(d.get(), EVP_sha256(), nullptr);
  return d;
}

// Finalising uses up the context, so call this once per digest.
std::string finish_hex(EVP_MD_CTX* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, out, &size);
  return hex_encode(out, size);
}

// Feeds the whole file into `digest`, 64 KiB at a time.
Status feed_file(const fs::path& path, EVP_MD_CTX* digest) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Unable to read " + path.string() + ": " + errno_text(errno));
  std::vector<unsigned char> buffer(kReadBuffer);
  for (;;) {
    auto n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Saved because close may change errno before the message is built.
      int code = errno;
      ::close(fd);
      return fail("Unable to read " + path.string() + ": " + errno_text(code));
    }
    if (n == 0) break;
    EVP_DigestUpdate(digest, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return done();
}

// Lets digests with blanks or a line feed around them still compare equal.
std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// Downloads may start on several threads; call_once makes the global set-up run once and finish
// before any of them goes on.
void curl_once() {
  static std::once_flag flag;
  std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request and its body. A 416 to a range request asks the caller for a fresh attempt.
class Attempt {
 public:
  // Request and sink are held by reference and must outlive the attempt. `offset` is the size of
  // the partial file already on disk, 0 when there is none.
  Attempt(const DownloadRequest& request, const DownloadSink& sink, fs::path part,
          std::uint64_t offset)
      : request_(request), sink_(sink), part_(std::move(part)), offset_(offset) {}
  // Closes the descriptor but leaves the partial file, so a later call can resume from it.
  ~Attempt() { close_part(); }

  // A cancelled transfer also comes back as Done, so callers must ask cancelled() before going on
  // to finish().
  enum class Result { Done, Restart };

  Outcome<Result> run(const std::string& url) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("Unable to create the download client: the client could not start");
    // begin() reads the answer through this pointer. The handle is freed when run returns, so
    // nothing may use curl_ after that.
    curl_ = curl.get();
    char error_text[CURL_ERROR_SIZE] = {0};
    // An open-ended range: with 1000 bytes on disk, "1000-" asks for everything from byte 1000 on.
    std::string range = std::to_string(offset_) + "-";
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text);
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Limits redirect targets as well, so a server cannot lead the client to another scheme such
    // as file.
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, request_.limits.connect_seconds);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBuffer));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    // Progress callbacks are off by default; without this on_tick would not run, and neither a
    // stall nor a cancel on a quiet line would be noticed.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Attempt::on_tick);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    if (offset_ > 0) curl_easy_setopt(curl_, CURLOPT_RANGE, range.c_str());

    // The silence clock starts before connecting, so waiting for the first byte counts as silence
    // too.
    last_bytes_at_ = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(curl_);
    // The flags are read before the curl code because a callback that stops the transfer also
    // produces a curl error, which would hide the real reason.
    if (cancelled_) return Result::Done;
    if (restart_) return Result::Restart;
    if (failure_) return fail(*failure_);
    if (code != CURLE_OK) {
      std::string cause = error_text[0] ? error_text : curl_easy_strerror(code);
      if (stalled_)
        cause = "nothing arrived for " + std::to_string(request_.limits.stall_seconds) + " seconds";
      // Once begin() has succeeded the host has clearly answered, so the failure is called an
      // interruption rather than an unreachable host.
      if (started_) return fail("The download was interrupted: " + cause);
      return fail("Unable to reach the download host: " + cause);
    }
    // An answer without a body never calls on_body, so its status is judged here. This is how an
    // empty 404 becomes a failure and an empty 200 still creates the partial file.
    if (!started_ && !begin()) {
      if (restart_) return Result::Restart;
      return fail(*failure_);
    }
    return Result::Done;
  }

  bool cancelled() const { return cancelled_; }

  // Closes the partial file and makes the verifying report; the digest is then final.
  Outcome<std::string> finish() {
    // Closed here rather than in the destructor so that a late write error is seen before the file
    // is installed. fd_ is cleared first, so the destructor will not close it again.
    if (fd_ >= 0) {
      int rc = ::close(fd_);
      fd_ = -1;
      if (rc != 0) return fail("Unable to write " + part_.string() + ": " + errno_text(errno));
    }
    sink_(DownloadReport{true, 0, 0});
    // The digest was fed during the transfer, so the file is not read again.
    return finish_hex(digest_.get());
  }

 private:
  bool cancel_raised() const {
    // A null pointer means the request cannot be cancelled.
    return request_.cancel && request_.cancel->load(std::memory_order_seq_cst);
  }

  // The answer's head is in: decide what the body means and open the partial file for it.
  bool begin() {
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // The server has nothing to send from this offset, for instance because the partial file is
    // already as long as the whole. Without an offset a 416 is an ordinary failure, so a fresh
    // attempt cannot ask for yet another.
    if (status == 416 && offset_ > 0) {
      restart_ = true;
      return false;
    }
    if (status < 200 || status > 299) {
      failure_ = "The download host returned " + http_status_text(status) + ".";
      return false;
    }
    // Stays negative when the server gives no length.
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    digest_ = new_digest();
    // Only 206 confirms that the body continues from the offset. A server that ignores the range
    // answers 200 with the whole file, which must replace the partial one instead of being added
    // to it.
    if (offset_ > 0 && status == 206) {
      // The digest must cover the whole file in order, so the bytes already on disk go in before
      // the new ones.
      if (auto fed = feed_file(part_, digest_.get()); !fed) {
        failure_ = fed.error();
        return false;
      }
      fd_ = ::open(part_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd_ < 0) {
        failure_ = "Unable to open " + part_.string() + ": " + errno_text(errno);
        return false;
      }
      received_ = offset_;
      if (length >= 0) {
        auto add = static_cast<std::uint64_t>(length);
        // A 206 gives the length of the remainder: offset 1000 and length 500 make a total of
        // 1500. An absurd length is capped at the largest value instead of wrapping round.
        total_ = add > std::numeric_limits<std::uint64_t>::max() - offset_
                     ? std::numeric_limits<std::uint64_t>::max()
                     : offset_ + add;
      } else {
        // Without a length the caller's estimate serves, raised to at least what is already there.
        total_ = std::max(request_.expected_bytes, offset_);
      }
    } else {
      fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        failure_ = "Unable to create " + part_.string() + ": " + errno_text(errno);
        return false;
      }
      received_ = 0;
      total_ = length >= 0 ? static_cast<std::uint64_t>(length) : request_.expected_bytes;
    }
    // Starting from received_ means the first report comes after kProgressStep new bytes, not at
    // once for the resumed ones.
    last_report_ = received_;
    // Set last, so a begin() that failed leaves the attempt marked as not started.
    started_ = true;
    return true;
  }

  bool take(const char* data, std::size_t size) {
    // Hashed before it is written; if the write then fails the attempt fails too, and this digest
    // is never used.
    EVP_DigestUpdate(digest_.get(), data, size);
    std::size_t written = 0;
    while (written < size) {
      auto n = ::write(fd_, data + written, size - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure_ = "Unable to write " + part_.string() + ": " + errno_text(errno);
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    received_ += size;
    if (received_ - last_report_ >= kProgressStep) {
      // The total is raised to the received count so that progress cannot pass 100 percent when
      // the estimate was too low or is 0. A last stretch shorter than the step gets no report of
      // its own.
      sink_(DownloadReport{false, received_, std::max(total_, received_)});
      last_report_ = received_;
    }
    return true;
  }

  // libcurl passes an element size of 1 and then the byte count. Returning that count accepts the
  // data; the error value ends the transfer.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self_ptr) {
    auto* self = static_cast<Attempt*>(self_ptr);
    if (self->cancel_raised()) {
      self->cancelled_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    // The first block triggers begin(); for a refused status it returns false, so an error page is
    // never written to the partial file.
    if (!self->started_ && !self->begin()) return CURL_WRITEFUNC_ERROR;
    return self->take(data, size) ? size : CURL_WRITEFUNC_ERROR;
  }

  // Also runs about once a second while the line is quiet, so a cancel does not wait for the
  // next bytes, and a silence is measured from the last byte rather than as an average.
  static int on_tick(void* self_ptr, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t) {
    auto* self = static_cast<Attempt*>(self_ptr);
    if (self->cancel_raised()) {
      self->cancelled_ = true;
      // Any value other than 0 makes libcurl abort the transfer.
      return 1;
    }
    auto now = std::chrono::steady_clock::now();
    // A change in the count restarts the clock. With a limit of 30 seconds, a slow line that
    // delivers one byte every 20 seconds goes on, while 30 seconds without a byte ends it.
    if (now_bytes != self->last_bytes_) {
      self->last_bytes_ = now_bytes;
      self->last_bytes_at_ = now;
    } else if (now - self->last_bytes_at_ >=
               std::chrono::seconds(self->request_.limits.stall_seconds)) {
      self->stalled_ = true;
      return 1;
    }
    return 0;
  }

  // Harmless to repeat, as fd_ is -1 once closed.
  void close_part() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const DownloadRequest& request_;
  const DownloadSink& sink_;
  fs::path part_;
  std::uint64_t offset_;
  CURL* curl_ = nullptr;
  Digest digest_;
  int fd_ = -1;
  bool started_ = false;
  bool restart_ = false;
  bool cancelled_ = false;
  bool stalled_ = false;
  // Counts this transfer only, without the resumed offset, unlike received_.
  curl_off_t last_bytes_ = 0;
  std::chrono::steady_clock::time_point last_bytes_at_;
  // The message for the caller, set by begin() and take(), which can themselves only return false.
  std::optional<std::string> failure_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t last_report_ = 0;
};

}  // namespace

// High half first: the byte 0xAF becomes "af". The result has two characters per byte.
std::string hex_encode(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Ignores letter case and surrounding blanks on both sides. A different length is a mismatch, so
// an empty expected value never matches a real digest.
bool digest_matches(std::string_view actual_hex, std::string_view expected) {
  expected = trim(expected);
  actual_hex = trim(actual_hex);
  if (expected.size() != actual_hex.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(expected[i]) != lower(actual_hex[i])) return false;
  }
  return true;
}

Outcome<std::string> sha256_file_hex(const fs::path& path) {
  auto digest = new_digest();
  if (auto fed = feed_file(path, digest.get()); !fed) return fed.failure();
  return finish_hex(digest.get());
}

ModelFileStatus file_matches_sha256(const fs::path& folder, const std::string& relative_path,
                                    std::string_view expected_sha256) {
  ModelFileStatus status;
  status.relative_path = relative_path;
  auto path = folder / fs::path(relative_path);
  struct stat info {};
  // stat follows links while lstat below does not, so a link to a file reports the size of that
  // file but counts as not present and not ok.
  if (::stat(path.c_str(), &info) == 0) status.bytes = static_cast<std::uint64_t>(info.st_size);
  struct stat own {};
  status.present = ::lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode);
  if (status.present) {
    auto actual = sha256_file_hex(path);
    // A file that cannot be read stays present but is not ok.
    status.ok = actual && digest_matches(*actual, expected_sha256);
  }
  return status;
}

std::string model_source_base() {
  // Read on each call; an empty variable counts as unset and the built-in default applies.
  if (const char* source = std::getenv("TARNO_MODEL_SOURCE"); source && source[0]) return source;
  return TARNO_MODEL_SOURCE_DEFAULT;
}

std::optional<std::string> model_source_host(std::string_view base) {
  if (auto scheme = base.find("://"); scheme != std::string_view::npos) {
    // The client fetches over nothing else, so any other source is none.
    auto name = base.substr(0, scheme);
    if (name != "http" && name != "https") return std::nullopt;
    base.remove_prefix(scheme + 3);
  }
  // The path is cut off before the search for "@", since a path may contain one too. A port stays
  // part of the result.
  base = base.substr(0, base.find_first_of("/?#"));
  // Credentials in the address are never shown.
  if (auto at = base.rfind('@'); at != std::string_view::npos) base.remove_prefix(at + 1);
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

// A complete address is used as it is and ignores the base. Otherwise exactly one slash joins the
// two: "base/models//" and "/ocr/a" give "base/models/ocr/a".
Outcome<std::string> resolve_model_url(std::string_view url, std::string_view base) {
  if (url.find("://") != std::string_view::npos) return std::string(url);
  if (base.empty()) return fail(kNoModelSource);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return std::string(base) + "/" + std::string(url);
}

std::string http_status_text(long code) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  char code_text[8];
  // Padded to three digits, so a status of 7 reads "007 <unknown status code>".
  std::snprintf(code_text, sizeof code_text, "%03ld", code);
  for (const auto& [number, phrase] : phrases)
    if (number == code) return std::string(code_text) + " " + phrase;
  return std::string(code_text) + " <unknown status code>";
}

Outcome<DownloadEnd> download_verified_file(const DownloadRequest& request,
                                            const DownloadSink& sink) {
  curl_once();
  const fs::path& target = request.target;
  std::error_code error;
  // Only a restart goes round again; each other outcome returns. Every round builds a new Attempt,
  // so flags and digest start clean.
  for (;;) {
    struct stat info {};
    // A regular file already at the target ends the call without a request and without hashing it.
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return DownloadEnd::Installed;
    if (!target.has_filename() || !target.has_parent_path()) return fail("Invalid download path.");
    // Before any folder is made: an empty group folder would pass for an installed copy.
    auto url = resolve_model_url(request.url, model_source_base());
    if (!url) return url.failure();
    auto folder = target.parent_path();
    if (auto made = create_private_dirs(folder))
      return fail("Unable to create " + folder.string() + ": " + made.message());

    fs::path part = target;
    // Being in the target's own folder keeps both names on one file system, which the rename at
    // the end needs.
    part += ".part";
    std::uint64_t offset = 0;
    // Whatever an earlier call left behind is resumed from its current size.
    if (::stat(part.c_str(), &info) == 0) offset = static_cast<std::uint64_t>(info.st_size);

    Attempt attempt(request, sink, part, offset);
    auto result = attempt.run(*url);
    // The partial file stays on disk here and after a cancel, ready for the next call.
    if (!result) return result.failure();
    if (attempt.cancelled()) return DownloadEnd::Cancelled;
    if (*result == Attempt::Result::Restart) {
      // With the partial file gone, the next round finds offset 0 and asks for the whole file.
      fs::remove(part, error);
      continue;
    }
    auto actual = attempt.finish();
    if (!actual) return actual.failure();
    if (!digest_matches(*actual, request.expected_sha256)) {
      // Removed because a later call would otherwise resume from the wrong bytes and fail again.
      fs::remove(part, error);
      std::string name = target.filename().string();
      if (name.empty()) name = "The download";
      return fail(name + " failed its checksum (expected " + request.expected_sha256 + ", got " +
                  *actual + "). Nothing was installed.");
    }
    // The rename puts the complete file in place in one step, so a reader of the target never sees
    // half of it.
    if (::rename(part.c_str(), target.c_str()) != 0)
      return fail("Unable to install " + target.string() + ": " + errno_text(errno));
    return DownloadEnd::Installed;
  }
}

}  // namespace tarno
