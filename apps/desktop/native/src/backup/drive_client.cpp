// The cloud drive's archive transfers on libcurl. TLS trusts the system's certificate store (the
// library's default bundle). Each command makes its own client; an upload's worker thread, its
// channel and its progress record live only for that upload.
#include "backup/drive_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "backup/staging.h"
#include "core/reply_channel.h"
#include "core/threads.h"
#include "core/utf8.h"

namespace tarno {
namespace {

// Moves archives between staged files and Google Drive with libcurl's blocking calls. An upload
// first posts the metadata to open a session, takes the PUT address from the Location header, then
// sends the file on a worker thread while the caller polls for the outcome and for stalls through
// a shared UploadProgress. A download runs on the calling thread: curl's callbacks feed one
// DownloadSink, which creates the staged file and removes it again unless the function finishes.
// An HTTP error status is a normal answer carrying status and text, while transport, file and
// setup trouble becomes a failure.
constexpr long kConnectLimitMs = 30'000;
// Used twice: as the silence before the first probe and as the gap between probes.
constexpr long kKeepAliveIdleSecs = 30;
// Bounds the session request alone. The PUT and the download may take as long as the archive needs
// and are judged by idle time instead.
constexpr long kSessionLimitMs = 120'000;

// One deleter for both handle kinds; the pointer's type picks the overload. Freeing a list frees
// its whole chain, so a Headers must hold the first node.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Curl = std::unique_ptr<CURL, CurlFree>;
using Headers = std::unique_ptr<curl_slist, CurlFree>;

bool is_loopback_http(std::string_view url) {
  for (std::string_view host :
       {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:", "http://[::1]/"}) {
    if (url.starts_with(host)) return true;
  }
  return false;
}

// A header value the pages hand over must not be able to end its line.
bool is_header_safe(std::string_view value) {
  for (const char c : value) {
    // Without the cast, a platform with signed char would see a UTF-8 byte such as 0xC3 as
    // negative, below 0x20, and refuse it.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// curl writes to the buffer only when it has details, so the buffer must start with a zero byte;
// an empty one falls back to the general text for the code.
std::string curl_text(CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The client every request starts from: the build's user agent, 30 s to connect, keep-alive
// probes after 30 s of silence, no redirects and no overall time limit.
Outcome<Curl> drive_http_client(const DriveClientSettings& settings, const std::string& url,
                                char* error_text) {
  static std::once_flag once;
  // Uploads and downloads can start on different threads, and call_once makes the others wait
  // until the library's global setup is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const bool plain = settings.allow_loopback_http && is_loopback_http(url);
  if (!plain && !url.starts_with("https://")) {
    return fail("Unable to build the HTTP client: the Google Drive address must be https.");
  }
  Curl curl(curl_easy_init());
  if (!curl) return fail("Unable to build the HTTP client: curl_easy_init failed");
  CURL* c = curl.get();
  // The && chain stops at the first refused option, so the single check at the end covers them
  // all.
  bool built = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // The handle keeps this pointer and does not own the memory, so the caller's buffer must outlive
  // the handle.
  built = built && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  built = built && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https") == CURLE_OK;
  // A 3xx therefore comes back as an ordinary status, and the bearer token is not carried on to
  // another address.
  built = built && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // Keeps curl from using signals for its timeouts, which would not be sound in a process with
  // several threads.
  built = built && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  built = built && curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str()) == CURLE_OK;
  built = built && curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs) == CURLE_OK;
  built = built && curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
  built = built && curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSecs) == CURLE_OK;
  built = built && curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, kKeepAliveIdleSecs) == CURLE_OK;
  // A loopback fake must not be sent to a proxy named in the environment.
  if (plain) built = built && curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
  if (!built) return fail("Unable to build the HTTP client: an option was refused");
  return curl;
}

// curl treats any returned count other than the one it passed as an error and ends the transfer,
// so the full size is answered.
std::size_t append_text(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The response headers of the last response (a new status line starts them again).
struct SessionHead {
  std::optional<std::string> location;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* head = static_cast<SessionHead*>(user);
    const std::string_view line(data, size * count);
    // curl reports interim responses too. After "HTTP/1.1 100 Continue" comes a second status
    // line, and only headers that follow the last one may count.
    if (line.starts_with("HTTP/")) head->location.reset();
    constexpr std::string_view kName = "location:";
    if (line.size() >= kName.size()) {
      bool same = true;
      for (std::size_t i = 0; i < kName.size() && same; ++i) {
        // HTTP field names ignore case, and HTTP/2 sends them in lower case. The cast is needed
        // because tolower is undefined for negative values.
        same = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == kName[i];
      }
      if (same) {
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t')) {
          value.remove_suffix(1);
        }
        head->location = std::string(value);
      }
    }
    return size * count;
  }
};

// What the upload's worker and its watchdog share: the time of the last read of the archive, in
// milliseconds since the upload began, and whether the watchdog has given up on it.
struct UploadProgress {
  // Keeps the clock by reference, so the clock must outlive both the worker and the watchdog.
  explicit UploadProgress(const Clock& c) : clock(c), began(c.now()) {}
  const Clock& clock;
  std::chrono::steady_clock::time_point began;
  // The two atomics are the only fields that change while the worker runs: it writes last_read_ms,
  // and the watchdog writes abandoned.
  std::atomic<std::int64_t> last_read_ms{0};
  std::atomic<bool> abandoned{false};

  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - began).count();
  }
};

// The archive through one 1 MiB buffer, exactly `remaining` bytes, noting the time after every
// read.
class UploadProgressReader {
 public:
  // Takes ownership of `fd`, which the destructor closes. `size` is the length promised to the
  // server, so bytes added to the file later are not sent.
  UploadProgressReader(int fd, std::uint64_t size, std::shared_ptr<UploadProgress> progress)
      : fd_(fd), remaining_(size), buffer_(kCopyPiece), progress_(std::move(progress)) {}
  ~UploadProgressReader() { ::close(fd_); }
  UploadProgressReader(const UploadProgressReader&) = delete;
  UploadProgressReader& operator=(const UploadProgressReader&) = delete;

  static std::size_t on_read(char* into, std::size_t size, std::size_t count, void* user) {
    return static_cast<UploadProgressReader*>(user)->read(into, size * count);
  }

  const std::string& error() const { return error_; }

 private:
  std::size_t read(char* into, std::size_t wanted) {
    // Refills only when the buffer is used up, so unread bytes are never overwritten. Once
    // `remaining_` is 0 and the buffer is drained, the copy below takes 0 bytes, and returning 0
    // tells curl that the body has ended.
    if (at_ == filled_ && remaining_ > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kCopyPiece));
      std::size_t got = 0;
      if (auto failure = read_some_fd(fd_, std::span(buffer_.data(), want), got)) {
        error_ = failure.message();
        return CURL_READFUNC_ABORT;
      }
      // The file has become shorter than the size announced. Returning 0 here would look like a
      // normal end, so the transfer is aborted with a reason of its own.
      if (got == 0) {
        error_ = "the backup ended before its size";
        return CURL_READFUNC_ABORT;
      }
      at_ = 0;
      // A short read is fine: `filled_` takes what came, and the next refill asks for the rest.
      filled_ = got;
      remaining_ -= got;
    }
    const std::size_t n = std::min(wanted, filled_ - at_);
    std::memcpy(into, buffer_.data() + at_, n);
    at_ += n;
    // Stamped on each call from curl, even one served from the buffer, so the time shows that the
    // connection is still taking data.
    progress_->last_read_ms.store(progress_->elapsed_ms());
    return n;
  }

  int fd_;
  std::uint64_t remaining_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  std::shared_ptr<UploadProgress> progress_;
  std::string error_;
};

// The PUT of the whole archive to the session address; its outcome goes to the watchdog.
void run_drive_upload(Curl curl, Headers headers, std::unique_ptr<UploadProgressReader> reader,
                      std::shared_ptr<UploadProgress> progress, std::uint64_t size,
                      std::shared_ptr<std::vector<char>> error_text,
                      ReplySender<DriveUpload> outcome, std::stop_token stop) {
  // curl holds a plain pointer to this object, so it has to live in this frame until
  // curl_easy_perform returns.
  struct Abort {
    std::shared_ptr<UploadProgress> progress;
    std::stop_token stop;
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
      auto* self = static_cast<Abort*>(user);
      // A non-zero answer makes curl end the transfer. curl also calls this while no data moves,
      // which is what lets a stalled PUT stop.
      return self->stop.stop_requested() || self->progress->abandoned.load() ? 1 : 0;
    }
  } abort{progress, std::move(stop)};
  std::string body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // With the size known, curl sends a Content-Length instead of a chunked body.
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kCopyPiece));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &UploadProgressReader::on_read);
  curl_easy_setopt(c, CURLOPT_READDATA, reader.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_text);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // Progress reporting is off by default, and the abort callback would not be called without this.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Abort::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abort);
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // When the reader aborts, curl knows only that a callback stopped it, so the reader's own text
    // is preferred.
    const std::string why =
        !reader->error().empty() ? reader->error() : curl_text(code, error_text->data());
    outcome.send(fail("The upload to Google Drive failed: " + why));
    return;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Sent for any status, 4xx and 5xx included; the caller reads success from the number. The body
  // may hold any bytes, hence the lossy conversion to UTF-8.
  outcome.send(DriveUpload{static_cast<std::uint16_t>(status), utf8_lossy(body)});
}

}  // namespace

// Encodes byte by byte, leaving only the unreserved characters of a URL as they are: "a/b" becomes
// "a%2Fb", and "é" in UTF-8 (C3 A9) becomes "%C3%A9".
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // The high half of the byte comes first: 0x2F gives index 2, then 15, so "2F".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Accepts tabs and printable ASCII, and refuses an empty address. It does not look at the scheme;
// drive_http_client checks that next.
bool is_usable_session_address(std::string_view location) {
  if (location.empty()) return false;
  for (const char c : location) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

Outcome<DriveUpload> upload_drive_archive(const std::filesystem::path& folder,
                                          const DriveClientSettings& settings,
                                          std::string_view name, std::string_view access_token,
                                          const std::string& metadata_json,
                                          std::string_view content_type, const Clock& clock) {
  auto path = backup_archive_path(folder, name);
  if (!path) return path.failure();
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, so only a file in the folder
  // itself is sent.
  const int fd = ::open(path.value().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("Unable to open the backup: " + system_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail("Unable to open the backup: " + system_text(error));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto progress = std::make_shared<UploadProgress>(clock);
  // From here the reader owns the descriptor, so each early return below closes the file.
  auto reader = std::make_unique<UploadProgressReader>(fd, size, progress);
  if (!is_header_safe(access_token) || !is_header_safe(content_type)) {
    return fail("Google Drive could not be reached: a request header was not valid.");
  }

  // The resumable session.
  auto error_text = std::make_unique<char[]>(CURL_ERROR_SIZE);
  error_text[0] = '\0';
  auto session =
      drive_http_client(settings,
                        settings.api_url +
                            "/upload/drive/v3/files?uploadType=resumable&fields=id,createdTime,"
                            "appProperties",
                        error_text.get());
  if (!session) return session.failure();
  Headers headers;
  // The announced length is the one the reader will deliver. The empty "Expect:" stops curl from
  // adding "Expect: 100-continue" and waiting for an answer before it sends the body.
  for (const std::string& line :
       {"Authorization: Bearer " + std::string(access_token),
        std::string("Content-Type: application/json; charset=UTF-8"),
        "X-Upload-Content-Type: " + std::string(content_type),
        "X-Upload-Content-Length: " + std::to_string(size), std::string("Expect:")}) {
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    // A failed append leaves the old list untouched and still owned by `headers`, which frees it
    // on return.
    if (longer == nullptr) return fail("Unable to build the HTTP client: out of memory");
    (void)headers.release();
    // curl_slist_append answers the same first node once the list exists. Without the release
    // above, reset would free the very list it is about to hold.
    headers.reset(longer);
  }
  SessionHead head;
  std::string body;
  CURL* c = session.value().get();
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl does not copy this text, so it must stay alive until the request is done; the caller's
  // reference does that.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, metadata_json.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(metadata_json.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kSessionLimitMs);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &SessionHead::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_text);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (const CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
    return fail("Google Drive could not be reached: " + curl_text(code, error_text.get()));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A refusal, such as 401 for an expired token, is answered with its status and text, and the
  // archive is never sent.
  if (!is_success(status)) return DriveUpload{static_cast<std::uint16_t>(status), utf8_lossy(body)};
  if (!head.location || !is_usable_session_address(*head.location)) {
    return fail("Google Drive did not start the upload.");
  }

  // The PUT, on a worker of its own; the watchdog below only waits and compares times.
  auto put_error_text = std::make_shared<std::vector<char>>(CURL_ERROR_SIZE, '\0');
  auto put = drive_http_client(settings, *head.location, put_error_text->data());
  if (!put) return put.failure();
  Headers put_headers;
  // The access token goes with the session request only; the PUT does not carry it.
  for (const std::string& line :
       {"Content-Type: " + std::string(content_type), std::string("Expect:")}) {
    curl_slist* longer = curl_slist_append(put_headers.get(), line.c_str());
    if (longer == nullptr) return fail("Unable to build the HTTP client: out of memory");
    (void)put_headers.release();
    put_headers.reset(longer);
  }
  auto [sender, receiver] = reply_channel<DriveUpload>("The upload to Google Drive failed.");
  // Restarts the clock so that time spent opening the session does not count as idle. `began` is
  // not atomic, so this must come before the worker starts.
  progress->began = clock.now();
  progress->last_read_ms.store(0);
  // The handles move into the worker and the rest is shared or copied, because this function can
  // return on a stall while curl_easy_perform is still running there.
  auto started = thread_registry().run(
      "drive-upload", [curl = std::move(put).value(), put_headers = std::move(put_headers),
                       reader = std::move(reader), progress, size, sender = std::move(sender),
                       put_error_text](std::stop_token stop) mutable {
        run_drive_upload(std::move(curl), std::move(put_headers), std::move(reader), progress, size,
                         put_error_text, std::move(sender), std::move(stop));
      });
  if (!started) return fail("The upload to Google Drive failed: " + started.error());

  // The watchdog.
  for (;;) {
    // The outcome is looked for before the idle time, so an upload that has finished is never
    // reported as stalled.
    if (auto outcome = receiver.wait_for(settings.watchdog_poll)) return std::move(*outcome);
    // The difference is signed: a read stamped just after the elapsed time was taken gives a small
    // negative value, which is not a stall. The wait for the server's reply after the last read
    // counts as idle too.
    const auto idle = progress->elapsed_ms() - progress->last_read_ms.load();
    if (idle > settings.stall_limit.count()) {
      // The worker is not joined here. It sees the flag in its progress callback, ends the PUT and
      // frees its own handles.
      progress->abandoned.store(true);
      return fail(std::string(kUploadStalled));
    }
  }
}

namespace {

// The download's response: its text when it fails, or the staged file its body is copied into
// through one 1 MiB buffer.
struct DownloadSink {
  // The address of the sink is given to curl, so it must stay in place during the transfer. A
  // non-negative `fd` means there is an unfinished file that the sink must remove.
  CURL* curl = nullptr;
  const std::filesystem::path* folder = nullptr;
  const Clock* clock = nullptr;
  std::chrono::milliseconds stall_limit{};
  std::chrono::steady_clock::time_point last_bytes;
  bool stalled = false;
  bool decided = false;
  long status = 0;
  std::string text;
  std::optional<std::string> failure;  // the answer when the copy or the file failed
  int fd = -1;
  std::string name;
  std::filesystem::path path;
  std::vector<std::uint8_t> buffer;
  std::uint64_t written = 0;

  ~DownloadSink() { discard(); }

  void discard() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
      (void)::unlink(path.c_str());
    }
  }

  bool create() {
    auto fresh = new_staged_archive(*folder);
    if (!fresh) {
      failure = fresh.error();
      return false;
    }
    name = std::move(fresh.value().first);
    path = std::move(fresh.value().second);
    // O_EXCL refuses a file that exists already. `fd` then stays -1, so discard() does not delete
    // a file this sink did not make.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      failure = "Unable to save the backup: " + system_text(errno);
      return false;
    }
    buffer.reserve(kCopyPiece);
    return true;
  }

  bool flush() {
    if (auto error = write_all_fd(fd, buffer)) {
      failure = "The download from Google Drive failed: " + error.message();
      return false;
    }
    // Counts only bytes that were written, so the total is right only after the last partial
    // buffer has been flushed.
    written += buffer.size();
    buffer.clear();
    return true;
  }

  // The status is read once, at the first body bytes, and decides whether the body is text or
  // archive. `decided` also tells the caller later that a response had begun.
  void decide() {
    if (decided) return;
    decided = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  }

  static std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<DownloadSink*>(user);
    // Headers count as a sign of life as well, so a slow start of the body is measured from the
    // last header.
    sink->last_bytes = sink->clock->now();
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<DownloadSink*>(user);
    const std::size_t n = size * count;
    sink->last_bytes = sink->clock->now();
    sink->decide();
    if (!is_success(sink->status)) {
      sink->text.append(data, n);
      return n;
    }
    // Created only now, so an error response leaves no file behind. Returning 0 makes curl stop,
    // and `failure` holds the reason.
    if (sink->fd < 0 && !sink->create()) return 0;
    std::size_t at = 0;
    while (at < n) {
      // Never fills the buffer past one piece. With a piece of 1,048,576 bytes, 1,000,000 already
      // held and 100,000 arriving, the first round takes 48,576 and flushes, and the second keeps
      // 51,424.
      const std::size_t take = std::min(n - at, kCopyPiece - sink->buffer.size());
      sink->buffer.insert(sink->buffer.end(), data + at, data + at + take);
      at += take;
      if (sink->buffer.size() == kCopyPiece && !sink->flush()) return 0;
    }
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<DownloadSink*>(user);
    // No second thread is needed here, since curl calls this on the downloading thread even when
    // nothing arrives.
    if (sink->clock->now() - sink->last_bytes > sink->stall_limit) {
      sink->stalled = true;
      return 1;
    }
    return 0;
  }
};

}  // namespace

Outcome<DriveDownload> download_drive_archive(const std::filesystem::path& folder,
                                              const DriveClientSettings& settings,
                                              std::string_view file_id,
                                              std::string_view access_token, const Clock& clock) {
  if (!is_header_safe(access_token)) {
    return fail("Google Drive could not be reached: a request header was not valid.");
  }
  char error_text[CURL_ERROR_SIZE] = {};
  // Encoding the id keeps a "/" or "?" in it from changing the path or the query of the request.
  auto client = drive_http_client(
      settings, settings.api_url + "/drive/v3/files/" + percent_encoded(file_id) + "?alt=media",
      error_text);
  if (!client) return client.failure();
  Headers headers(
      curl_slist_append(nullptr, ("Authorization: Bearer " + std::string(access_token)).c_str()));
  if (!headers) return fail("Unable to build the HTTP client: out of memory");
  DownloadSink sink;
  CURL* c = client.value().get();
  sink.curl = c;
  sink.folder = &folder;
  sink.clock = &clock;
  sink.stall_limit = settings.stall_limit;
  // Set before the transfer, so connecting counts toward the stall limit too.
  sink.last_bytes = clock.now();
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // The largest pieces the library hands over: fewer calls per 1 MiB step of the copy.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_READ_SIZE));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &DownloadSink::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DownloadSink::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &DownloadSink::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  const CURLcode code = curl_easy_perform(c);
  // A stall or a failed write also makes curl return an error, so these more exact reasons are
  // checked before the general code.
  if (sink.stalled) return fail(std::string(kDownloadStalled));
  if (sink.failure) return fail(*sink.failure);
  if (code != CURLE_OK) {
    const std::string why = curl_text(code, error_text);
    if (sink.decided) return fail("The download from Google Drive failed: " + why);
    return fail("Google Drive could not be reached: " + why);
  }
  // A response without a body never reached on_body, so its status is still unread here.
  sink.decide();
  if (!is_success(sink.status)) {
    return DriveDownload{static_cast<std::uint16_t>(sink.status), utf8_lossy(sink.text),
                         std::nullopt};
  }
  // An empty 2xx body has created no file yet; the caller still gets a staged file, of length 0.
  if (sink.fd < 0 && !sink.create()) return fail(*sink.failure);
  if (!sink.buffer.empty() && !sink.flush()) return fail(*sink.failure);
  // Takes the file away from the sink, whose destructor would otherwise delete the finished
  // archive. From here a failure has to remove the file itself.
  const int fd = std::exchange(sink.fd, -1);
  // Some file systems report a failed write only at close, so the download is not a success before
  // this.
  if (::close(fd) != 0) {
    const int error = errno;
    (void)::unlink(sink.path.c_str());
    return fail("The download from Google Drive failed: " + system_text(error));
  }
  return DriveDownload{static_cast<std::uint16_t>(sink.status), std::nullopt,
                       DriveArchive{sink.name, sink.written}};
}

}  // namespace tarno
