// The sending thread: checks the files, reaches the receiver directly or through a call-back,
// offers, streams and waits for the final acknowledgement.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "core/utf8.h"
#include "transfer/transfer_link.h"
#include "transfer/transfer_service.h"

namespace tarno {
namespace {

// Sends a batch of files to one paired device on its own thread. start_transfer_sender gathers
// what the thread needs into a SendJob and starts run_sender, which checks the files, connects
// directly or asks the receiver to dial back, then offers, streams and waits for Done. Steps that
// can end the transfer hand back a TransferResult, and the thread's lambda turns the final one
// into the closing event. Both sides must keep the frame order: Offer, answer, optionally
// ResumeFrom, Data with digests, End, Done. Cancelling works through the shared TransferControl
// flag, which is polled between steps and chunks.
struct SendFile {
  std::string path;
  OfferFile offer;
};

// Filled completely by start_transfer_sender before the thread exists and kept alive by the
// shared_ptr its lambda captures. A missing key, identity or address does not stop the start;
// run_sender reports it as the outcome.
struct SendJob {
  LanContext ctx;
  std::string id;
  std::string peer_id;
  std::vector<OutgoingFile> files;
  std::optional<std::string> resumes;
  std::optional<TransferKey> key;
  std::optional<std::pair<std::string, std::string>> identity;  // own id, own tag
  std::optional<LanPeerAddress> address;
  std::shared_ptr<TransferShared> shared;
  // Also tells this run apart from a later one with the same id: the thread removes the active
  // record only if it still holds this pointer.
  std::shared_ptr<TransferControl> control;
};

TransferResult result(TransferOutcome code, std::string reason = {}) {
  return TransferResult{code, std::move(reason)};
}

std::string last_component(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty string counts as blank too, since the search finds nothing in it.
bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Outcome of the checks, or the records of the files.
std::variant<TransferResult, std::vector<SendFile>> check_files(const SendJob& job) {
  // Too many files and an unreadable file share the Read outcome, and one bad file fails the whole
  // batch before anything is sent.
  if (job.files.size() > kTransferMaxFiles) return result(TransferOutcome::Read);
  std::vector<SendFile> checked;
  for (const auto& file : job.files) {
    SendFile record;
    record.path = transfer_path_of(file.uri);
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the regular-file test even when its
    // target is a plain file. The later opens use O_NOFOLLOW to hold the same rule if the path is
    // swapped in between.
    if (::lstat(record.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return result(TransferOutcome::Read);
    }
    if (file.name && !is_blank(*file.name)) {
      record.offer.name = *file.name;
    } else {
      // File names on Linux are plain bytes, while the offer and events need UTF-8. A path ending
      // in a slash has an empty last component, hence the fallback name.
      record.offer.name = utf8_lossy(last_component(record.path));
      if (record.offer.name.empty()) record.offer.name = "file";
    }
    // This size is a promise: send_transfer_files sends exactly this many bytes, ignoring anything
    // appended later and failing with Read if the file has shrunk.
    record.offer.size = static_cast<std::uint64_t>(info.st_size);
    record.offer.type = file.type;
    checked.push_back(std::move(record));
  }
  return checked;
}

struct Connection {
  OwnedFd socket;
  // Empty on a direct connection until run_sender has written the opening frame; a call-back
  // arrives with it already set.
  std::optional<LanReader> reader;
  bool direct = true;
};

// Fallback for when the receiver cannot be dialled: sends it a call over the local-network service
// and waits for it to connect here. Needs job.key and job.identity to be set, which run_sender
// checks first.
std::variant<TransferResult, Connection> request_transfer_call(const SendJob& job) {
  const auto& own_id = job.identity->first;
  if (!is_valid_lan_id(job.id) || own_id.empty()) return result(TransferOutcome::Invalid);
  const auto proof = transfer_call_proof(*job.key, own_id, job.peer_id, job.id);
  const auto call = encode_transfer_call(own_id, job.id, proof);
  if (!call) return result(TransferOutcome::Invalid);
  // Not a structured binding: the lambda below captures the sender.
  auto channel = unbounded_queue<CallbackConnection>();
  auto& handover = channel.first;
  auto& arrivals = channel.second;
  job.shared->pending_callbacks.with([&](auto& pending) {
    // Registered before the call goes out, because the receiver may dial back at once and its
    // connection must find this entry. The peer id is stored beside the queue end so that the
    // accepting side has both.
    pending.insert_or_assign(job.id, PendingCallback{job.peer_id, handover});
  });
  // Takes the entry out again on every return below, so no connection is queued for a sender that
  // has stopped waiting.
  struct Forget {
    const SendJob& job;
    ~Forget() {
      job.shared->pending_callbacks.with([&](auto& pending) { pending.erase(job.id); });
    }
  } forget{job};
  // Zero means the call reached no connection to the peer, so waiting for an answer would be
  // pointless.
  if (send_frame_to_peer(*job.ctx.lan, job.peer_id, *call) == 0) {
    return result(TransferOutcome::Blocked);
  }
  transfer_diagnostic(job.ctx, "transfer_call", job.peer_id);
  const auto until = std::chrono::steady_clock::now() + kTransferCallbackWait;
  while (std::chrono::steady_clock::now() < until) {
    if (job.control->cancelled.load()) return result(TransferOutcome::CancelledHere);
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // Waits in slices of at most 200 ms so that a cancel is noticed quickly. Over the 10 seconds
    // that makes about 50 rounds, the last one cut to the time left.
    if (auto arrived =
            arrivals.next_for(std::min<std::chrono::milliseconds>(rest, kTransferStep))) {
      Connection connection;
      const int fd = arrived->socket.get();
      // The reader is given the bytes already taken off the socket along with the descriptor;
      // without them the start of the receiver's stream would be missing. The descriptor number
      // stays the same when the socket is moved on the next line.
      connection.reader.emplace(fd, arrived->buffered);
      connection.socket = std::move(arrived->socket);
      connection.direct = false;
      return connection;
    }
  }
  return result(TransferOutcome::Blocked);
}

// Kind 16 accepted; otherwise the outcome.
std::optional<TransferResult> wait_transfer_answer(const SendJob& job, int fd, LanReader& reader,
                                                   FrameOpener& opener, std::string& accepted) {
  // The 330 seconds outlast the receiver's own 299-second decision time by 31, so an "expired"
  // answer can still arrive before this side gives up.
  switch (wait_transfer_readable(fd, reader, *job.control, kTransferAnswerWait)) {
    case Readable::Cancelled:
      return result(TransferOutcome::CancelledHere);
    case Readable::TimedOut:
      return result(TransferOutcome::Timeout);
    case Readable::Broken:
      return result(TransferOutcome::Refused);
    case Readable::Ready:
      break;
  }
  const auto frame = opener.next();
  if (const auto* error = std::get_if<IoError>(&frame)) {
    // Before acceptance a broken or closed connection counts as Refused; once data flows the same
    // event is reported through outcome_of or as ConnectionLost.
    return result(error->kind == IoClass::Invalid ? TransferOutcome::Invalid
                                                  : TransferOutcome::Refused);
  }
  if (std::holds_alternative<TransferEnd>(frame)) return result(TransferOutcome::Refused);
  const auto& opened = std::get<OpenedFrame>(frame);
  const std::string_view payload(reinterpret_cast<const char*>(opened.payload.data()),
                                 opened.payload.size());
  switch (opened.kind) {
    case TransferKind::Accept:
      accepted.assign(payload);
      return std::nullopt;
    case TransferKind::Decline:
      // Only these two reasons are passed on. Other text from the peer is replaced by an empty
      // reason.
      return result(TransferOutcome::Declined,
                    payload == "busy" || payload == "expired" ? std::string(payload) : "");
    case TransferKind::Abort:
      return result(payload == "disk" ? TransferOutcome::Disk : TransferOutcome::CancelledThere);
    default:
      return result(TransferOutcome::Invalid);
  }
}

// What a frame from the receiver in the middle of the data means.
TransferResult receiver_interrupts(FrameOpener& opener) {
  const auto frame = opener.next();
  if (const auto* error = std::get_if<IoError>(&frame)) return result(outcome_of(*error));
  if (std::holds_alternative<TransferEnd>(frame)) return result(TransferOutcome::ConnectionLost);
  const auto& opened = std::get<OpenedFrame>(frame);
  if (opened.kind == TransferKind::Abort) {
    const std::string_view payload(reinterpret_cast<const char*>(opened.payload.data()),
                                   opened.payload.size());
    return result(payload == "disk" ? TransferOutcome::Disk : TransferOutcome::CancelledThere);
  }
  return result(TransferOutcome::Invalid);
}

// Where the data begins: the file and offset the receiver already holds, when its digest of those
// bytes matches ours, else that file from its start.
struct StartAt {
  std::size_t file = 0;
  // Above zero only when the running hash already holds exactly these first bytes of the file;
  // send_transfer_files then continues that hash instead of resetting it.
  std::uint64_t offset = 0;
  bool digests = false;  // the receiver checks each file's SHA-256
};

// Hashes the first `length` bytes of the file into `hash`; false when they cannot all be read.
bool hash_prefix(const std::string& path, std::uint64_t length, BackgroundSha256& hash) {
  OwnedFd source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return false;
  std::vector<std::uint8_t> buffer(kTransferChunk);
  while (length > 0) {
    const ssize_t n =
        ::read(source.get(), buffer.data(),
               static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before `length` is used up means the file is now shorter than the prefix the
    // receiver claims to hold.
    if (n <= 0) return false;
    hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// Reads the receiver's acceptance and settles the starting point. An empty, malformed or
// capability-free answer is not an error: `start` keeps its defaults, no ResumeFrom goes out and
// all files are sent without digests. Only a failed send returns a result.
std::optional<TransferResult> agree_start(const std::vector<SendFile>& files,
                                          const std::string& accepted, FrameSealer& sealer,
                                          StartAt& start, BackgroundSha256& hash) {
  // Nesting is checked before parsing so that deeply nested text from the peer never reaches the
  // parser. With exceptions off, bad JSON gives a discarded value that fails the object test
  // below.
  if (accepted.empty() || json_nesting_exceeds(accepted)) return std::nullopt;
  const auto answer = nlohmann::json::parse(accepted, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  const auto caps = answer.find("caps");
  if (caps == answer.end() || !caps->is_array() ||
      std::find(caps->begin(), caps->end(), std::string(kResumeCap)) == caps->end()) {
    return std::nullopt;
  }
  start.digests = true;
  const auto held = answer.find("resume");
  if (held != answer.end() && held->is_object()) {
    // A missing field becomes null and fails the type tests below, so the typed get calls cannot
    // throw.
    const auto file = held->value("file", nlohmann::json());
    const auto offset = held->value("offset", nlohmann::json());
    const auto digest = held->value("sha256", nlohmann::json());
    // The order matters: the index is compared with files.size() before it is used to look up a
    // size. Negative and fractional numbers are not unsigned and are turned down. An offset equal
    // to the size is allowed and means the whole file is already there.
    if (file.is_number_unsigned() && offset.is_number_unsigned() && digest.is_string() &&
        file.get<std::uint64_t>() < files.size() &&
        offset.get<std::uint64_t>() <= files[file.get<std::size_t>()].offer.size) {
      // Kept even if the digest turns out wrong: files before this one are skipped either way, and
      // only the offset falls back to zero.
      start.file = file.get<std::size_t>();
      const auto length = offset.get<std::uint64_t>();
      // After a match the hash goes on to take the rest of the file, so this relies on digest()
      // leaving it open for more updates.
      if (hash_prefix(files[start.file].path, length, hash) &&
          hex_of(hash.digest()) == digest.get<std::string>()) {
        start.offset = length;
      } else {
        hash.reset();
      }
    }
  }
  nlohmann::ordered_json from;
  from["file"] = start.file;
  from["offset"] = start.offset;
  // Sent whenever the receiver named the capability, even for a start at file 0, offset 0, so it
  // learns which position was chosen.
  if (auto error = sealer.send(TransferKind::ResumeFrom, from.dump())) {
    return result(outcome_of(*error));
  }
  return std::nullopt;
}

std::optional<TransferResult> send_transfer_files(const SendJob& job, int fd, LanReader& reader,
                                                  FrameSealer& sealer, FrameOpener& opener,
                                                  const std::vector<SendFile>& files,
                                                  const StartAt& start, BackgroundSha256& hash,
                                                  TransferProgress& progress) {
  auto last_look = std::chrono::steady_clock::now();
  for (std::size_t i = start.file; i < files.size(); ++i) {
    const auto& file = files[i];
    OwnedFd source(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return result(TransferOutcome::Read);
    std::uint64_t remaining = file.offer.size;
    // Only the first file sent can begin in the middle. With a size of 1000 and an offset of 400,
    // reading starts at byte 400 and 600 remain; later files start at zero with a fresh hash.
    if (i == start.file && start.offset > 0) {
      if (::lseek(source.get(), static_cast<off_t>(start.offset), SEEK_SET) < 0) {
        return result(TransferOutcome::Read);
      }
      remaining -= start.offset;
    } else {
      hash.reset();
    }
    while (remaining > 0) {
      if (job.control->cancelled.load()) return result(TransferOutcome::CancelledHere);
      const auto now = std::chrono::steady_clock::now();
      // Looks for an Abort at most once per 100 ms, not per chunk. The clock runs on across files,
      // so many small files do not add extra checks.
      if (now - last_look >= kTransferProgressGap) {
        last_look = now;
        if (peer_sent_something(fd, reader)) return receiver_interrupts(opener);
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kTransferChunk));
      auto room = sealer.prepare(want);
      std::size_t got = 0;
      // read may return less than asked, so the chunk is filled until it is full or the file ends.
      // A partly filled chunk is still sent, and the next round then reads nothing and fails.
      while (got < want) {
        const ssize_t n = ::read(source.get(), room.data() + got, want - got);
        if (n > 0) {
          got += static_cast<std::size_t>(n);
        } else if (n == 0) {
          break;
        } else if (errno != EINTR) {
          return result(TransferOutcome::Read);
        }
      }
      // The file became shorter than offered.
      if (got == 0) return result(TransferOutcome::Read);
      if (start.digests) hash.update(room.first(got));
      if (auto error = sealer.send_prepared(TransferKind::Data, got)) {
        // A write that fails after a cancel is reported as the user's cancel, not as a connection
        // fault.
        return result(job.control->cancelled.load() ? TransferOutcome::CancelledHere
                                                    : outcome_of(*error));
      }
      remaining -= got;
      progress.add(got);
      progress.report(job.ctx, i, false);
    }
    // An empty file has no Data frames and gets no digest. A file the receiver already held in
    // full still gets one, from the prefix hash.
    if (start.digests && file.offer.size > 0) {
      const auto digest = hash.digest();
      if (auto error = sealer.send(TransferKind::FileDigest, digest)) {
        return result(outcome_of(*error));
      }
    }
    nlohmann::ordered_json event;
    event["type"] = "file";
    event["id"] = job.id;
    event["fileIndex"] = i;
    event["name"] = file.offer.name;
    event["size"] = file.offer.size;
    event["uri"] = utf8_lossy(file.path);
    // Means that the file has been sent, not that the receiver confirmed it. Files skipped by a
    // resume get no such event.
    emit_transfer_event(job.ctx, event);
  }
  if (auto error = sealer.send(TransferKind::End)) return result(outcome_of(*error));
  return std::nullopt;
}

// Runs on the sending thread and returns a single outcome. Key, identity, files and address are
// checked before the first connection attempt, so those failures cost no network time.
TransferResult run_sender(SendJob& job) {
  emit_transfer_state(job.ctx, job.id, "out", job.peer_id, "connecting");
  if (!job.key) return result(TransferOutcome::NoKey);
  if (!job.identity) return result(TransferOutcome::Unreachable);
  auto checked = check_files(job);
  if (auto* failed = std::get_if<TransferResult>(&checked)) return *failed;
  const auto& files = std::get<std::vector<SendFile>>(checked);
  if (!job.address) return result(TransferOutcome::Unreachable);
  if (job.control->cancelled.load()) return result(TransferOutcome::CancelledHere);

  Connection connection;
  connection.socket = connect_transfer(
      *job.address, std::chrono::duration_cast<std::chrono::milliseconds>(kTransferConnectTimeout));
  if (!connection.socket.valid()) {
    auto called = request_transfer_call(job);
    if (auto* failed = std::get_if<TransferResult>(&called)) return *failed;
    connection = std::move(std::get<Connection>(called));
  }
  const int fd = connection.socket.get();
  // Declared after `connection`, so it is destroyed first and shuts the stream down while the
  // descriptor is still open.
  struct Close {
    int fd;
    ~Close() { shut_down(fd); }
  } close{fd};
  set_no_delay(fd);
  set_read_timeout(fd, std::chrono::milliseconds(0));
  set_write_timeout(fd, kTransferIoTimeout);
  if (job.control->cancelled.load()) return result(TransferOutcome::CancelledHere);
  const auto& [own_id, own_tag] = *job.identity;
  // When dialling out, the sender must introduce itself with its tag, id and the transfer id
  // before any sealed frame. On a call-back the receiver opened the connection, so this frame is
  // left out.
  if (connection.direct) {
    const auto open = encode_transfer_open_frame(own_tag, own_id, job.id);
    if (!open) return result(TransferOutcome::Invalid);
    if (auto error = write_transfer_bytes(fd, *open)) return result(outcome_of(*error));
    connection.reader.emplace(fd);
  }
  LanReader& reader = *connection.reader;
  const auto key = derive_transfer_key(*job.key, own_id, job.peer_id, job.id);
  // Both directions share the derived key and are kept apart by their stream constants; the
  // receiver must use the same pairing.
  FrameSealer sealer(fd, key, kSenderStream);
  FrameOpener opener(reader, key, kReceiverStream);

  Offer offer;
  std::uint64_t total = 0;
  for (const auto& file : files) {
    // The order here defines the file index used in ResumeFrom, progress and "file" events.
    offer.files.push_back(file.offer);
    total += file.offer.size;
  }
  offer.caps = {std::string(kResumeCap)};
  offer.resumes = job.resumes;
  if (auto error = sealer.send(TransferKind::Offer, encode_offer(offer))) {
    return result(outcome_of(*error));
  }
  emit_transfer_state(job.ctx, job.id, "out", job.peer_id, "waiting");
  std::string accepted;
  if (auto answer = wait_transfer_answer(job, fd, reader, opener, accepted)) {
    // The receiver may still be showing the offer, so an own cancel is announced. A failure of
    // this send changes nothing, as the transfer is over anyway.
    if (answer->code == TransferOutcome::CancelledHere) (void)sealer.send(TransferKind::Stop);
    return *answer;
  }
  StartAt start;
  BackgroundSha256 hash;
  if (auto failed = agree_start(files, accepted, sealer, start, hash)) return *failed;
  emit_transfer_state(job.ctx, job.id, "out", job.peer_id, "transferring");
  TransferProgress progress(job.id, total);
  // Counts what the receiver already holds, so progress starts at the true position. With files of
  // 100, 200 and 300 bytes and a start at file 1, offset 50, it begins at 150 of 600.
  for (std::size_t i = 0; i < start.file; ++i) progress.add(files[i].offer.size);
  progress.add(start.offset);
  progress.report(job.ctx, start.file, true);
  if (auto failed =
          send_transfer_files(job, fd, reader, sealer, opener, files, start, hash, progress)) {
    // These two causes arise on this side and the receiver cannot see them, so it is told to stop.
    if (failed->code == TransferOutcome::Read || failed->code == TransferOutcome::CancelledHere) {
      (void)sealer.send(TransferKind::Stop);
    }
    return *failed;
  }
  progress.report(job.ctx, files.size() - 1, true);
  // Having sent End is not success: Completed needs the receiver's Done frame, awaited for up to
  // 30 seconds.
  switch (wait_transfer_readable(fd, reader, *job.control, kTransferIoTimeout)) {
    case Readable::Cancelled:
      return result(TransferOutcome::CancelledHere);
    case Readable::TimedOut:
      return result(TransferOutcome::Timeout);
    case Readable::Broken:
      return result(TransferOutcome::ConnectionLost);
    case Readable::Ready:
      break;
  }
  const auto frame = opener.next();
  if (const auto* error = std::get_if<IoError>(&frame)) return result(outcome_of(*error));
  if (std::holds_alternative<TransferEnd>(frame)) return result(TransferOutcome::ConnectionLost);
  const auto& opened = std::get<OpenedFrame>(frame);
  if (opened.kind == TransferKind::Done) return result(TransferOutcome::Completed);
  if (opened.kind == TransferKind::Abort) {
    const std::string_view payload(reinterpret_cast<const char*>(opened.payload.data()),
                                   opened.payload.size());
    return result(payload == "disk" ? TransferOutcome::Disk : TransferOutcome::CancelledThere);
  }
  return result(TransferOutcome::Invalid);
}

}  // namespace

std::string transfer_path_of(const std::string& uri) {
  if (uri.rfind("file:", 0) != 0) return uri;
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return uri;
  std::string local(path);
  g_free(path);
  return local;
}

bool start_transfer_sender(const LanContext& ctx, const std::string& transfer_id,
                           const std::string& peer_id, std::vector<OutgoingFile> files,
                           std::optional<std::string> resumes) {
  auto job = std::make_shared<SendJob>();
  job->ctx = ctx;
  job->id = transfer_id;
  job->peer_id = peer_id;
  job->files = std::move(files);
  job->resumes = std::move(resumes);
  job->shared = ctx.lan->transfers;
  // Registered before the thread starts, so a cancel that comes in early already finds the
  // control.
  job->control = register_transfer(*job->shared, transfer_id);
  job->key = transfer_key_for_peer(*job->shared, peer_id);
  job->identity = local_lan_identity(*ctx.lan);
  job->address = lan_peer_address(*ctx.lan, peer_id);
  const bool started = start_lan_thread(*ctx.lan, "tarno-xfer-send", [job] {
    const auto outcome = run_sender(*job);
    // Only this transfer's own record goes: a later send under the same id replaced it.
    job->shared->active.with([&](auto& active) {
      const auto it = active.find(job->id);
      if (it != active.end() && it->second == job->control) active.erase(it);
    });
    // Emitted after the record is removed, so whoever reacts to the final event no longer finds
    // this run among the active ones.
    emit_transfer_final(job->ctx, job->id, "out", job->peer_id, outcome);
  });
  // The lambda that normally removes the record never ran, and no final event is emitted; the
  // false result is the caller's only notice.
  if (!started) remove_transfer(*job->shared, transfer_id);
  return started;
}

}  // namespace tarno
