// The transfer commands that ask the user: the file and folder dialogs, run on the main thread
// while the command waits on the blocking pool.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "platform/fake/fake_file_dialogs.h"
#include "transfer/transfer_commands.h"

namespace tarno {
namespace {

// Runs the two picker commands end to end with a fake dialog service, checking the JSON each one
// returns and the request the dialog received. SetUp registers the commands and installs the fake,
// which must come before any dispatch. Each test queues the user's reply, calls answer, and reads
// the recorded requests afterwards.
class TransferDialogs : public tarno::testing::BridgeFixture {
 protected:
  void SetUp() override {
    register_transfer_commands(registry);
    services.file_dialogs = &dialogs;
  }

  // Dispatches and runs the main thread's work until the command answers.
  std::string answer(std::string name, std::string args) {
    // The responder's lambda holds a share of the promise, so the promise lives as long as the
    // responder may still use it.
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    CommandCall call{
        std::move(name),
        JsonBody{std::move(args)},
        {},
        "main",
        Responder([promise](CallReply reply) { promise->set_value(std::move(reply)); }),
        1};
    EXPECT_TRUE(dispatch_command(services, call));
    // This thread plays the main thread. Blocking on the future alone would deadlock, since the
    // command waits for a dialog that only run_pending can run here.
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      main.run_pending();
    }
    return tarno::testing::json_of(future.get());
  }

  fake::FakeFileDialogs dialogs;
};

TEST_F(TransferDialogs, PickFilesAsksForSeveralFilesUnderItsTitle) {
  dialogs.answer_open({"/tmp/a.txt", "/tmp/b.txt"});
  EXPECT_EQ(answer("transfer_pick_files", "{}"), R"(["/tmp/a.txt","/tmp/b.txt"])");
  // An empty answer stands for a cancelled dialog and gives an empty array, not null.
  dialogs.answer_open({});
  EXPECT_EQ(answer("transfer_pick_files", "{}"), "[]");
  const auto asked = dialogs.opens();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].label, "main");
  EXPECT_EQ(asked[0].request.title, "Send files");
  EXPECT_TRUE(asked[0].request.multiple);
}

TEST_F(TransferDialogs, PickFolderStartsInAnExistingCurrentFolder) {
  const auto here = std::filesystem::temp_directory_path().string();
  dialogs.answer_folder("/tmp/chosen");
  EXPECT_EQ(answer("transfer_pick_folder", R"({"current":")" + here + R"("})"), R"("/tmp/chosen")");
  dialogs.answer_folder(std::nullopt);
  // A folder that does not exist is not an error: the dialog still opens, with an empty start, as
  // it does when no current folder is given.
  EXPECT_EQ(answer("transfer_pick_folder", R"({"current":"/no/such/folder"})"), "null");
  EXPECT_EQ(answer("transfer_pick_folder", "{}"), "null");
  const auto asked = dialogs.folders();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].request.title, "Save received files to");
  EXPECT_EQ(asked[0].request.start, here);
  EXPECT_EQ(asked[1].request.start, "");
  EXPECT_EQ(asked[2].request.start, "");
}

}  // namespace
}  // namespace tarno
