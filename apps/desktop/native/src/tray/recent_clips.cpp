// The recent clips of the tray menu.
#include "tray/recent_clips.h"

#include <thread>

#include <unicode/uchar.h>

#include "clipboard/payload.h"
#include "clipboard/writes.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "core/utf8.h"
#include "storage/database_workers.h"
#include "tray/tray.h"

namespace tarno {
namespace {

// Loads the newest clips that may be shown into the tray's recent items and puts a chosen one back
// on the clipboard. refresh_tray_recent_clips starts a thread unless a reload is already waiting;
// reload_recent_clips sleeps there, queries the read worker, stores the entries and relabels the
// items. Labels and entries come from the same rows in the same order, so an item's number is also
// the position choose_recent_clip looks up. The atomics hold the waiting flag, two counters and
// whether the failure notice is showing.
std::atomic<bool> g_pending{false};
std::atomic<std::uint64_t> g_queries{0};
std::atomic<std::uint64_t> g_ended{0};
// Whether the tray says the library cannot be opened.
std::atomic<bool> g_unavailable_shown{false};

// Counts the reload as ended however it leaves.
struct EndedMark {
  ~EndedMark() { ++g_ended; }
};

// A missing key and a value that is not a string, JSON null included, both give null. The pointer
// leads into `row` and must not outlive it.
const std::string* text_of(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

// False for an empty text too, so recent_clip_label passes over a title that would show as
// nothing.
bool has_non_space(const std::string& text) {
  const std::string lossy = utf8_lossy(text);
  const auto points = decode_utf8(lossy);
  if (!points) return false;
  for (char32_t c : *points) {
    if (!is_white_space(c)) return true;
  }
  return false;
}

// Runs of white space become one space; none at either end.
std::string collapse_white_space(const std::string& text) {
  const auto points = decode_utf8(utf8_lossy(text)).value_or(std::u32string());
  std::u32string out;
  bool gap = false;
  for (char32_t c : points) {
    if (is_white_space(c)) {
      // A gap counts only once something has been written, and its space is written only before
      // the next character. That drops white space at both ends: "  a \n b " becomes "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return encode_utf8(out);
}

// Reads the length from the lead byte's high bits: 0xE2 starts with 1110, so 3. A stray
// continuation byte or an invalid lead counts as 1, so take_chars moves forward on any input.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The opening's failure, when that is why a read failed: a library closed by a data reset or a
// worker that ended with the process is no state to show.
bool library_failed_to_open(const DatabaseWorkers& workers) {
  const DatabaseOpenState::Value value = workers.open_state->current();
  return value.phase == DatabaseOpenState::Phase::Failed && value.error != kDatabaseWorkerStopped;
}

void relabel_recent_items(Services& services, const std::vector<std::string>& labels,
                          std::optional<std::string> tooltip) {
  // The handles are copied here and the lambda captures by value, because with_tray may return
  // before the work has run.
  const std::vector<MenuItemId> items = services.state.tray->recent_items.get();
  with_tray(services, [=](Tray& tray) {
    if (tooltip) (void)tray.set_tooltip(*tooltip);
    // Items past the last label go back to the placeholder and are disabled, so with three labels
    // items 4 onwards keep no text from an earlier reload.
    for (std::size_t i = 1; i <= items.size(); ++i) {
      const MenuItemId handle = items[i - 1];
      if (i <= labels.size()) {
        (void)tray.set_label(handle, std::to_string(i) + ". " + labels[i - 1]);
        (void)tray.set_enabled(handle, true);
      } else {
        (void)tray.set_label(handle, std::to_string(i) + ". No recent clip");
        (void)tray.set_enabled(handle, false);
      }
    }
  });
}

void show_library_unavailable(Services& services) {
  // Emptied so that choosing an item finds no entry while the library is unavailable.
  services.state.tray->recent_clips.set({});
  g_unavailable_shown = true;
  const std::vector<MenuItemId> items = services.state.tray->recent_items.get();
  relabel_recent_items(services, {}, kLibraryUnavailableTooltip);
  if (items.empty()) return;
  // Has to follow the relabelling, which has just given the first item the placeholder text and
  // disabled it.
  with_tray(services, [first = items.front()](Tray& tray) {
    (void)tray.set_label(first, kLibraryUnavailableItem);
  });
}

}  // namespace

const std::string kLibraryUnavailableItem = "Library can’t be opened · the last " +
                                            std::to_string(kOwnerBufferLimit) +
                                            " copies are kept until it opens";

// The id settles the order of clips created at the same moment. Expiry is compared as text, which
// works only while expires_at is stored in the same UTC form with milliseconds. LIMIT has to keep
// up with the number of menu items.
const char* const kRecentClipsQuery =
    "SELECT title,preview,content,html FROM clips WHERE sensitive=0 AND deleted_at IS NULL AND "
    "(expires_at IS NULL OR expires_at > strftime('%Y-%m-%dT%H:%M:%fZ','now')) AND type NOT IN "
    "('image','file') AND (blob IS NULL OR content <> '') ORDER BY created_at DESC,id DESC LIMIT 9";

std::atomic<bool>& recent_refresh_pending() {
  return g_pending;
}

std::uint64_t recent_queries_sent() {
  return g_queries.load();
}

std::uint64_t recent_reloads_ended() {
  return g_ended.load();
}

TrayMenuEntry build_recent_item(int n) {
  TrayMenuEntry e;
  e.kind = TrayMenuEntry::Kind::Item;
  e.id = "recent_" + std::to_string(n);
  e.label = std::to_string(n) + ". No recent clip";
  e.enabled = false;
  e.accelerator = std::to_string(n);
  return e;
}

std::string take_chars(std::string_view& text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < n && at < text.size(); ++taken) {
    // Held to the end of the text, so a sequence cut short cannot run past it. Taking 2 characters
    // from "é1x" moves 3 bytes and leaves "x".
    at = std::min(text.size(), at + utf8_sequence_length(static_cast<unsigned char>(text[at])));
  }
  std::string out(text.substr(0, at));
  text.remove_prefix(at);
  return out;
}

std::string recent_clip_label(const nlohmann::json& row) {
  std::string source = "Clip";
  if (const std::string* title = text_of(row, "title"); title && has_non_space(*title)) {
    source = *title;
  } else if (const std::string* preview = text_of(row, "preview")) {
    source = *preview;
  }
  const std::string collapsed = collapse_white_space(source);
  std::string_view rest = collapsed;
  std::string label = take_chars(rest, kRecentLabelLength);
  // `rest` is what lies beyond the first 44 characters, so only a shortened label gets the
  // ellipsis and is 45 characters long.
  if (!rest.empty()) label += "…";
  return label;
}

RecentClip recent_clip_entry(const nlohmann::json& row) {
  RecentClip entry;
  if (const std::string* content = text_of(row, "content")) entry.content = *content;
  if (const std::string* html = text_of(row, "html")) entry.html = *html;
  return entry;
}

void refresh_tray_recent_clips(Services& services) {
  // The exchange lets one caller through; the others can leave because the waiting reload will
  // query after their write.
  if (g_pending.exchange(true)) return;
  if (!services.state.database_workers) {
    g_pending = false;
    return;
  }
  Services* s = &services;
  if (!thread_registry().run("tarno-recent", [s] { reload_recent_clips(*s); })) {
    // Without the thread nothing would ever clear the flag, and no reload would start again.
    g_pending = false;
    log_diagnostic("tray", "recent clips: the reload thread could not start");
  }
}

// Dereferences database_workers unchecked, so the workers must exist; refresh_tray_recent_clips
// tests that before it starts the thread. Blocks for the delay and the query.
void reload_recent_clips(Services& services) {
  const EndedMark mark;
  std::this_thread::sleep_for(kRecentReloadDelay);
  // Cleared before the query, not after it: a write that arrives while the query runs then
  // schedules another reload instead of being missed.
  g_pending = false;
  const RequestSender reader = read_worker_sender(*services.state.database_workers);
  ++g_queries;
  auto rows = request_query_objects(reader, kRecentClipsQuery, {});
  if (!rows) {
    if (library_failed_to_open(*services.state.database_workers))
      show_library_unavailable(services);
    return;
  }
  std::vector<std::string> labels;
  std::vector<RecentClip> entries;
  for (const auto& row : *rows) {
    labels.push_back(recent_clip_label(row));
    entries.push_back(recent_clip_entry(row));
  }
  services.state.tray->recent_clips.set(std::move(entries));
  std::optional<std::string> tooltip;
  // The tooltip is put back only if the failure notice had replaced it; an ordinary reload leaves
  // the current tooltip alone.
  if (g_unavailable_shown.exchange(false)) tooltip = kTrayTooltip;
  relabel_recent_items(services, labels, tooltip);
}

void choose_recent_clip(Services& services, std::size_t n) {
  const auto entry =
      services.state.tray->recent_clips.with([n](const std::vector<RecentClip>& entries) {
        // The entry is copied out, so the clipboard write works on its own copy even if a reload
        // replaces the list. Position 0, or 5 with three entries, gives none.
        return n >= 1 && n <= entries.size() ? std::optional(entries[n - 1]) : std::nullopt;
      });
  if (!entry || services.clipboard == nullptr) return;
  (void)write_clip_to_clipboard({*services.clipboard, services.state, services.clock},
                                entry->content, entry->html);
}

}  // namespace tarno
