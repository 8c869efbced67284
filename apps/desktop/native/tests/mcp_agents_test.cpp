// The agents' configuration files: places under a fake profile, reading, the guarded write with
// its backups, and the launch command.
#include "mcp_agents/agent_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Each test gets its own throwaway profile folder and a private set of variables. The code under
// test sees them only through `env()`, `backups()` and explicit paths, so the expected places
// don't depend on the home or variables of whoever runs the suite.
class McpAgentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. Clearing the folder first matters
    // because a run that was killed never reached `TearDown`, and a reused process id would find
    // its files.
    root_ = fs::temp_directory_path() /
            ("tarno-agents-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // Nothing creates this folder until a test puts a file in it, so a `PATH` lookup finds no
    // agent by default.
    vars_["PATH"] = (root_ / "bin").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // The lookup captures the fixture and reads `vars_` when it is called, so the result must not
  // outlive the test.
  AgentEnvironment env() {
    return AgentEnvironment{root_ / "home", [this](const char* name) -> std::optional<std::string> {
                              const auto found = vars_.find(name);
                              // An empty value is reported just like an unset one. That is why the
                              // empty `CLAUDE_CONFIG_DIR` in the first test still leads to the
                              // default place.
                              if (found == vars_.end() || found->second.empty())
                                return std::nullopt;
                              return found->second;
                            }};
  }
  fs::path backups() { return root_ / "home" / ".tarno" / "agent-config-backups"; }
  static void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A file that can't be opened reads as an empty string, so a missing file shows up as a failed
  // comparison with the expected text.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path root_;
  std::map<std::string, std::string> vars_;
};

TEST_F(McpAgentFiles, PlacesFollowTheProfileAndNonEmptyOverrides) {
  const fs::path home = root_ / "home";
  vars_["CLAUDE_CONFIG_DIR"] = "";
  const std::map<std::string, fs::path> expected{
      {"claude", home / ".claude.json"},
      {"claude-desktop", home / ".config" / "Claude" / "claude_desktop_config.json"},
      {"codex", home / ".codex" / "config.toml"},
      {"cursor", home / ".cursor" / "mcp.json"},
      {"gemini", home / ".gemini" / "settings.json"},
      {"windsurf", home / ".codeium" / "windsurf" / "mcp_config.json"},
      {"vscode", home / ".config" / "Code" / "User" / "mcp.json"},
      {"kimi", home / ".kimi-code" / "mcp.json"}};
  // `at` throws for an id that the table lacks, so a newly added agent fails here until its place
  // is listed.
  for (const auto id : agent_ids()) {
    EXPECT_EQ(agent_config_path(env(), id), expected.at(std::string(id))) << id;
  }
  EXPECT_EQ(agent_config_path(env(), "other"), std::nullopt);
  // The overrides replace different parts of the path: `CODEX_HOME` stands for the `.codex` folder
  // itself, `XDG_CONFIG_HOME` for `.config`, and `CLAUDE_CONFIG_DIR` for the home folder, with the
  // file name `.claude.json` kept.
  vars_["CLAUDE_CONFIG_DIR"] = (root_ / "claude").string();
  vars_["CODEX_HOME"] = (root_ / "codex").string();
  vars_["XDG_CONFIG_HOME"] = (root_ / "xdg").string();
  EXPECT_EQ(agent_config_path(env(), "claude"), root_ / "claude" / ".claude.json");
  EXPECT_EQ(agent_config_path(env(), "codex"), root_ / "codex" / "config.toml");
  EXPECT_EQ(agent_config_path(env(), "vscode"), root_ / "xdg" / "Code" / "User" / "mcp.json");
}

TEST_F(McpAgentFiles, InstalledByFolderOrAnExecutableOnPath) {
  EXPECT_FALSE(agent_installed(env(), "codex"));
  put(root_ / "bin" / "codex", "#!/bin/sh\n");
  EXPECT_FALSE(agent_installed(env(), "codex"));  // not executable
  fs::permissions(root_ / "bin" / "codex", fs::perms::owner_all);
  EXPECT_TRUE(agent_installed(env(), "codex"));
  EXPECT_FALSE(agent_installed(env(), "cursor"));
  fs::create_directories(root_ / "home" / ".cursor");
  EXPECT_TRUE(agent_installed(env(), "cursor"));
  // The folder `.claude` counts as an installation, although the configuration file is
  // `.claude.json` beside it.
  fs::create_directories(root_ / "home" / ".claude");
  EXPECT_TRUE(agent_installed(env(), "claude"));
}

TEST_F(McpAgentFiles, ReadingGivesTextNothingOrTheReason) {
  const fs::path file = root_ / "f.json";
  // A missing file is not an error: both fields stay empty, which tells it apart from an
  // unreadable one.
  EXPECT_EQ(read_agent_file(file).contents, std::nullopt);
  EXPECT_EQ(read_agent_file(file).error, std::nullopt);
  // The byte order mark must survive reading.
  put(file, "\xEF\xBB\xBF{}");
  EXPECT_EQ(read_agent_file(file).contents, "\xEF\xBB\xBF{}");
  // The byte 0xFF never occurs in valid UTF-8.
  put(file, "{\"a\": \"\xFF\"}");
  EXPECT_EQ(read_agent_file(file).error,
            "The file is saved in a text encoding Tarno cannot read. Save it as UTF-8, then try "
            "again.");
  // One byte past the limit. The invalid byte is still in the file, so this also shows that the
  // size is reported ahead of the encoding.
  fs::resize_file(file, kAgentFileLimit + 1);
  EXPECT_EQ(read_agent_file(file).error, "The file is too large to be an MCP config.");
}

TEST_F(McpAgentFiles, WritesOnlyOverWhatWasReadAndKeepsTheFilesKind) {
  const fs::path file = root_ / "home" / ".claude.json";
  // An expected content of `nullopt` means that no file may exist yet. The new file is readable
  // and writable by its owner alone.
  ASSERT_TRUE(write_agent_file(env(), backups(), "claude", std::nullopt, "{}\n").ok());
  EXPECT_EQ(read(file), "{}\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_agent_file(env(), backups(), "claude", "{}\n", "{ }\n").ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_agent_file(env(), backups(), "claude", "{ }\n", "{}\n").ok());
  // Someone else changed it meanwhile: nothing is written.
  EXPECT_EQ(write_agent_file(env(), backups(), "claude", "{ }", "x").error(), "changed");
  // Expecting no file where one exists is refused in the same way as stale text.
  EXPECT_EQ(write_agent_file(env(), backups(), "claude", std::nullopt, "x").error(), "changed");
  EXPECT_EQ(read(file), "{}\n");
  EXPECT_EQ(write_agent_file(env(), backups(), "nobody", std::nullopt, "x").error(),
            "Tarno does not know an agent called nobody");

  // A linked dotfile stays a link and its target keeps its mode.
  const fs::path kept = root_ / "dotfiles" / "claude.json";
  put(kept, "{\"a\": 1}");
  // Group read sets this mode apart from the one a new file gets, so the later check would notice
  // a mode that was reset instead of kept.
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::remove(file);
  fs::create_symlink(kept, file);
  ASSERT_TRUE(write_agent_file(env(), backups(), "claude", "{\"a\": 1}", "{\"a\": 2}").ok());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read(kept), "{\"a\": 2}");
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The target's folder must hold nothing but the target after the write; the backups go under the
  // home folder instead.
  for (const auto& entry : fs::directory_iterator(kept.parent_path())) {
    EXPECT_EQ(entry.path(), kept) << "a temporary file was left behind";
  }
}

TEST_F(McpAgentFiles, EachWriteKeepsTheOldContentAndTheNewestFiveStay) {
  std::optional<std::string> previous;
  // The first pass creates the file and has nothing to back up. Passes 2 to 7 each save the text
  // of the pass before, versions 1 to 6.
  for (int i = 1; i <= 7; ++i) {
    const std::string next = "version " + std::to_string(i);
    ASSERT_TRUE(write_agent_file(env(), backups(), "cursor", previous, next).ok());
    previous = next;
  }
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(backups() / "cursor")) {
    kept.push_back(read(entry.path()));
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // Directory order is unspecified. Sorting as text matches the numeric order only while the
  // versions have one digit: "version 10" would come before "version 2".
  std::sort(kept.begin(), kept.end());
  // Six writes replaced a file; the first of those old contents was dropped.
  EXPECT_EQ(kept, (std::vector<std::string>{"version 2", "version 3", "version 4", "version 5",
                                            "version 6"}));
}

TEST_F(McpAgentFiles, LaunchCommandIsTheCanonicalExecutableWithTheAppImageWarning) {
  put(root_ / "real" / "tarno", "");
  fs::create_symlink(root_ / "real" / "tarno", root_ / "link");
  const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  // The command must name the link's target, not the link that was passed in.
  const auto command = agent_launch_command(root_ / "link", none);
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(command->command, (root_ / "real" / "tarno").string());
  EXPECT_EQ(command->warning, std::nullopt);
  // With `APPIMAGE` set the call still succeeds; the warning comes along with the result rather
  // than as an error.
  const auto mounted = agent_launch_command(root_ / "link", [](const char* name) {
    return std::string(name) == "APPIMAGE" ? std::optional<std::string>("/x/Tarno.AppImage")
                                           : std::nullopt;
  });
  ASSERT_TRUE(mounted.ok());
  EXPECT_TRUE(mounted->warning.has_value());
}

}  // namespace
}  // namespace tarno
