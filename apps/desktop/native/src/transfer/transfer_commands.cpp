// Transfer commands: argument checks and the shared state; the network work is the threads'.
#include "transfer/transfer_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>

#include <glib.h>

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "bridge/services.h"
#include "core/base64.h"
#include "os_integration/support_log.h"
#include "platform/file_dialogs.h"
#include "platform/file_opener.h"
#include "transfer/transfer_service.h"

namespace tarno::bridge {

template <>
struct RecordShape<OutgoingFile> {
  static constexpr std::string_view name = "OutgoingFile";
  static constexpr std::size_t min_elements = 1;
  static constexpr auto fields =
      std::make_tuple(required("uri", &OutgoingFile::uri), optional("name", &OutgoingFile::name),
                      optional("type", &OutgoingFile::type));
};

}  // namespace tarno::bridge

namespace tarno {
namespace {

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The user's Downloads folder from the XDG user folders. A home whose desktop names none (no
// user-dirs file) still has ~/Downloads, as the support log and backups use.
std::optional<std::string> downloads_folder_path() {
  // GLib owns the returned string, so it is copied and not freed.
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && folder[0] != '\0') return std::string(folder);
  auto fallback = download_folder();
  if (!fallback) return std::nullopt;
  return fallback.value().string();
}

// A blank argument counts as none given; a usable one is passed on exactly as it came, surrounding
// spaces included.
std::optional<std::string> chosen_folder(const std::optional<std::string>& directory) {
  if (directory && !is_blank(*directory)) return *directory;
  return downloads_folder_path();
}

// A dialog's answer; `cancelled` when the main thread ended before the dialog answered.
template <typename T>
T answer_of(std::future<T>& answer, T cancelled) {
  // Blocks the calling thread until the dialog's callback sets the promise. If the posted work and
  // the callback are destroyed unused, the last owner of the promise goes with them and get throws
  // future_error. This must not run on the main thread, which has to open the dialog meanwhile.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return cancelled;
  }
}

}  // namespace

// The handlers that steer an existing transfer, accept, decline and cancel, share one pattern:
// find its control by id, write the change under the control's lock, then wake the waiters.
void register_transfer_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;
  // Until handlers are installed, incoming transfer connections and calls are closed or dropped.
  install_transfer_hooks();
  registry.register_handler(
      "transfer_send",
      with(Arg<std::string>{"transferId"}, Arg<std::string>{"peerId"},
           Arg<std::vector<OutgoingFile>>{"files"}, OptionalArg<std::string>{"resumes"})
          .run([](Services& services, std::string id, std::string peer,
                  std::vector<OutgoingFile> files,
                  std::optional<std::string> resumes) -> Outcome<Done> {
            if (!is_valid_lan_id(id)) return fail("invalid transfer id");
            if (files.empty()) return fail("nothing to send");
            if (resumes && !is_valid_lan_id(*resumes)) return fail("invalid transfer id");
            // Done means that the sender was started; it says nothing about whether the files
            // arrive.
            if (!start_transfer_sender(lan_context(services), id, peer, std::move(files),
                                       std::move(resumes))) {
              return fail("could not start the transfer");
            }
            return Done{};
          }));
  registry.register_handler(
      "transfer_accept",
      with(Arg<std::string>{"transferId"}, OptionalArg<std::string>{"directory"})
          .run([](Services& services, std::string id,
                  std::optional<std::string> directory) -> Outcome<Done> {
            const auto control = find_transfer(*services.state.lan->transfers, id);
            // An unknown id fails here, unlike in decline and cancel, where a transfer that is no
            // longer there leaves nothing to do.
            if (!control) return fail("no such transfer");
            // Settled before the decision is written, so a missing folder leaves the decision as
            // it was and the caller can accept again with another one.
            const auto folder = chosen_folder(directory);
            if (!folder) return fail("no folder to save into");
            {
              // A waiter that checks the decision under this lock cannot miss the change between
              // its check and its sleep. The block ends before notify_all, so a woken thread does
              // not run straight into a lock still held here.
              std::lock_guard guard(control->decision_lock);
              control->decision = TransferDecision{TransferDecision::Kind::Accepted, *folder};
            }
            control->wake.notify_all();
            return Done{};
          }));
  registry.register_handler(
      "transfer_decline",
      with(Arg<std::string>{"transferId"}).run([](Services& services, std::string id) {
        if (const auto control = find_transfer(*services.state.lan->transfers, id)) {
          {
            std::lock_guard guard(control->decision_lock);
            control->decision = TransferDecision{TransferDecision::Kind::Declined, {}};
          }
          control->wake.notify_all();
        }
        return Done{};
      }));
  registry.register_handler(
      "transfer_cancel",
      with(Arg<std::string>{"transferId"}).run([](Services& services, std::string id) {
        if (const auto control = find_transfer(*services.state.lan->transfers, id)) {
          {
            // The flag is stored atomically, yet it is set under the lock for the same reason as a
            // decision: the store must not fall between a waiter's check and its sleep.
            std::lock_guard guard(control->decision_lock);
            control->cancelled.store(true);
          }
          control->wake.notify_all();
        }
        return Done{};
      }));
  registry.register_handler(
      "transfer_set_keys",
      with(Arg<std::map<std::string, std::string>>{"keys"})
          .run([](Services& services, std::map<std::string, std::string> keys) -> Outcome<Done> {
            // The keys are decoded into a new map before the shared ones are touched, so one bad
            // entry rejects the whole call and the keys in use stay.
            std::map<std::string, std::array<std::uint8_t, 32>> decoded;
            for (const auto& [peer, text] : keys) {
              const auto bytes = base64_decode(text);
              if (!bytes) return fail("transfer key is not base64");
              // Checked before the copy, which would run past the 32-byte array with longer input.
              // A 32-byte key is 44 base64 characters with padding.
              if (bytes->size() != 32) return fail("transfer key is not 32 bytes");
              std::array<std::uint8_t, 32> key{};
              std::copy(bytes->begin(), bytes->end(), key.begin());
              decoded.emplace(peer, key);
            }
            replace_transfer_keys(*services.state.lan->transfers, std::move(decoded));
            return Done{};
          }));
  registry.register_handler(
      "transfer_open_folder",
      with(OptionalArg<std::string>{"directory"})
          .run([](Services& services, std::optional<std::string> directory) -> Outcome<Done> {
            const auto folder = chosen_folder(directory);
            if (!folder) return fail("no folder");
            std::error_code error;
            // A folder that already exists is no error, so the call works for old and new folders
            // alike.
            std::filesystem::create_directories(*folder, error);
            if (error) return fail(error.message());
            if (services.files == nullptr ||
                !services.files->open_with_default_application(*folder)) {
              return fail("the folder could not be opened");
            }
            return Done{};
          }));
  registry.register_handler(
      "transfer_pick_files", with(CallingWindow{}).run([](Services& services, std::string label) {
        // Without dialogs the answer is an empty list, the same as when the dialog is lost before
        // it answers.
        if (services.file_dialogs == nullptr) return std::vector<std::string>{};
        // std::promise cannot be copied, while the callback holding it may have to be; the shared
        // pointer lets the posted work and the callback own it together.
        auto chosen = std::make_shared<std::promise<std::vector<std::string>>>();
        auto answer = chosen->get_future();
        services.main_thread.post([&services, chosen, label] {
          services.file_dialogs->open(
              label, OpenDialogRequest{"Send files", true, {}},
              [chosen](std::vector<std::string> paths) { chosen->set_value(std::move(paths)); });
        });
        return answer_of(answer, std::vector<std::string>{});
      }));
  registry.register_handler(
      "transfer_pick_folder",
      with(CallingWindow{}, OptionalArg<std::string>{"current"})
          .run([](Services& services, std::string label, std::optional<std::string> current) {
            if (services.file_dialogs == nullptr) return std::optional<std::string>{};
            std::error_code error;
            FolderDialogRequest request{"Save received files to", ""};
            // A given folder that is gone leaves start empty; the error_code form keeps an
            // unreadable path from throwing.
            if (current && std::filesystem::is_directory(*current, error)) request.start = *current;
            auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
            auto answer = chosen->get_future();
            services.main_thread.post([&services, chosen, label, request] {
              services.file_dialogs->choose_folder(label, request,
                                                   [chosen](std::optional<std::string> path) {
                                                     chosen->set_value(std::move(path));
                                                   });
            });
            return answer_of(answer, std::optional<std::string>{});
          }));
  registry.register_handler("transfer_default_directory",
                            with().run([](Services&) { return downloads_folder_path(); }));
  registry.register_handler(
      "transfer_file_sizes",
      with(Arg<std::vector<std::string>>{"paths"})
          .run([](Services&, std::vector<std::string> paths) {
            // One answer per path in the same order, so a caller can match them by position: a
            // 10-byte file, a folder and a missing path give 10, null, null.
            std::vector<std::optional<std::uint64_t>> sizes;
            sizes.reserve(paths.size());
            for (const auto& entry : paths) {
              // A link answers null: the sender refuses one.
              struct stat info {};
              const auto path = transfer_path_of(entry);
              // lstat looks at the link itself, where stat would follow it and report the target's
              // size.
              if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                sizes.emplace_back(static_cast<std::uint64_t>(info.st_size));
              } else {
                sizes.emplace_back(std::nullopt);
              }
            }
            return sizes;
          }));
}

}  // namespace tarno
