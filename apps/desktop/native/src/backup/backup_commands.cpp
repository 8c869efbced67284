// Handlers of the archive staging commands: each resolves the staging folder (and the blob store
// beside the database) anew, since the folder is the only state, and runs one body.
#include "backup/backup_commands.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "backup/archive_save.h"
#include "backup/archive_staging.h"
#include "backup/backup_records.h"
#include "backup/drive_client.h"
#include "backup/drive_settings.h"
#include "backup/oauth_loopback.h"
#include "backup/staging.h"
#include "os_integration/support_log.h"
#include "storage/blob_store.h"
#include "storage/paths.h"

namespace tarno {
namespace {

using bridge::Arg;
using bridge::ArgValue;
using bridge::RawReply;
using bridge::RawRequest;
using bridge::WholeRequest;
using bridge::with;

// Connects the bridge's command names to the functions that do the backup work. The bridge decodes
// the arguments a command declares, the handler looks up the folders it needs, and a failed lookup
// is passed back before any archive work starts. An export can run as create, append blobs, then
// read, save or upload; an import can run as begin, append slices, then read and restore. The
// staged file's name, answered by the first step, ties the later steps to it, and discard can end
// either run. The blob store is found from the database path on every call that needs it.
Outcome<BlobStore> library_blobs() {
  auto database = database_file_path();
  if (!database) return fail(database.error());
  auto folder = blob_directory_for(database.value());
  if (!folder) return fail(folder.error());
  return BlobStore(std::move(folder).value());
}

// The failure text shared by the list, save, fetch and delete commands of iCloud. cloudkit_status
// does not use it and answers with a plain value.
constexpr std::string_view kNoICloud = "iCloud backup is available only on macOS.";

// The drive settings are built once, at registration, and each of the two transfer handlers
// captures its own copy, so neither refers back to this function's locals after it has returned.
void register_drive_commands(bridge::CommandRegistry& registry, const std::string& version) {
  const DriveClientSettings drive = drive_client_settings(version);
  registry.register_handler(
      "drive_upload_archive",
      with(Arg<std::string>{"name"}, Arg<std::string>{"accessToken"},
           Arg<nlohmann::json>{"metadata"}, Arg<std::string>{"contentType"})
          .run([drive](Services& s, std::string name, std::string token, nlohmann::json metadata,
                       std::string content_type) -> Outcome<DriveUpload> {
            auto folder = backup_dir();
            if (!folder) return fail(folder.error());
            // The metadata arrives as parsed JSON and is turned back into text here, because the
            // transfer sends it as the body of its first request.
            return upload_drive_archive(folder.value(), drive, name, token, metadata.dump(),
                                        content_type, s.clock);
          }));
  // A finished download is a staged file in the same folder, so the name in its reply can be given
  // to the read, restore and discard commands just like the name of an imported archive.
  registry.register_handler("drive_download_archive",
                            with(Arg<std::string>{"fileId"}, Arg<std::string>{"accessToken"})
                                .run([drive](Services& s, std::string file_id,
                                             std::string token) -> Outcome<DriveDownload> {
                                  auto folder = backup_dir();
                                  if (!folder) return fail(folder.error());
                                  return download_drive_archive(folder.value(), drive, file_id,
                                                                token, s.clock);
                                }));
  registry.register_handler("oauth_loopback_start",
                            with().run([](Services&) { return oauth_loopback_start(); }));
  registry.register_handler(
      "oauth_loopback_wait",
      with(Arg<std::uint16_t>{"port"}, Arg<std::uint64_t>{"timeoutSecs"})
          .run([](Services& s, std::uint16_t port, std::uint64_t timeout_secs) {
            // Only `rest` is taken from the real seams; the clock comes from the services, so the
            // wait measures time with the same clock as the drive transfers.
            LoopbackWaitSeams seams = real_loopback_seams();
            return oauth_loopback_wait(port, timeout_secs, {s.clock, std::move(seams.rest)});
          }));
  registry.register_handler("oauth_loopback_cancel",
                            with(Arg<std::uint16_t>{"port"}).run([](Services&, std::uint16_t port) {
                              // The call has no result to check, so the page gets Done whatever
                              // the listener's state was.
                              oauth_loopback_cancel(port);
                              return Done{};
                            }));
  // iCloud has no counterpart here; the arguments are still read as the pages send them.
  using Text = Arg<std::string>;
  // This one succeeds with the text "unsupported" instead of failing, so a page can ask whether
  // iCloud is there without having to handle an error.
  registry.register_handler("cloudkit_status",
                            with(Text{"container"}).run([](Services&, std::string) {
                              return std::string("unsupported");
                            }));
  // Taking any number of arguments of any type lets one lambda serve commands with one, two or six
  // of them. The return type is written out because the value of fail() alone would not tell the
  // registry which Outcome the command has.
  const auto no_icloud = [](auto&&...) -> Outcome<Done> { return fail(std::string(kNoICloud)); };
  registry.register_handler("cloudkit_list", with(Text{"container"}).run(no_icloud));
  registry.register_handler("cloudkit_save_archive",
                            with(Text{"container"}, Text{"recordName"}, Text{"deviceId"},
                                 Text{"createdAt"}, Text{"name"}, Arg<ArgValue>{"metadata"})
                                .run(no_icloud));
  registry.register_handler("cloudkit_fetch_archive",
                            with(Text{"container"}, Text{"recordName"}).run(no_icloud));
  registry.register_handler("cloudkit_delete",
                            with(Text{"container"}, Text{"recordName"}).run(no_icloud));
}

}  // namespace

// Only the drive commands need `version`. The staging handlers capture nothing and look up
// everything when they are called.
void register_backup_commands(bridge::CommandRegistry& registry, const std::string& version) {
  register_drive_commands(registry, version);
  // The request body is the archive's head as raw bytes, so the handler takes the whole request
  // and declares no named arguments. The name it answers is what the append, read, save, upload
  // and discard commands expect.
  registry.register_handler(
      "backup_archive_create",
      with(WholeRequest{}).run([](Services&, RawRequest request) -> Outcome<std::string> {
        auto folder = backup_dir();
        if (!folder) return fail(folder.error());
        return create_staged_archive(folder.value(), request.body);
      }));
  registry.register_handler("backup_archive_append_blobs",
                            with(Arg<std::string>{"name"}, Arg<std::vector<ArchiveBlob>>{"blobs"})
                                .run([](Services&, std::string name,
                                        std::vector<ArchiveBlob> blobs) -> Outcome<std::uint64_t> {
                                  auto folder = backup_dir();
                                  if (!folder) return fail(folder.error());
                                  // The staging folder is resolved before the store, so when both
                                  // lookups would fail the folder's error is the one reported.
                                  auto store = library_blobs();
                                  if (!store) return fail(store.error());
                                  return append_archive_blobs(folder.value(), store.value(), name,
                                                              blobs);
                                }));
  // Reads the blob store only; no staged file is involved, so the staging folder is not looked up.
  registry.register_handler(
      "backup_blob_digests",
      with(Arg<std::vector<std::string>>{"ids"})
          .run([](Services&,
                  std::vector<std::string> ids) -> Outcome<std::vector<std::optional<BlobDigest>>> {
            auto store = library_blobs();
            if (!store) return fail(store.error());
            return blob_digests(store.value(), ids);
          }));
  registry.register_handler(
      "backup_archive_read",
      with(Arg<std::string>{"name"}, Arg<std::uint64_t>{"offset"}, Arg<std::uint64_t>{"length"})
          .run([](Services&, std::string name, std::uint64_t offset,
                  std::uint64_t length) -> Outcome<RawReply> {
            // The size check comes before the folder, so it holds for any name.
            if (length > kMaxArchiveRead) return fail("That read is too large.");
            // A length of exactly kMaxArchiveRead still passes the check above. A longer archive
            // is read in several calls with a rising offset, and a reply shorter than `length`
            // marks the end of the file.
            auto folder = backup_dir();
            if (!folder) return fail(folder.error());
            auto bytes = read_staged_archive(folder.value(), name, offset, length);
            if (!bytes) return fail(bytes.error());
            return RawReply{std::move(bytes).value()};
          }));
  registry.register_handler("backup_archive_import_begin",
                            with().run([](Services&) -> Outcome<std::string> {
                              auto folder = backup_dir();
                              if (!folder) return fail(folder.error());
                              return begin_archive_import(folder.value());
                            }));
  // The body is the slice itself, so the staged file's name has to travel in a header, and the
  // whole request is handed on for that reason. Slices are appended in the order the calls run, so
  // the page must send them in file order.
  registry.register_handler(
      "backup_archive_import_append",
      with(WholeRequest{}).run([](Services&, RawRequest request) -> Outcome<std::uint64_t> {
        auto folder = backup_dir();
        if (!folder) return fail(folder.error());
        return append_archive_import(folder.value(), request);
      }));
  // The blobs carry their places in the archive, so the import must be fully appended before this
  // runs. Repeating the command does no harm: files written the first time are counted as present.
  registry.register_handler("backup_archive_restore_blobs",
                            with(Arg<std::string>{"name"}, Arg<std::vector<LocatedBlob>>{"blobs"})
                                .run([](Services&, std::string name,
                                        std::vector<LocatedBlob> blobs) -> Outcome<RestoreCounts> {
                                  auto folder = backup_dir();
                                  if (!folder) return fail(folder.error());
                                  auto store = library_blobs();
                                  if (!store) return fail(store.error());
                                  return restore_archive_blobs(folder.value(), store.value(), name,
                                                               blobs);
                                }));
  registry.register_handler(
      "backup_archive_save",
      with(Arg<std::string>{"name"}, Arg<std::string>{"filename"})
          .run([](Services&, std::string name, std::string filename) -> Outcome<std::string> {
            // The name checks come first, so a bad name never touches a folder.
            if (!is_valid_backup_filename(filename)) return fail("The backup filename is invalid.");
            if (!is_staged_name(name)) return fail(std::string(kNotABackupArchive));
            auto folder = backup_dir();
            if (!folder) return fail(folder.error());
            // The download folder is looked up last, once the names and the staging folder are
            // known to be good.
            auto downloads = download_folder();
            if (!downloads) return fail(downloads.error());
            return save_staged_archive(folder.value(), downloads.value(), name, filename);
          }));
  // Takes the name of any staged file, whether created, imported or downloaded. Since a missing
  // file counts as removed, a page may discard twice.
  registry.register_handler(
      "backup_archive_discard",
      with(Arg<std::string>{"name"}).run([](Services&, std::string name) -> Outcome<Done> {
        auto folder = backup_dir();
        if (!folder) return fail(folder.error());
        return discard_staged_archive(folder.value(), name);
      }));
}

}  // namespace tarno
