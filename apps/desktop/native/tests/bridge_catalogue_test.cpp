// The command table: every name is accepted exactly and nothing else is; the census of modes,
// raw bodies and raw replies; the handlers built into the application, and the commands left for
// areas not built yet.
#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

#include "app/builtin_commands.h"
#include "bridge/catalogue.h"
#include "bridge_test_support.h"

namespace tarno {
namespace {

using bridge::Body;
using bridge::command_catalogue;
using bridge::Mode;
using bridge::Reply;
using testing::BridgeFixture;
using testing::error_of;
using testing::json_of;

// The filter is a plain function pointer, so the lambdas passed in cannot capture anything. The
// result is a sorted set, so the expected names do not depend on the table's order.
std::set<std::string> names_where(bool (*keep)(const bridge::CommandInfo&)) {
  std::set<std::string> out;
  for (const auto& info : command_catalogue()) {
    if (keep(info)) out.emplace(info.name);
  }
  return out;
}

TEST(BridgeCatalogue, HoldsTheCensusOfModesBodiesAndReplies) {
  const auto all = command_catalogue();
  // The three mode counts below add up to this total, 110 + 13 + 69 = 192, so a new command has to
  // change both the total and one of them.
  ASSERT_EQ(all.size(), 192u);
  std::set<std::string_view> unique;
  std::map<Mode, int> modes;
  for (const auto& info : all) {
    // insert reports false for a name seen before, which catches a command entered twice.
    EXPECT_TRUE(unique.insert(info.name).second) << info.name;
    // Names are 8 to 30 characters long. The test of unknown names uses strings just outside these
    // limits, of 7 and 31 characters.
    EXPECT_GE(info.name.size(), 8u) << info.name;
    EXPECT_LE(info.name.size(), 30u) << info.name;
    EXPECT_TRUE(std::all_of(info.name.begin(), info.name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || c == '_' || (c >= '0' && c <= '9');
    })) << info.name;
    ++modes[info.mode];
  }
  EXPECT_EQ(modes[Mode::Sync], 110);
  EXPECT_EQ(modes[Mode::Async], 13);
  EXPECT_EQ(modes[Mode::AsyncPool], 69);

  // Anything other than Json is kept, so the nine names here include the two RawOrNull ones listed
  // again below.
  EXPECT_EQ(names_where([](const auto& i) { return i.body != Body::Json; }),
            (std::set<std::string>{"blob_put", "blob_seal", "backup_archive_create",
                                   "backup_archive_import_append", "ocr_image", "send_p2p_frame",
                                   "broadcast_p2p_frame", "image_fingerprint_of",
                                   "image_pixel_hash_of"}));
  EXPECT_EQ(names_where([](const auto& i) { return i.body == Body::RawOrNull; }),
            (std::set<std::string>{"image_fingerprint_of", "image_pixel_hash_of"}));
  // The kind of reply is independent of the kind of body: blob_get and blob_open return bytes but
  // are not among the raw-body commands above.
  EXPECT_EQ(names_where([](const auto& i) { return i.reply == Reply::Bytes; }),
            (std::set<std::string>{"blob_get", "blob_open", "backup_archive_read",
                                   "take_capture_bytes", "fetch_link_preview"}));
  EXPECT_EQ(
      names_where([](const auto& i) { return i.mode == Mode::Async; }),
      (std::set<std::string>{"cloudkit_status", "cloudkit_list", "cloudkit_save_archive",
                             "cloudkit_fetch_archive", "cloudkit_delete", "gnome_strip_shortcut",
                             "install_gnome_strip_shortcut", "remove_gnome_strip_shortcut",
                             "show_notification", "platform_capabilities", "set_autostart",
                             "other_tarno_installed", "sensitive_auth_unavailable"}));
}

TEST(BridgeCatalogue, RawBodyCommandsListTheirHeadersInTestOrder) {
  // The lookup result is dereferenced directly, so this works only for names that are in the
  // table.
  const auto headers = [](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& rule : bridge::find_command(name)->headers) out.emplace_back(rule.name);
    return out;
  };
  // Vectors are compared here, so the order of the headers counts as well as their names.
  EXPECT_EQ(headers("blob_put"),
            (std::vector<std::string>{"tarno-blob-id", "tarno-blob-overwrite"}));
  EXPECT_EQ(headers("blob_seal"),
            (std::vector<std::string>{"tarno-blob-key", "tarno-blob-iv", "tarno-blob-overwrite"}));
  EXPECT_EQ(headers("send_p2p_frame"), (std::vector<std::string>{"tarno-peer-id"}));
  EXPECT_EQ(headers("backup_archive_import_append"), (std::vector<std::string>{"tarno-archive"}));
  // A raw body does not imply headers: this command has none.
  EXPECT_TRUE(headers("ocr_image").empty());
}

// With no handler registered every command still answers: JSON commands say they are not built
// yet, raw-body commands refuse the JSON body first, and the two lenient ones answer null.
TEST_F(BridgeFixture, EveryNameIsAcceptedAndAnswersOnce) {
  for (const auto& info : command_catalogue()) {
    const auto answer = call_json(std::string(info.name));
    // The assertion ends the test on a missing answer, since the lines below read the answer's
    // fields.
    ASSERT_TRUE(answer) << info.name;
    // Sync commands answer on the calling (main) thread before the call returns; the others
    // answer from a task.
    if (info.mode == Mode::Sync) {
      // Both checks are needed: an answer could come on the same thread but only after the call
      // had returned.
      EXPECT_TRUE(answer->before_return) << info.name;
      EXPECT_EQ(answer->thread, std::this_thread::get_id()) << info.name;
    } else {
      EXPECT_NE(answer->thread, std::this_thread::get_id()) << info.name;
    }
    // The call sends a JSON body to every command, so the expected answer depends only on the kind
    // of body the command takes.
    switch (info.body) {
      case Body::Json:
        EXPECT_EQ(error_of(answer->reply),
                  std::string(info.name) + " is not available in this build yet.");
        break;
      case Body::Raw:
        // ocr_image refuses a JSON body in its own words, while the other raw-body commands share
        // one sentence built from the name.
        EXPECT_EQ(error_of(answer->reply), info.name == "ocr_image"
                                               ? "ocr_image takes the image as a binary body"
                                               : std::string(info.name) + " takes a binary body");
        break;
      case Body::RawOrNull:
        // These two answer null instead of an error when the body is not binary.
        EXPECT_EQ(json_of(answer->reply), "null") << info.name;
        break;
    }
  }
}

TEST_F(BridgeFixture, NamesThatAreNotCommandsAreLeftUnanswered) {
  for (const auto& info : command_catalogue()) {
    // toupper leaves digits and underscores alone, so this variant differs from the real name only
    // if the name starts with a letter. A command starting otherwise would be answered here and
    // fail the test.
    std::string upper_first(info.name);
    upper_first[0] = static_cast<char>(std::toupper(upper_first[0]));
    std::string all_upper(info.name);
    for (auto& c : all_upper) c = static_cast<char>(std::toupper(c));
    // The variants cover case, one character too many at either end, one too few, and a trailing
    // NUL, which needs an explicit length because a plain literal would end there. They also mean
    // that no command may equal another one with its last letter cut off or an x added.
    const std::string variants[] = {upper_first,
                                    all_upper,
                                    std::string(info.name) + "x",
                                    std::string(info.name) + " ",
                                    " " + std::string(info.name),
                                    std::string(info.name.substr(0, info.name.size() - 1)),
                                    std::string(info.name) + std::string("\0", 1)};
    for (const auto& name : variants) {
      EXPECT_FALSE(call_json(name)) << '"' << name << '"';
    }
  }
  // These include the empty string and seven-character names, one short of the shortest length
  // allowed in the table.
  for (const char* name : {"", "quit_ap", "quit_appx", "Quit_app", "__bridge_ready", "sevench"}) {
    EXPECT_FALSE(call_json(name)) << name;
  }
  // One character more than the longest length allowed in the table.
  EXPECT_FALSE(call_json(std::string(31, 'q')));
  // The bridge leaves an unknown name unanswered, so the sentence for it is checked on the
  // function that builds it.
  EXPECT_EQ(command_not_found("quit_appx"), "Command quit_appx not found");
}

TEST(BridgeCatalogue, BuiltInHandlersRegisterWithoutRefusal) {
  const auto& builtin = builtin_commands();
  // Refusals are kept in the registry rather than thrown here, so this check is what turns a
  // refused registration into a test failure.
  EXPECT_TRUE(builtin.refusals().empty());
  std::set<std::string> registered;
  // Handlers are looked up through the table's own entries, so the set can hold only names that
  // are in the table.
  for (const auto& info : command_catalogue()) {
    if (builtin.find(info)) registered.emplace(info.name);
  }
  // Areas add handlers as they are built; these are built now.
  for (const char* name : {"diagnostic_log_lines",
                           "support_log_lines",
                           "record_support_line",
                           "subscribe_p2p_frames",
                           "open_main_window",
                           "set_windows_caption_regions",
                           "database_select",
                           "database_execute",
                           "database_execute_batch",
                           "database_rebuild_full_text",
                           "database_revision",
                           "factory_reset",
                           "secure_store_get",
                           "secure_store_set",
                           "secure_store_remove",
                           "blob_put",
                           "blob_get",
                           "blob_has",
                           "blob_delete",
                           "blob_list",
                           "blob_open",
                           "blob_seal"}) {
    // This is a minimum: further registered commands do not fail here, but losing one of the
    // listed ones does.
    EXPECT_TRUE(registered.count(name)) << name;
  }
}

// Commands whose area is not built yet, each with why. They answer "{name} is not available in
// this build yet."; a command leaves this list in the change that registers it.
struct Later {
  std::string_view reason;
  // These are views, so the text behind them must outlive the list, as string literals do.
  std::vector<std::string_view> names;
};
// The static list is built on the first call and lives until the program ends, so the returned
// reference and the views taken from it stay valid. While it is empty, the test below requires a
// handler for every command in the table.
const std::vector<Later>& later_commands() {
  static const std::vector<Later> later = {};
  return later;
}

// Each command must be in exactly one of two states, registered or listed as later. Adding a
// command to the table therefore also needs a handler or an entry in the list.
TEST(BridgeCatalogue, EveryCommandIsRegisteredOrWaitsForItsArea) {
  const auto& builtin = builtin_commands();
  std::set<std::string_view> later;
  for (const auto& group : later_commands()) {
    for (const auto name : group.names) {
      // Without this check a misspelt entry would go unnoticed, because the loop below walks the
      // table and not the list.
      EXPECT_NE(bridge::find_command(name), nullptr) << name << " is not in the command table";
      // The set spans all groups, so a name listed under two different reasons is caught too.
      EXPECT_TRUE(later.insert(name).second) << name << " is listed twice";
    }
  }
  for (const auto& info : command_catalogue()) {
    const bool registered = builtin.find(info) != nullptr;
    const bool waits = later.count(info.name) != 0;
    // Being in both means the command got its handler but its entry in the list was not removed.
    if (registered && waits)
      ADD_FAILURE() << info.name << " is registered and also listed as later";
    if (!registered && !waits) ADD_FAILURE() << info.name << " is neither registered nor later";
  }
}

TEST_F(BridgeFixture, CommandsLeftForLaterSayTheyAreNotAvailableYet) {
  // This puts the application's own handlers in place of the fixture's setup, and it has to happen
  // before the first call.
  services.commands = &builtin_commands();
  for (const auto& group : later_commands()) {
    for (const auto name : group.names) {
      // A raw-body command turns down the JSON body before its missing handler matters, so it
      // would answer with a different sentence. Every listed name has to be in the table, because
      // the lookup is dereferenced directly.
      if (bridge::find_command(name)->body != Body::Json) continue;  // refused as JSON first
      const auto answer = call_json(std::string(name));
      ASSERT_TRUE(answer) << name;
      EXPECT_EQ(error_of(answer->reply),
                std::string(name) + " is not available in this build yet.");
    }
  }
}

}  // namespace
}  // namespace tarno
