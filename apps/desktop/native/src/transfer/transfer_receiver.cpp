// The receiving side: call-backs, the offer and its admission, the user's decision, and saving
// the files under names that replace nothing.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "core/utf8.h"
#include "sync/lan_transfer_hooks.h"
#include "transfer/transfer_link.h"
#include "transfer/transfer_names.h"
#include "transfer/transfer_service.h"

namespace tarno {
namespace {

// Connections whose offer has not yet been read or given up on. spawn_transfer_receiver adds one
// and run_transfer_receiver takes it back after the first frame, so every path that adds must
// release exactly once or the limit shrinks for good.
std::atomic<unsigned> offers_waiting{0};

// One offered file as it will be saved and shown: the name is already sanitized here, while the
// sender's own spelling stays in Receive::offered.
struct ReceivedFile {
  std::string safe_name;
  std::uint64_t size = 0;
  std::optional<std::string> type;
};

// All state of one incoming transfer, used by the thread in run_transfer_receiver. The reader,
// sealer and opener are borrowed from that function's locals, so a Receive must not outlive it.
struct Receive {
  LanContext ctx;
  std::string id;
  std::string peer_id;
  int fd = -1;
  LanReader* reader = nullptr;
  FrameSealer* sealer = nullptr;
  FrameOpener* opener = nullptr;
  std::shared_ptr<TransferControl> control;
  std::vector<ReceivedFile> files;
  // While saving.
  std::string folder;
  // The open target folder. Temporary files, journals and final names are reached relative to this
  // handle, so it must be valid before any of the part or journal helpers run.
  OwnedFd dir;
  // The file now being received. Files below it are placed already; equal to files.size() once
  // nothing is left to receive.
  std::size_t index = 0;
  OwnedFd part;
  // Bytes of the current file that are in the partial, including those adopted from an earlier
  // transfer.
  std::uint64_t written = 0;
  // Resuming: the sender offered it, and names the transfer it takes up again.
  bool resumable = false;
  std::optional<std::string> resumes;
  // The offer exactly as sent. The journal compares these names and sizes, because sanitized names
  // could hide a difference between two offers.
  std::vector<OfferFile> offered;
  // Final names in file order. Its length keeps step with index, since the journal's count of
  // placed names tells a later transfer where to go on.
  std::vector<std::string> placed;
  // Runs over the current file's bytes only, adopted ones included; it is reset before the next
  // file begins.
  BackgroundSha256 hash;
  // Set when a file of a resumable transfer has all its bytes but the sender's digest has not come
  // yet. Until then the file is not placed and further data is refused.
  bool digest_due = false;
};

// 86,400,000 ms. A journal exactly this old already counts as stale, both when it is read and when
// the folder is swept.
constexpr std::int64_t kJournalLifetimeMs = 24LL * 60 * 60 * 1000;

TransferResult result(TransferOutcome code, std::string reason = {}) {
  return TransferResult{code, std::move(reason)};
}

// The index in the name ties a partial to its file: transfer ab12 at index 3 writes
// .tarno-ab12-3.part. adopt_earlier and sweep_stale_journals build or match the same pattern, so
// all three must change together.
std::string part_name(const Receive& r, std::size_t index) {
  return ".tarno-" + r.id + "-" + std::to_string(index) + ".part";
}

// A fresh temporary file: never through a link planted under its name, readable by the user only.
bool open_part(Receive& r) {
  const auto name = part_name(r, r.index);
  // O_EXCL refuses a name that exists, even as a link. The first attempt may therefore fail on a
  // leftover, which is unlinked, and the second creates the file; if the name is taken again, the
  // method gives up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    r.part.reset(::openat(r.dir.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (r.part.valid()) {
      r.written = 0;
      return true;
    }
    if (errno != EEXIST || ::unlinkat(r.dir.get(), name.c_str(), 0) != 0) return false;
  }
  return false;
}

// Does nothing when no partial is open. Since place_part closes the handle first, calling this
// after a placement cannot remove a finished file.
void drop_part(Receive& r) {
  if (!r.part.valid()) return;
  r.part.reset();
  ::unlinkat(r.dir.get(), part_name(r, r.index).c_str(), 0);
}

// Moves the finished partial to its final name, reports it and steps to the next file. Nothing
// returned means success. The caller must have checked that the file is complete, as no size or
// digest is compared here.
std::optional<TransferResult> place_part(Receive& r) {
  // Closing also marks the partial as no longer pending, so a later drop_part leaves it alone. On
  // failure the temporary file therefore has to be unlinked right here.
  r.part.reset();
  const auto& file = r.files[r.index];
  const auto temporary = part_name(r, r.index);
  const auto placed = place_under_free_name(r.dir.get(), temporary, file.safe_name);
  if (!placed) {
    ::unlinkat(r.dir.get(), temporary.c_str(), 0);
    return result(TransferOutcome::Disk);
  }
  nlohmann::ordered_json event;
  event["type"] = "file";
  event["id"] = r.id;
  event["fileIndex"] = r.index;
  // The name really used, which can differ from the sanitized one when that was taken. It is made
  // valid UTF-8 because the event is JSON.
  event["name"] = utf8_lossy(*placed);
  event["size"] = file.size;
  event["uri"] = utf8_lossy((std::filesystem::path(r.folder) / *placed).string());
  emit_transfer_event(r.ctx, event);
  r.placed.push_back(*placed);
  // Advances together with the push to placed; part_name depends on index, so this must come after
  // the temporary name is no longer needed.
  ++r.index;
  return std::nullopt;
}

// Empty files need no data frame, so nothing else would trigger their placement. With sizes 0, 0,
// 5 at index 0 this creates two files and stops at index 2, leaving index on a file that expects
// bytes or at the end.
std::optional<TransferResult> place_empty_files(Receive& r) {
  while (r.index < r.files.size() && r.files[r.index].size == 0) {
    if (!open_part(r)) return result(TransferOutcome::Disk);
    if (auto failed = place_part(r)) return failed;
  }
  return std::nullopt;
}

// A write may take only part of the bytes, so it loops from where the last one stopped. An
// interrupted call is retried; a zero or any other error counts as failure, and what was written
// so far stays in the file.
bool write_all_to(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::string journal_name(const std::string& id) {
  return ".tarno-" + id + ".json";
}

// The sender, the offered files and the names placed so far, readable by the user only; written
// whole through a rename, so a killed process leaves the old one or the new one.
void write_journal(Receive& r) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& file : r.offered) files.push_back({{"name", file.name}, {"size", file.size}});
  nlohmann::ordered_json journal;
  journal["sender"] = r.peer_id;
  journal["files"] = std::move(files);
  // On reading, the number of these names decides the resume index, so the list must hold one
  // entry for each placed file in order, empty files included.
  journal["placed"] = r.placed;
  // Names may hold bytes that are not UTF-8; the replace handler substitutes them where the
  // default one would throw.
  const auto text = journal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto fresh = journal_name(r.id) + ".new";
  ::unlinkat(r.dir.get(), fresh.c_str(), 0);
  OwnedFd out(::openat(r.dir.get(), fresh.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A journal that cannot be written does not fail the transfer; it only leaves a later one
  // without a point to resume from.
  if (!out.valid()) return;
  const bool written = write_all_to(
      out.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Closed before the rename, so the journal's name is given only to a file whose writing has
  // ended.
  out.reset();
  if (!written ||
      ::renameat(r.dir.get(), fresh.c_str(), r.dir.get(), journal_name(r.id).c_str()) != 0) {
    ::unlinkat(r.dir.get(), fresh.c_str(), 0);
  }
}

// A missing journal is no error: the result is ignored, so this can be called whether or not one
// was ever written.
void forget_journal(Receive& r, const std::string& id) {
  ::unlinkat(r.dir.get(), journal_name(id).c_str(), 0);
}

// The earlier transfer's journal when it is this sender's, names the same files and is younger
// than a day: how many files it placed. A stale or foreign one is removed with its partial.
std::optional<std::size_t> read_journal(Receive& r, const std::string& id) {
  // O_NOFOLLOW refuses a link under the journal's name; the checks after it accept only a regular
  // file of at most 8,388,608 bytes, which bounds the memory taken for the text.
  OwnedFd in(::openat(r.dir.get(), journal_name(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > 4 * kSealedMax) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  // The file is read in one call, so a short read is treated like an unreadable journal and the
  // transfer simply starts afresh.
  if (::read(in.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return std::nullopt;
  }
  // The modification time is in whole seconds and the clock in milliseconds, hence the factor of
  // 1000.
  const std::int64_t age = r.ctx.clock->unix_ms() - static_cast<std::int64_t>(info.st_mtime) * 1000;
  // Parsing runs without exceptions: text that is nested too deeply or malformed yields a value
  // that is not an object, which the checks below turn into no journal.
  const auto journal =
      json_nesting_exceeds(text) ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  bool same = age < kJournalLifetimeMs && journal.is_object() &&
              journal.value("sender", nlohmann::json()) == r.peer_id;
  const auto files = journal.is_object() ? journal.value("files", nlohmann::json()) : nullptr;
  const auto placed = journal.is_object() ? journal.value("placed", nlohmann::json()) : nullptr;
  // The sizes are checked before the loop indexes into files. As many placed names as offered
  // files is allowed: then everything was saved and only the end of the transfer is outstanding.
  same = same && files.is_array() && files.size() == r.offered.size() && placed.is_array() &&
         placed.size() <= r.offered.size();
  for (std::size_t i = 0; same && i < r.offered.size(); ++i) {
    same = files[i].is_object() && files[i].value("name", nlohmann::json()) == r.offered[i].name &&
           files[i].value("size", nlohmann::json()) == r.offered[i].size;
  }
  if (!same) return std::nullopt;
  // Reached only once everything matched, so a refused journal leaves r.placed untouched. An entry
  // that is not text still gets a place in the list, to keep the count right.
  for (const auto& name : placed)
    r.placed.push_back(name.is_string() ? name.get<std::string>() : "");
  return placed.size();
}

// Removes what broken transfers left in the folder more than a day ago: their journals and the
// partials named after them. Only our own names are touched, never through a link.
void sweep_stale_journals(Receive& r) {
  std::error_code error;
  std::vector<std::string> stale;
  for (const auto& entry : std::filesystem::directory_iterator(r.folder, error)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(".tarno-") || !name.ends_with(".json")) continue;
    // Cuts the 7 characters of ".tarno-" and the 5 of ".json": the 16 characters of
    // .tarno-ab12.json give substr(7, 4), which is ab12.
    const auto id = name.substr(7, name.size() - 12);
    struct stat info {};
    if (!is_valid_lan_id(id) ||
        ::fstatat(r.dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    const std::int64_t age =
        r.ctx.clock->unix_ms() - static_cast<std::int64_t>(info.st_mtime) * 1000;
    if (age >= kJournalLifetimeMs) stale.push_back(id);
  }
  // The second pass over the folder is needed only when a stale id was found. Partials are removed
  // before their journals, since the journal is what identifies them as stale on a later sweep.
  if (stale.empty()) return;
  for (const auto& entry : std::filesystem::directory_iterator(r.folder, error)) {
    const auto name = entry.path().filename().string();
    for (const auto& id : stale) {
      // Together with the digits check this matches only the shape part_name produces: for id
      // ab12, .tarno-ab12-3.part goes while .tarno-ab12-3x.part stays.
      const auto prefix = ".tarno-" + id + "-";
      if (name.starts_with(prefix) && name.ends_with(".part") &&
          std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end() - 5,
                      [](char c) { return c >= '0' && c <= '9'; })) {
        ::unlinkat(r.dir.get(), name.c_str(), 0);
      }
    }
  }
  for (const auto& id : stale) forget_journal(r, id);
}

// Takes up what an earlier transfer left: its placed files are skipped and its partial becomes
// this transfer's. Answers the resume point for the acceptance, or nothing.
std::optional<nlohmann::ordered_json> adopt_earlier(Receive& r) {
  // A transfer naming itself has nothing earlier to adopt. The id was checked in
  // run_transfer_receiver before being stored, because it becomes part of file names here.
  if (!r.resumes || *r.resumes == r.id) return std::nullopt;
  const auto old = *r.resumes;
  const auto placed = read_journal(r, old);
  const auto old_part = ".tarno-" + old + "-" + std::to_string(placed.value_or(0)) + ".part";
  if (!placed) {
    // A journal of another sender or other files stays; only this transfer's own bytes go.
    return std::nullopt;
  }
  forget_journal(r, old);
  // The count of placed files is also the index of the first missing one: with 2 placed, files 0
  // and 1 are skipped and the old partial is the one numbered 2.
  r.index = *placed;
  // Bytes of the old partial that were read back and hashed. They count only if this equals the
  // file's length, so the offset and digest sent to the peer describe the same bytes.
  std::uint64_t held = 0;
  if (r.index < r.files.size() &&
      ::renameat2(r.dir.get(), old_part.c_str(), r.dir.get(), part_name(r, r.index).c_str(),
                  RENAME_NOREPLACE) == 0) {
    // Opened for reading and writing: the old bytes are read for the hash, then new data is
    // written through the same handle.
    r.part.reset(
        ::openat(r.dir.get(), part_name(r, r.index).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // A partial longer than the offered file is not read at all. held then stays 0, differs from
    // the real length below, and the partial is dropped.
    if (r.part.valid() && ::fstat(r.part.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= r.files[r.index].size) {
      std::vector<std::uint8_t> buffer(kTransferChunk);
      for (;;) {
        const ssize_t n = ::read(r.part.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
        held += static_cast<std::uint64_t>(n);
      }
    }
    // Seeking to the end gives the length to compare and also leaves the position where the next
    // data belongs. A read that failed midway shows up as a smaller held, and the file starts
    // again from 0.
    if (held !=
        static_cast<std::uint64_t>(r.part.valid() ? ::lseek(r.part.get(), 0, SEEK_END) : -1)) {
      drop_part(r);
      r.hash.reset();
      held = 0;
    }
  } else {
    ::unlinkat(r.dir.get(), old_part.c_str(), 0);
  }
  r.written = held;
  nlohmann::ordered_json point;
  point["file"] = r.index;
  point["offset"] = held;
  // Lets the sender compare its own first bytes with ours before it goes on. The hash must keep
  // running after this, as later data is added to the same state.
  point["sha256"] = hex_of(r.hash.digest());
  return point;
}

// The sender's answer to the resume point: the file it names and 0 or the offset we hold.
std::optional<TransferResult> agree_start(Receive& r) {
  const auto frame = r.opener->next();
  if (const auto* error = std::get_if<IoError>(&frame)) return result(outcome_of(*error));
  if (std::holds_alternative<TransferEnd>(frame)) return result(TransferOutcome::ConnectionLost);
  const auto& opened = std::get<OpenedFrame>(frame);
  if (opened.kind == TransferKind::Stop) return result(TransferOutcome::CancelledThere);
  if (opened.kind != TransferKind::ResumeFrom) return result(TransferOutcome::Invalid);
  const std::string_view text(reinterpret_cast<const char*>(opened.payload.data()),
                              opened.payload.size());
  const auto from =
      json_nesting_exceeds(text) ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  if (!from.is_object()) return result(TransferOutcome::Invalid);
  const auto file = from.value("file", nlohmann::json());
  const auto offset = from.value("offset", nlohmann::json());
  // Only whole non-negative JSON numbers pass; -1 or 2.0 is refused. The file must be the one we
  // proposed, since the sender may choose the offset but not the file.
  if (!file.is_number_unsigned() || !offset.is_number_unsigned() ||
      file.get<std::uint64_t>() != r.index) {
    return result(TransferOutcome::Invalid);
  }
  // If we hold 300,000 bytes, the answer 300000 goes on from there and 0 starts the file over; any
  // other offset would leave a gap or an overlap and ends the transfer.
  if (offset.get<std::uint64_t>() == r.written) return std::nullopt;
  if (offset.get<std::uint64_t>() != 0) return result(TransferOutcome::Invalid);
  // The source changed since: its bytes come again from the start.
  if (r.part.valid() && ::ftruncate(r.part.get(), 0) != 0) return result(TransferOutcome::Disk);
  if (r.part.valid()) ::lseek(r.part.get(), 0, SEEK_SET);
  // The truncated file, its position, this count and the hash must all go back to the start
  // together, or the size and digest checks would no longer fit the bytes on disk.
  r.written = 0;
  r.hash.reset();
  return std::nullopt;
}

// Waits for the user while watching the peer, a local cancel and the deadline. Completed here
// means accepted, not finished; any other code ends the transfer. A decision already made is
// handled before a cancel or the deadline.
TransferResult decide(Receive& r) {
  const auto started = r.ctx.clock->now();
  for (;;) {
    TransferDecision decision;
    {
      std::unique_lock guard(r.control->decision_lock);
      // Taken and cleared under the lock in one step, so a decision is acted on once.
      decision = std::exchange(r.control->decision, TransferDecision{});
    }
    if (decision.kind == TransferDecision::Kind::Declined) {
      return result(TransferOutcome::Declined);
    }
    if (decision.kind == TransferDecision::Kind::Accepted) {
      r.folder = decision.folder;
      return result(TransferOutcome::Completed);  // go on to the data
    }
    if (r.control->cancelled.load()) return result(TransferOutcome::CancelledHere);
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(r.ctx.clock->now() - started).count();
    // Whole seconds are compared, so the offer expires once more than kTransferDecisionSeconds
    // full seconds have passed. The reason travels to the sender in the Decline frame.
    if (waited > kTransferDecisionSeconds) return result(TransferOutcome::Declined, "expired");
    // Before an answer the only frame the sender may send is Stop; an early data frame makes the
    // transfer invalid.
    if (peer_sent_something(r.fd, *r.reader)) {
      set_read_timeout(r.fd, kTransferIoTimeout);
      const auto frame = r.opener->next();
      if (const auto* error = std::get_if<IoError>(&frame)) return result(outcome_of(*error));
      if (std::holds_alternative<TransferEnd>(frame)) {
        return result(TransferOutcome::ConnectionLost);
      }
      return result(std::get<OpenedFrame>(frame).kind == TransferKind::Stop
                        ? TransferOutcome::CancelledThere
                        : TransferOutcome::Invalid);
    }
    std::unique_lock guard(r.control->decision_lock);
    // Wakes at once for a decision or a cancel, because the predicate is checked under the lock
    // before sleeping. Otherwise it returns after one step, so the deadline and the peer are
    // looked at again.
    r.control->wake.wait_for(guard, kTransferStep, [&] {
      return r.control->decision.kind != TransferDecision::Kind::Undecided ||
             r.control->cancelled.load();
    });
  }
}

// Takes an accepted offer through to the End frame. It sends only Accept and Done itself; how the
// transfer ended is returned, and run_transfer_receiver cleans up and tells the peer.
TransferResult receive_transfer_files(Receive& r, TransferProgress& progress) {
  auto decided = decide(r);
  if (decided.code != TransferOutcome::Completed) return decided;
  // The error is not examined, because a folder that could not be created makes the open below
  // fail and ends in Disk.
  std::error_code error;
  std::filesystem::create_directories(r.folder, error);
  r.dir.reset(::open(r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!r.dir.valid()) return result(TransferOutcome::Disk);
  std::string answer;
  if (r.resumable) {
    // Sweeping comes before adopting, so partials past their lifetime are gone before an earlier
    // transfer is looked up.
    sweep_stale_journals(r);
    nlohmann::ordered_json accepted;
    accepted["caps"] = {std::string(kResumeCap)};
    if (auto point = adopt_earlier(r)) accepted["resume"] = std::move(*point);
    answer = accepted.dump();
    // Written after adopt_earlier, so the new journal already lists the files the earlier transfer
    // placed.
    write_journal(r);
  }
  if (auto failed = r.sealer->send(TransferKind::Accept, answer)) {
    return result(outcome_of(*failed));
  }
  set_read_timeout(r.fd, kTransferIoTimeout);
  if (r.resumable) {
    if (auto failed = agree_start(r)) return *failed;
  }
  emit_transfer_state(r.ctx, r.id, "in", r.peer_id, "transferring");
  // Files already placed and the held part of the current one count towards the total, so progress
  // goes on from there and can still reach the full amount.
  for (std::size_t i = 0; i < r.index; ++i) progress.add(r.files[i].size);
  progress.add(r.written);
  // index can equal the number of files when everything was placed before, so it is held to the
  // last one. This relies on parse_offer refusing an offer without files.
  progress.report(r.ctx, std::min(r.index, r.files.size() - 1), true);
  // Held bytes mean the current file is not empty, so there is nothing to place ahead of its
  // remaining data.
  if (r.written == 0) {
    if (auto failed = place_empty_files(r)) return *failed;
  }
  for (;;) {
    if (r.control->cancelled.load()) return result(TransferOutcome::CancelledHere);
    switch (wait_transfer_readable(r.fd, *r.reader, *r.control, kTransferIoTimeout)) {
      case Readable::Cancelled:
        return result(TransferOutcome::CancelledHere);
      case Readable::TimedOut:
        return result(TransferOutcome::Timeout);
      case Readable::Broken:
        return result(TransferOutcome::ConnectionLost);
      case Readable::Ready:
        break;
    }
    const auto frame = r.opener->next();
    if (const auto* failure = std::get_if<IoError>(&frame)) {
      // A read that fails after a local cancel is reported as the cancel, not as a lost
      // connection; otherwise a resumable transfer would keep its partial.
      return result(r.control->cancelled.load() ? TransferOutcome::CancelledHere
                                                : outcome_of(*failure));
    }
    if (std::holds_alternative<TransferEnd>(frame)) {
      return result(r.control->cancelled.load() ? TransferOutcome::CancelledHere
                                                : TransferOutcome::ConnectionLost);
    }
    const auto& opened = std::get<OpenedFrame>(frame);
    switch (opened.kind) {
      case TransferKind::Data: {
        if (r.index >= r.files.size() || r.digest_due) return result(TransferOutcome::Invalid);
        // Remembered because placing the file advances index, and the progress report should still
        // name the file this chunk belonged to.
        const std::size_t chunk_index = r.index;
        // The partial is created with the first data of a file; an adopted one is open already and
        // must not be replaced.
        if (!r.part.valid() && !open_part(r)) return result(TransferOutcome::Disk);
        const auto& file = r.files[r.index];
        if (r.written + opened.payload.size() > file.size) return result(TransferOutcome::Invalid);
        if (!write_all_to(r.part.get(), opened.payload)) return result(TransferOutcome::Disk);
        r.written += opened.payload.size();
        progress.add(opened.payload.size());
        if (r.resumable) {
          r.hash.update(opened.payload);
          // A file of 2,500,000 bytes sent in full chunks arrives as 1,048,576, 1,048,576 and
          // 402,848; after the third, written equals the size. With resume the file now waits for
          // its digest, without it the file is placed at once.
          r.digest_due = r.written == file.size;
        } else if (r.written == file.size) {
          if (auto failed = place_part(r)) return *failed;
          if (auto failed = place_empty_files(r)) return *failed;
        }
        progress.report(r.ctx, std::min(r.files.size() - 1, chunk_index), false);
        break;
      }
      case TransferKind::FileDigest: {
        if (!r.digest_due) return result(TransferOutcome::Invalid);
        // A whole file that is not the sender's goes, partial and all.
        if (hex_of(opened.payload) != hex_of(r.hash.digest())) {
          return result(TransferOutcome::Invalid);
        }
        r.digest_due = false;
        // Must happen before the next file's data, whose digest covers that file alone.
        r.hash.reset();
        if (auto failed = place_part(r)) return *failed;
        // Recorded after the placement, so a journal never claims a file that is not there under
        // its final name.
        write_journal(r);
        if (auto failed = place_empty_files(r)) return *failed;
        break;
      }
      case TransferKind::End: {
        // A file still short of bytes or waiting for its digest keeps index below the count, so
        // this one test covers both.
        if (r.index < r.files.size()) return result(TransferOutcome::Invalid);
        progress.report(r.ctx, r.files.size() - 1, true);
        // Sent after the last file has its final name, so Done tells the sender that everything is
        // saved.
        if (auto failed = r.sealer->send(TransferKind::Done)) return result(outcome_of(*failed));
        return result(TransferOutcome::Completed);
      }
      case TransferKind::Stop:
        return result(TransferOutcome::CancelledThere);
      default:
        return result(TransferOutcome::Invalid);
    }
  }
}

// Shuts the sending half, then reads what still comes for at most 2 s, so the peer reads our
// last frame before it sees the connection reset.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  set_read_timeout(fd, kTransferStep);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::uint8_t> sink(65'536);
  while (std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n == 0) break;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
  }
  shut_down(fd);
}

// Runs one incoming transfer on its own thread, from the offer to the final event. The offer slot
// is released early, the incoming slot is held from admission to the end, and the socket lives as
// long as this function.
void run_transfer_receiver(const LanContext& ctx, const std::string& sender_id,
                           const std::string& own_id, const std::string& transfer_id,
                           OwnedFd socket, LanReader reader, const TransferKey& peer_key) {
  const int fd = socket.get();
  set_no_delay(fd);
  const auto key = derive_transfer_key(peer_key, sender_id, own_id, transfer_id);
  // Both directions share one key, so the stream byte keeps their nonces apart: we open frames
  // with the sender's and seal with the receiver's. Using the same one twice would repeat nonces
  // under AES-GCM.
  FrameOpener opener(reader, key, kSenderStream);
  FrameSealer sealer(fd, key, kReceiverStream);
  set_write_timeout(fd, kTransferIoTimeout);
  set_read_timeout(fd, kTransferOfferTimeout);

  std::optional<Offer> offer;
  {
    // Gives the slot back when the block ends, whether the offer came, was malformed or timed out.
    // The user's decision can take long and must not hold a slot meant for silent connections.
    struct Leave {
      ~Leave() { offers_waiting.fetch_sub(1); }
    } leave;
    const auto frame = opener.next();
    if (const auto* opened = std::get_if<OpenedFrame>(&frame);
        opened && opened->kind == TransferKind::Offer) {
      offer = parse_offer(opened->payload);
    }
  }
  if (!offer) {
    transfer_diagnostic(ctx, "transfer_offer_invalid", sender_id);
    shut_down(fd);
    return;
  }
  Receive r;
  r.ctx = ctx;
  r.id = transfer_id;
  r.peer_id = sender_id;
  r.fd = fd;
  r.reader = &reader;
  r.sealer = &sealer;
  r.opener = &opener;
  std::uint64_t total = 0;
  r.resumable = std::find(offer->caps.begin(), offer->caps.end(), kResumeCap) != offer->caps.end();
  if (offer->resumes && is_valid_lan_id(*offer->resumes)) r.resumes = offer->resumes;
  r.offered = offer->files;
  for (const auto& file : offer->files) {
    ReceivedFile entry{sanitize_offer_file_name(file.name), file.size, std::nullopt};
    // A type of 256 bytes or more is dropped and the file is kept, since the type is only shown in
    // the offer event.
    if (file.type && file.type->size() < 256) entry.type = file.type;
    total += file.size;
    r.files.push_back(std::move(entry));
  }
  auto& shared = *ctx.lan->transfers;
  // From here on each way out has to pass leave_incoming; the refusal itself took no slot and
  // returns without it.
  if (!try_enter_incoming(shared)) {
    (void)sealer.send(TransferKind::Decline, "busy");
    shut_down(fd);
    return;
  }
  r.control = register_transfer(shared, transfer_id);
  {
    nlohmann::ordered_json event;
    event["type"] = "offer";
    event["id"] = transfer_id;
    event["peerId"] = sender_id;
    auto files = nlohmann::ordered_json::array();
    for (const auto& file : r.files) {
      nlohmann::ordered_json entry;
      entry["name"] = file.safe_name;
      entry["size"] = file.size;
      if (file.type) entry["type"] = *file.type;
      files.push_back(std::move(entry));
    }
    event["files"] = std::move(files);
    event["totalBytes"] = total;
    emit_transfer_event(ctx, event);
  }
  emit_transfer_state(ctx, transfer_id, "in", sender_id, "waiting");

  TransferProgress progress(transfer_id, total);
  auto outcome = receive_transfer_files(r, progress);
  // A broken connection or a silent peer leaves what arrived, for the sender to resume.
  const bool resumable_end =
      r.resumable && r.dir.valid() &&
      (outcome.code == TransferOutcome::ConnectionLost || outcome.code == TransferOutcome::Timeout);
  if (resumable_end) {
    // Closes the partial but leaves it on disk under this transfer's id, where the next transfer
    // finds it through the journal.
    r.part.reset();
    write_journal(r);
  } else {
    drop_part(r);
    if (r.dir.valid()) forget_journal(r, r.id);
  }
  // Tells the peer why we stop. Completed has already sent Done, and after a lost connection, a
  // timeout, an invalid frame or the peer's own Stop no frame is sent.
  switch (outcome.code) {
    case TransferOutcome::Disk:
      (void)sealer.send(TransferKind::Abort, "disk");
      break;
    case TransferOutcome::CancelledHere:
      (void)sealer.send(TransferKind::Abort);
      break;
    case TransferOutcome::Declined:
      (void)sealer.send(TransferKind::Decline, outcome.reason);
      break;
    default:
      break;
  }
  shared.active.with([&](auto& active) {
    const auto it = active.find(transfer_id);
    // Compares the control as well as the id, so a newer transfer registered under the same id
    // keeps its entry.
    if (it != active.end() && it->second == r.control) active.erase(it);
  });
  emit_transfer_final(ctx, transfer_id, "in", sender_id, outcome);
  if (outcome.code == TransferOutcome::CancelledHere ||
      outcome.code == TransferOutcome::CancelledThere || outcome.code == TransferOutcome::Disk) {
    linger_close(fd);
  } else {
    shut_down(fd);
  }
  leave_incoming(shared);
}

// Connects back to the sender that called over the sync link, proves who we are, then hands the
// socket to the same receiver used for direct connections, which waits for the offer.
void dial_transfer_callback(const LanContext& ctx, const std::string& own_id,
                            const std::string& own_tag, const TransferCall& call,
                            const TransferKey& peer_key, const LanPeerAddress& address) {
  const auto proof = transfer_callback_proof(peer_key, own_id, call.sender_id, call.transfer_id);
  const auto message = encode_transfer_callback_frame(own_tag, own_id, call.transfer_id, proof);
  if (!message) return;
  auto socket = connect_transfer(
      address, std::chrono::duration_cast<std::chrono::milliseconds>(kTransferConnectTimeout));
  if (!socket.valid()) {
    transfer_diagnostic(ctx, "transfer_callback_failed", call.sender_id);
    return;
  }
  set_no_delay(socket.get());
  set_write_timeout(socket.get(), kTransferIoTimeout);
  if (write_transfer_bytes(socket.get(), *message)) return;
  transfer_diagnostic(ctx, "transfer_called_back", call.sender_id);
  // Read before the call below, where the socket is moved away and the order in which arguments
  // are evaluated is not fixed.
  const int fd = socket.get();
  spawn_transfer_receiver(ctx, call.sender_id, own_id, call.transfer_id, std::move(socket),
                          LanReader(fd));
}

// Handles a sender's request over the sync link to be dialled. The key and the proof are checked
// before an address is looked up or a connection made, so an unproven call causes no dialling.
void handle_transfer_call(const LanContext& ctx, std::span<const std::uint8_t> payload) {
  const auto call = parse_transfer_call(payload);
  const auto identity = local_lan_identity(*ctx.lan);
  if (!call || !identity) return;
  auto& shared = *ctx.lan->transfers;
  const auto key = transfer_key_for_peer(shared, call->sender_id);
  if (!key) {
    transfer_diagnostic(ctx, "transfer_call_no_key", call->sender_id);
    return;
  }
  if (!verify_transfer_call_proof(*key, call->sender_id, identity->first, call->transfer_id,
                                  call->proof)) {
    transfer_diagnostic(ctx, "transfer_call_invalid", call->sender_id);
    return;
  }
  const auto address = lan_peer_address(*ctx.lan, call->sender_id);
  if (!address) {
    transfer_diagnostic(ctx, "transfer_call_unreachable", call->sender_id);
    return;
  }
  // The slot belongs to the dial thread, which gives it back when dialling is over; if the thread
  // does not start, it is given back here.
  if (!try_enter_callback_dial(shared)) return;
  const bool started = start_lan_thread(
      *ctx.lan, "tarno-xfer-dial",
      [ctx, identity = *identity, call = *call, key = *key, address = *address] {
        dial_transfer_callback(ctx, identity.first, identity.second, call, key, address);
        leave_callback_dial(*ctx.lan->transfers);
      });
  if (!started) leave_callback_dial(shared);
}

// The sending side's end of a call-back. The roles are the reverse of the rest of the code: the
// opener is the receiver, so its id goes first into the proof check.
void accept_transfer_callback(const LanContext& ctx, OwnedFd socket, LanReader reader,
                              LanTransferCallback callback) {
  auto& shared = *ctx.lan->transfers;
  const auto own_id = ctx.lan->own_device_id.get().value_or("");
  const auto key = transfer_key_for_peer(shared, callback.opener_id);
  const bool valid = key && verify_transfer_callback_proof(*key, callback.opener_id, own_id,
                                                           callback.transfer_id, callback.proof);
  auto entry = shared.pending_callbacks.with([&](auto& pending) -> std::optional<PendingCallback> {
    const auto it = pending.find(callback.transfer_id);
    if (it == pending.end()) return std::nullopt;
    auto taken = std::move(it->second);
    pending.erase(it);
    return taken;
  });
  // A good proof is not enough: the opener must also be the peer this transfer is waiting for.
  if (valid && entry && entry->peer_id == callback.opener_id) {
    // The reader may have taken in bytes beyond the first message. They are copied and passed on
    // with the socket, or the new owner would miss the start of the following frames.
    const auto held = reader.pending();
    entry->handover.send(
        CallbackConnection{std::move(socket), std::vector<std::uint8_t>(held.begin(), held.end())});
    return;
  }
  // The entry was taken out before the checks counted, so after a refused call-back it goes back
  // for the right one to use. try_emplace leaves an entry registered under this id in the meantime
  // as it is.
  if (entry) {
    shared.pending_callbacks.with(
        [&](auto& pending) { pending.try_emplace(callback.transfer_id, std::move(*entry)); });
  }
  transfer_diagnostic(ctx, "transfer_callback_rejected", callback.opener_id);
  shut_down(socket.get());
}

}  // namespace

void spawn_transfer_receiver(const LanContext& ctx, const std::string& sender_id,
                             const std::string& own_id, const std::string& transfer_id,
                             OwnedFd socket, LanReader reader) {
  const auto key = transfer_key_for_peer(*ctx.lan->transfers, sender_id);
  if (!key) {
    transfer_diagnostic(ctx, "transfer_no_key", sender_id);
    shut_down(socket.get());
    return;
  }
  // A connection that says nothing holds a thread until its offer times out: only a few may.
  if (offers_waiting.fetch_add(1) >= kTransferOffersWaiting) {
    // fetch_add returns the count before adding, so exactly kTransferOffersWaiting connections
    // pass; the next one reads the full count and undoes its own addition.
    offers_waiting.fetch_sub(1);
    shut_down(socket.get());
    return;
  }
  // Shared so that the thread function can be copied although the socket is moved into it. The
  // thread moves both out again, so it may run only once.
  auto held = std::make_shared<std::pair<OwnedFd, LanReader>>(std::move(socket), std::move(reader));
  const bool started = start_lan_thread(
      *ctx.lan, "tarno-xfer-recv", [ctx, sender_id, own_id, transfer_id, held, key = *key] {
        run_transfer_receiver(ctx, sender_id, own_id, transfer_id, std::move(held->first),
                              std::move(held->second), key);
      });
  // run_transfer_receiver never ran, so its release of the slot did not happen and is done here.
  if (!started) {
    offers_waiting.fetch_sub(1);
  }
}

// Connects the three ways a transfer reaches this device: a peer opens a connection to send, a
// peer answers our call by connecting back, or a sync link asks us to dial the sender.
void install_transfer_hooks() {
  LanTransferHooks hooks;
  hooks.opened = [](const LanContext& ctx, OwnedFd socket, LanReader reader, LanTransferOpen open) {
    const auto own_id = ctx.lan->own_device_id.get().value_or("");
    spawn_transfer_receiver(ctx, open.opener_id, own_id, open.transfer_id, std::move(socket),
                            std::move(reader));
  };
  hooks.called_back = accept_transfer_callback;
  hooks.call = handle_transfer_call;
  set_lan_transfer_hooks(std::move(hooks));
}

}  // namespace tarno
