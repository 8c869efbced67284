// File-manager actions and the Explorer request queue.
#include "os_integration/explorer_actions.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>

#include "bridge/events.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "core/utf8.h"
#include "os_integration/activations.h"
#include "platform/clipboard.h"
#include "windows/windows.h"

namespace tarno {
namespace {

// Guards the slot below. Both are function-local statics, so they are built on first use,
// whichever thread comes first.
std::mutex& work_lock() {
  static std::mutex lock;
  return lock;
}

ExplorerWork& work_slot() {
  static ExplorerWork work;
  return work;
}

// Answers a copy with the missing parts filled in, so the lock is not held while a job, a sleep or
// a hook runs, and a later replacement does not affect work that already took its copy. The
// defaults go into the copy only; the slot keeps its empty members.
ExplorerWork current_work() {
  std::lock_guard guard(work_lock());
  ExplorerWork work = work_slot();
  if (!work.spawn) {
    work.spawn = [](std::function<void()> job) {
      // A job whose thread cannot be started is dropped with a log line; the caller is not told.
      if (!thread_registry().run("tarno-explorer", std::move(job))) {
        log_diagnostic("explorer", "failed to spawn thread");
      }
    };
  }
  // Cut short when the application ends.
  if (!work.sleep) work.sleep = [](std::chrono::milliseconds ms) { (void)rest_unless_stopped(ms); };
  return work;
}

// UTF-16 code units to UTF-8; none for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
  // An even length is what lets `unit` read the byte after `i` without a further check.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string points;
  points.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 41 00 give U+0041 when little-endian and U+4100 when big-endian.
    return little_endian ? (char32_t(b) << 8 | a) : (char32_t(a) << 8 | b);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate as the last unit has no partner, so the text is refused, not shortened.
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of `i` skips the low half just used.
      points.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      points.push_back(u);
    }
  }
  return encode_utf8(points);
}

// A lookup error counts as "no", so a missing or unreachable file does not throw. Links are
// followed: a link to a regular file passes.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// At most `limit` + 1 bytes: one more than allowed is enough to refuse a file that grew.
std::optional<std::string> read_at_most(const std::filesystem::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  std::string chunk(1 << 20, '\0');
  // With a limit of 16,777,216, sixteen full chunks reach the limit exactly; the loop then runs
  // once more and asks for a single byte. If that byte exists, the result is one over the limit
  // and the caller can tell that the file is too large.
  while (bytes.size() <= limit) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), limit + 1 - bytes.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    bytes.append(chunk.data(), got);
    if (got < want) break;
  }
  // Reaching the end sets only the eof and fail bits. The bad bit means a real read error, after
  // which the partial bytes must not pass for the file.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Matches whole components: with the home folder `/home/u`, the file `/home/u/docs/a.txt` gives
// "docs/a.txt", while `/home/u2/a.txt` is outside and gives only "a.txt". Without a home folder
// the result is the file name too.
std::string relative_text(const std::filesystem::path& path,
                          const std::optional<std::filesystem::path>& home) {
  if (home && !home->empty()) {
    auto h = home->begin();
    auto p = path.begin();
    // A trailing separator of the profile folder is an empty last component.
    const auto home_end = [&] {
      auto end = home->end();
      if (!home->filename().empty()) return end;
      return std::prev(end);
    }();
    while (h != home_end && p != path.end() && *h == *p) {
      ++h;
      ++p;
    }
    if (h == home_end && p != path.end()) {
      std::string rest;
      for (; p != path.end(); ++p) {
        if (!rest.empty()) rest += '/';
        rest += p->string();
      }
      return rest;
    }
  }
  if (path.has_filename()) return utf8_lossy(path.filename().string());
  return utf8_lossy(path.string());
}

// Offers the same bytes under three target names, since applications differ in which one they ask
// for. Without a clipboard it does nothing.
void write_plain_text(Services& services, const std::string& text) {
  if (services.clipboard == nullptr) return;
  std::vector<ClipboardFormat> formats;
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    formats.push_back({target, std::vector<std::uint8_t>(text.begin(), text.end())});
  }
  // Not recorded as one of our own writes: capture takes it like anyone's copy.
  (void)services.clipboard->write(std::move(formats));
}

// An empty HOME counts as unset, so "relative" falls back to the bare file name.
std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace

std::optional<std::string> decode_text_file(std::string_view bytes) {
  // The byte-order marks are tested first. The bytes FF and FE do not occur in valid UTF-8, so no
  // UTF-8 text is taken for UTF-16 by mistake.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The whole length counts: an odd one cannot be UTF-16.
    if (bytes.size() % 2 != 0) return std::nullopt;
    return utf16_to_utf8(bytes.substr(2), true);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    return utf16_to_utf8(bytes.substr(2), false);
  }
  // The mark is not part of the text, so it must not reach the clipboard.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// Feeds the hash 1 MiB at a time, so memory use does not grow with the file and no size limit is
// needed. The smart pointer frees the context on the early returns as well.
std::optional<std::string> file_digest_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and marks the stream as failed, but the bytes it did
    // get are still hashed before the loop ends.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), got) != 1) return std::nullopt;
  }
  // A digest of only the part before a read error would look valid and be wrong, so none is given.
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xA7 gives "a7".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// Checks the file before looking at the word, so a missing file gives the same message whatever
// was asked. The two save words are not handled here: their caller queues them for the page, and
// here they would count as unsupported.
ExplorerOutcome run_explorer_action(std::string_view word, const std::filesystem::path& path,
                                    const std::optional<std::filesystem::path>& home) {
  if (!names_regular_file(path)) return UserMessage{kMissingOriginal};
  if (word == "path") return ClipboardText{utf8_lossy(path.string())};
  if (word == "hash") {
    if (auto hex = file_digest_hex(path)) return ClipboardText{std::move(*hex)};
    return UserMessage{kHashFailed};
  }
  if (word == "content") {
    std::error_code ec;
    // Refuses a large file by its size alone, before any of it is read. A file of exactly
    // 16,777,216 bytes is still accepted.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return UserMessage{kMissingOriginal};
    if (size > kContentLimit) return UserMessage{kContentTooLarge};
    if (const auto hook = current_work().size_checked) hook(path);
    // The size may change between the check and the read: never hold more than the limit.
    const auto bytes = read_at_most(path, kContentLimit);
    if (!bytes) return UserMessage{kNotText};
    if (bytes->size() > kContentLimit) return UserMessage{kContentTooLarge};
    if (auto text = decode_text_file(*bytes)) return ClipboardText{std::move(*text)};
    return UserMessage{kNotText};
  }
  if (word == "relative") return ClipboardText{relative_text(path, home)};
  return UserMessage{kUnsupportedAction};
}

// Replaces all the members at once; those left empty fall back to the defaults when the work is
// next fetched.
void set_explorer_work(ExplorerWork work) {
  std::lock_guard guard(work_lock());
  work_slot() = std::move(work);
}

void queue_explorer_request(Services& services, std::string kind, std::string payload) {
  AppState& state = services.state;
  // fetch_add answers the old value, so adding one gives the number this call has drawn. The
  // delayed check finds the request by this number, because kind and payload may repeat.
  const std::uint64_t id = state.os_integration->explorer_request_seq.fetch_add(1) + 1;
  state.os_integration->pending_explorer_requests.with([&](std::vector<ExplorerRequest>& queue) {
    // The request is stored before the announcement, so a page that drains the queue on hearing it
    // finds the request. The strings are copied here because the delayed job takes the originals.
    queue.push_back({id, kind, payload});
    if (queue.size() > kExplorerQueueLimit) {
      queue.erase(queue.begin(), queue.end() - kExplorerQueueLimit);
    }
  });
  (void)bridge::emit_all(services.events, bridge::event::kExplorerPending, nullptr);
  ExplorerWork work = current_work();
  Services* s = &services;
  // The job keeps a pointer to the services, so they must outlive it.
  work.spawn([s, id, kind = std::move(kind), payload = std::move(payload), sleep = work.sleep] {
    sleep(kExplorerReannounce);
    // A request drained during the wait is no longer found, and the second event is left out, so
    // the page does not get it twice.
    const bool queued = s->state.os_integration->pending_explorer_requests.with(
        [id](const std::vector<ExplorerRequest>& queue) {
          return std::any_of(queue.begin(), queue.end(),
                             [id](const ExplorerRequest& r) { return r.id == id; });
        });
    if (queued) (void)bridge::emit_all(s->events, "explorer://" + kind, payload);
  });
}

bool handle_explorer_action_args(Services& services, const std::vector<std::string>& args) {
  const auto flag = std::find(args.begin(), args.end(), "--explorer-action");
  if (flag == args.end()) return false;
  // The flag counts itself, so 3 means flag, word and path. The answer is still true for a shorter
  // list, because the flag was recognised.
  if (args.end() - flag < 3) return true;
  const std::string word = *(flag + 1);
  const std::string path = *(flag + 2);
  if (word == "save" || word == "save-collection") {
    show_main_window(services);
    queue_explorer_request(services, word == "save" ? "save-file" : "save-to-collection",
                           utf8_lossy(path));
    return true;
  }
  Services* s = &services;
  // Hashing and reading may take long, so they run away from the calling thread. Word and path are
  // copied, as `args` may be gone by then.
  current_work().spawn([s, word, path] {
    ExplorerOutcome outcome = run_explorer_action(word, path, home_folder());
    if (auto* text = std::get_if<ClipboardText>(&outcome)) {
      write_plain_text(*s, text->text);
      return;
    }
    std::string message = std::get<UserMessage>(outcome).text;
    // Showing the window belongs on the main thread, so the message is posted back there. The
    // lambda is mutable so that it can move the text into the queue.
    s->main_thread.post([s, message = std::move(message)]() mutable {
      show_main_window(*s);
      queue_explorer_request(*s, "error", std::move(message));
    });
  });
  return true;
}

std::vector<std::string> with_absolute_explorer_path(std::vector<std::string> args,
                                                     const std::string& cwd) {
  const auto flag = std::find(args.begin(), args.end(), "--explorer-action");
  // Without a folder to resolve against, or without a complete action, the arguments go back
  // unchanged.
  if (flag == args.end() || args.end() - flag < 3 || cwd.empty()) return args;
  std::string& path = *(flag + 2);
  // From `/tmp`, "docs/a.txt" becomes "/tmp/docs/a.txt"; ".." parts are kept as they are. An empty
  // path stays empty, since joining it would turn it into the folder itself.
  if (!path.empty() && !std::filesystem::path(path).is_absolute()) {
    path = (std::filesystem::path(cwd) / path).string();
  }
  return args;
}

// Taking the list and emptying it happen inside one `with` call, so no request can be added
// between the two steps and lost.
std::vector<ExplorerRequest> take_pending_explorer_requests(AppState& state) {
  return state.os_integration->pending_explorer_requests.with(
      [](std::vector<ExplorerRequest>& queue) { return std::exchange(queue, {}); });
}

}  // namespace tarno
