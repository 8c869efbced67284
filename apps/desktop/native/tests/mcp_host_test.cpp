// The agent host's relay: readiness, request ids, replies matched by id and only from "main",
// and the serving state file.
#include "mcp_host/mcp_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarno {
namespace {

using nlohmann::json;

// Records each event and answers it from the test's thread through `on_emit`.
struct RecordingSink : EventSink {
  std::mutex lock;
  std::vector<std::pair<std::string, json>> sent;
  std::function<void(const json&)> on_emit;
  void emit_all(std::string_view, std::string) override {}
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    const json parsed = json::parse(payload);
    {
      std::lock_guard guard(lock);
      sent.emplace_back(std::string(label) + " " + std::string(event), parsed);
    }
    if (on_emit) on_emit(parsed);
  }
  bool channel_send(std::string_view, const PageChannel&, std::string) override { return false; }
};

TEST(McpHostBridge, ForwardsToMainWithIdsFromOneAndAnswersTheReply) {
  McpHostBridge bridge;
  RecordingSink sink;
  sink.on_emit = [&](const json& payload) {
    bridge.reply("strip", payload["requestId"], "from the strip");  // dropped
    bridge.reply("main", payload["requestId"], json{{"echo", payload["message"]}});
  };
  bridge.mark_ready("main");
  const auto first =
      bridge.forward(sink, json{{"session", "s1"}, {"agent", "claude"}, {"message", {{"id", 1}}}});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), (json{{"echo", {{"id", 1}}}}));
  const auto second = bridge.forward(sink, json{{"session", "s1"}});
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].first, "main mcp://message");
  EXPECT_EQ(
      sink.sent[0].second,
      (json{{"agent", "claude"}, {"message", {{"id", 1}}}, {"requestId", 1}, {"session", "s1"}}));
  EXPECT_EQ(sink.sent[1].second["requestId"], 2);
  EXPECT_EQ(sink.sent[1].second["agent"], nullptr);
  EXPECT_EQ(bridge.pending(), 0u);
}

TEST(McpHostBridge, AMessageWaitsForReadinessFromMainOnly) {
  McpHostBridge bridge;
  RecordingSink sink;
  sink.on_emit = [&](const json& payload) { bridge.reply("main", payload["requestId"], nullptr); };
  bridge.mark_ready("strip");
  EXPECT_FALSE(bridge.ready());
  std::optional<Outcome<json>> answer;
  std::thread sender([&] { answer = bridge.forward(sink, json{{"session", "s"}}); });
  // The sender blocks until the page's host says it listens.
  bridge.mark_ready("main");
  sender.join();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), nullptr);
}

TEST(McpHostBridge, FailuresCarryTheirSentences) {
  RecordingSink sink;
  McpHostBridge never_ready(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  EXPECT_EQ(never_ready.forward(sink, nullptr).error(), kMcpMessageMissing);
  EXPECT_EQ(never_ready.forward(sink, json::object()).error(), kMcpStillStarting);
  EXPECT_TRUE(sink.sent.empty());
  never_ready.mark_ready("main");
  EXPECT_EQ(never_ready.forward(sink, json::object()).error(), kMcpTooSlow);
  EXPECT_EQ(never_ready.pending(), 0u);
  // A late reply finds nobody and changes nothing.
  never_ready.reply("main", 1, "late");
  never_ready.reply("main", 99, "never issued");
  EXPECT_EQ(never_ready.pending(), 0u);
}

TEST(McpHostBridge, CloseSendsTheSessionToMain) {
  McpHostBridge bridge;
  RecordingSink sink;
  bridge.close_session(sink, json{{"session", "abc"}});
  bridge.close_session(sink, nullptr);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].first, "main mcp://close");
  EXPECT_EQ(sink.sent[0].second, (json{{"session", "abc"}}));
  EXPECT_EQ(sink.sent[1].second, (json{{"session", nullptr}}));
}

TEST(McpServingState, WritesCompactJsonWithoutALineFeed) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tarno-serving-" + std::to_string(::getpid())) / "nested";
  const auto read = [&] {
    std::ifstream in(folder / "mcp-state.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_TRUE(record_mcp_serving(folder, true).ok());
  EXPECT_EQ(read(), R"({"serving":true})");
  ASSERT_TRUE(record_mcp_serving(folder, false).ok());
  EXPECT_EQ(read(), R"({"serving":false})");
  std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace tarno
