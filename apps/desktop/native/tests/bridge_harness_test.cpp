// The bridge harness program: requests in, answers and events out, one line each.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::filesystem::path harness_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bridge_harness";
}

std::vector<std::string> run_harness(const std::vector<std::string>& requests) {
  const auto input = std::filesystem::temp_directory_path() /
                     ("bridge-harness-" + std::to_string(getpid()) + ".in");
  {
    std::ofstream out(input);
    for (const auto& r : requests) out << r << "\n";
  }
  const std::string command = harness_path().string() + " < " + input.string() + " 2>/dev/null";
  std::vector<std::string> lines;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c == '\n') {
        lines.push_back(std::move(line));
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    EXPECT_EQ(pclose(pipe), 0);
  }
  std::filesystem::remove(input);
  return lines;
}

TEST(BridgeHarness, AnswersEachRequestOnItsOwnLine) {
  ASSERT_TRUE(std::filesystem::exists(harness_path())) << harness_path();
  const auto lines = run_harness({
      R"({"command":"record_support_line","args":{"line":"from the harness"}})",
      R"({"command":"support_log_lines"})",
      R"({"command":"blob_put","args":{"id":"x"}})",
      R"({"command":"blob_put","bodyBase64":"AQID"})",
      R"({"command":"blob_put","bodyBase64":"AQID","headers":{"tarno-blob-id":"abc"}})",
      R"({"command":"image_fingerprint_of","args":{}})",
      R"({"command":"quit_appx"})",
      R"({"command":"show_hud","args":{"message":{"kind":"info","title":"Saved"}}})",
      R"({"command":"subscribe_p2p_frames","args":{"channel":"__tarno_channel__:2"},"window":"strip"})",
      R"({"command":"__emit","args":{"event":"tarno://devices","payload":{"origin":"main"}}})",
      R"({"command":"blob_put","bodyBase64":"AQI"})",
      "",
      "not json",
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"ok":null})",
                       R"({"ok":["from the harness"]})",
                       R"({"error":"blob_put takes a binary body"})",
                       R"({"error":"blob_put needs a tarno-blob-id header"})",
                       R"({"error":"Not a blob id: abc"})",
                       R"({"ok":null})",
                       R"({"error":"Command quit_appx not found"})",
                       R"({"error":"show_hud is not available in this build yet."})",
                       R"({"ok":null})",
                       R"({"event":"tarno://devices","target":"*","payload":{"origin":"main"}})",
                       R"({"ok":null})",
                       R"({"error":"harness: bodyBase64 is not canonical base64"})",
                       R"({"error":"harness: request is not a JSON object"})",
                   }));
}

}  // namespace
