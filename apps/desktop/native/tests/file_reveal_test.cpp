// Inspecting, revealing and opening files through the commands, against real files, a file
// manager in memory and a stand-in xdg-open; and the support log's file in a download folder of
// the test's own.
#include "os_integration/file_reveal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bridge_test_support.h"
#include "os_integration/os_integration_commands.h"
#include "os_integration/support_log.h"
#include "platform/fake/fake_file_opener.h"
#include "preview/preview_commands.h"
#include "support/scoped_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

// A missing file reads as an empty string: the stream fails to open, nothing is copied, and the
// caller's comparison fails instead of an exception being thrown.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its own statement, so the text is flushed before the
// mode changes. The mode is set explicitly, which keeps the umask of the machine out of the
// results.
void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

// Nothing is escaped here, so the path must hold no quote, backslash or control character. For
// free text use a real JSON dump, as `save` does.
std::string quoted(const std::string& path) {
  return "{\"path\":\"" + path + "\"}";
}

class FileRevealTest : public testing::BridgeFixture {
 protected:
  fake::FakeFileOpener opener;
  fs::path root;
  fs::path xdg_log;
  // Optional, because the override can begin only once `root` is known and has to end before the
  // folder it names is removed.
  std::optional<ScopedEnv> path_env;

  void SetUp() override {
    register_os_integration_commands(registry);
    register_preview_commands(registry);
    services.files = &opener;
    // mkdtemp replaces the six X's in place, so this must be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/tarno-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    // The folder opener of a desktop without a file manager on the bus: records what it got.
    fs::create_directories(root / "bin");
    // Set before the script is written, because the script's text contains this path.
    xdg_log = root / "xdg-open.log";
    // `"$*"` joins the arguments with spaces, so one call appends one line. The single quotes
    // around the log path keep the shell from splitting it.
    write(root / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + xdg_log.string() + "'\n",
          fs::perms(0755));
    // The test's own folder comes first, so its xdg-open is found before an installed one; the
    // system folders stay for other programs.
    path_env.emplace("PATH", (root / "bin").string() + ":/usr/bin:/bin");
  }
  // PATH is put back before the folder it points into disappears, and the base fixture is torn
  // down last.
  void TearDown() override {
    path_env.reset();
    fs::remove_all(root);
    BridgeFixture::TearDown();
  }
  // Returns the reply as JSON text, so a boolean answer is compared as the string "true" or
  // "false".
  std::string answer(const std::string& command, const fs::path& path) {
    return testing::json_of(reply_json(command, quoted(path.string())));
  }
  // The stand-in xdg-open runs detached: its line appears once it has run.
  std::string xdg_open_line() {
    // Waits at most 2000 times 5 ms, about ten seconds. If the log never appears, `read` answers
    // an empty string and the test fails instead of hanging.
    for (int i = 0; i < 2000 && !fs::exists(xdg_log); ++i) ::usleep(5000);
    return read(xdg_log);
  }
};

// The first path does not exist, yet its extension is answered with its capitals kept: that field
// needs no file on disk, while `bytes` becomes null.
TEST_F(FileRevealTest, InspectReportsFactsAndTheExtensionFromTheTextAlone) {
  EXPECT_EQ(answer("inspect_file", "/x/report.PDF"),
            R"({"exists":false,"bytes":null,"isFile":false,"extension":"PDF"})");
  write(root / "archive.tar.gz", "12345");
  EXPECT_EQ(answer("inspect_file", root / "archive.tar.gz"),
            R"({"exists":true,"bytes":5,"isFile":true,"extension":"gz"})");
  // Parsed instead of compared as text, because a folder's `bytes` value is not something this
  // test fixes.
  const auto folder = nlohmann::json::parse(answer("inspect_file", root));
  EXPECT_EQ(folder["exists"], true);
  EXPECT_EQ(folder["isFile"], false);
  EXPECT_TRUE(folder["extension"].is_null());
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  // No extension and an empty one differ: "name." gives "", while ".profile" gives none because
  // its only dot leads the name. In "..x" the last dot is not the first character, so "x" counts.
  // A trailing slash, a dot in a parent folder and a byte that is not UTF-8 all give none.
  for (const Case& c : {Case{"archive.tar.gz", "gz"}, Case{".profile", std::nullopt},
                        Case{"name.", ""}, Case{"/a/b.txt/", std::nullopt},
                        Case{"/a/..", std::nullopt}, Case{"..x", "x"}, Case{"noext", std::nullopt},
                        Case{"/dir.d/noext", std::nullopt}, Case{"bad\xff.txt", std::nullopt}}) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
  }
}

TEST_F(FileRevealTest, AFolderOrAMissingPathIsNeitherRevealedNorOpened) {
  // The three paths are an existing folder, a name that is not there and an empty path; each must
  // be turned down by all three commands.
  for (const auto& path : {root, root / "missing.txt", fs::path("")}) {
    for (const char* command : {"reveal_file", "quick_look_file", "preview_file"}) {
      EXPECT_EQ(answer(command, path), "false") << command << " " << path;
    }
  }
  // A "false" alone could also follow a failed launch, so these checks show that neither the
  // opener nor xdg-open was asked at all.
  EXPECT_TRUE(opener.selected().empty());
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_FALSE(fs::exists(xdg_log));
}

TEST_F(FileRevealTest, RelativeDotsAndLinksSelectTheCanonicalFile) {
  // The inner folder has to exist for "a/b/.." to resolve on disk.
  fs::create_directories(root / "a" / "b");
  write(root / "a/report.txt", "r");
  fs::create_symlink(root / "a/report.txt", root / "link.txt");
  // The expectation is canonical too, so the test still holds where /tmp is itself a link.
  const std::string canonical = fs::canonical(root / "a/report.txt").string();
  EXPECT_EQ(answer("reveal_file", root / "a/b/../report.txt"), "true");
  EXPECT_EQ(answer("reveal_file", root / "link.txt"), "true");
  EXPECT_EQ(opener.selected(), (std::vector<std::string>{canonical, canonical}));
}

TEST_F(FileRevealTest, WithoutAFileManagerTheFoldersOpenerGetsTheFolder) {
  opener.file_manager = false;
  // The space and the "#" would show up if the path were split or turned into a URL: the expected
  // line is the plain folder path, without the file's name.
  fs::create_directories(root / "a b");
  write(root / "a b/c#d.txt", "x");
  EXPECT_EQ(answer("reveal_file", root / "a b/c#d.txt"), "true");
  EXPECT_EQ(xdg_open_line(), fs::canonical(root / "a b").string() + "\n");
}

TEST_F(FileRevealTest, OpeningUsesTheDefaultApplicationButNeverRunsAProgram) {
  write(root / "notes.txt", "plain");
  // If this script were ever run it would create "ran", whose absence is checked at the end.
  write(root / "script.sh", "#!/bin/sh\ntouch " + (root / "ran").string() + "\n", fs::perms(0755));
  write(root / "tool.desktop", "[Desktop Entry]\nType=Application\nExec=touch ran\n");
  // An ELF binary whose execute bits were taken away still is one.
  fs::copy_file("/bin/true", root / "binary");
  fs::permissions(root / "binary", fs::perms(0644));
  write(root / "shebang.txt", "#!/usr/bin/env python3\nprint(1)\n");
  write(root / "guessed.py", "print(1)\n");
  // This file has no execute bit and no "#!" line, so nothing in it marks it as a program; the
  // opener's own verdict, keyed by canonical path, has to decide.
  opener.programs.insert(fs::canonical(root / "guessed.py").string());

  EXPECT_EQ(answer("quick_look_file", root / "notes.txt"), "true");
  EXPECT_EQ(answer("preview_file", root / "notes.txt"), "true");
  // The answer is still "true" for a program, because the file is revealed in place of being
  // opened.
  for (const char* name : {"script.sh", "tool.desktop", "binary", "shebang.txt", "guessed.py"}) {
    EXPECT_EQ(answer("quick_look_file", root / name), "true") << name;
  }
  const std::string notes = fs::canonical(root / "notes.txt").string();
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{notes, notes}));
  // Built in the order of the calls above, since the recorded selections are compared as a
  // sequence.
  std::vector<std::string> revealed;
  for (const char* name : {"script.sh", "tool.desktop", "binary", "shebang.txt", "guessed.py"}) {
    revealed.push_back(fs::canonical(root / name).string());
  }
  EXPECT_EQ(opener.selected(), revealed);
  EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST_F(FileRevealTest, AnOpenNoApplicationTakesAnswersFalse) {
  // The file exists and is plain text, so the "false" can come only from the opener, unlike the
  // missing path tested earlier.
  opener.opens = false;
  write(root / "notes.txt", "plain");
  EXPECT_EQ(answer("quick_look_file", root / "notes.txt"), "false");
}

class SupportLogTest : public FileRevealTest {
 protected:
  std::optional<ScopedEnv> downloads;
  void SetUp() override {
    FileRevealTest::SetUp();
    // The folder is named but not created, so a first save has to create it.
    downloads.emplace("XDG_DOWNLOAD_DIR", (root / "Downloads").string());
  }
  // The variable is restored first, while the folder it names still exists.
  void TearDown() override {
    downloads.reset();
    FileRevealTest::TearDown();
  }
  // The dump escapes both values, so names with spaces or slashes and contents with line breaks
  // arrive unchanged.
  CallReply save(const std::string& name, const std::string& contents) {
    nlohmann::json args = {{"filename", name}, {"contents", contents}};
    return reply_json("save_diagnostic_log", args.dump());
  }
};

TEST_F(SupportLogTest, ThePagesNameIsSavedPrivatelyAndReplacesAnEarlierFile) {
  const std::string name = "tarno-support-logs-2026-12-18T00-12-36-123Z.log";
  // 19 bytes of prefix, 24 of timestamp and 4 of ".log" make 47.
  ASSERT_EQ(name.size(), 47u);
  const std::string expected = "\"" + (root / "Downloads" / name).string() + "\"";
  EXPECT_EQ(testing::json_of(save(name, "first, longer text\n")), expected);
  // The second text is shorter, 7 bytes against 19, so a file overwritten without being cut would
  // still show the end of the first.
  EXPECT_EQ(testing::json_of(save(name, "second\n")), expected);
  EXPECT_EQ(read(root / "Downloads" / name), "second\n");
  // Masking with `perms::all` leaves the nine access bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(root / "Downloads" / name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SupportLogTest, ANameBreakingARuleIsRefused) {
  // The names fail in turn on a space, the length, the prefix, the ending, a slash, and having
  // nothing after the prefix.
  for (const std::string& name :
       {std::string("tarno-support-logs-a b.log"),
        "tarno-support-logs-" + std::string(74, 'a') + ".log",  // 96 + 1 bytes
        std::string("support-logs-2026.log"), std::string("tarno-support-logs-2026.txt"),
        std::string("tarno-support-logs-../x.log"), std::string("tarno-support-logs-")}) {
    EXPECT_EQ(testing::error_of(save(name, "x")), "The diagnostic log filename is invalid.")
        << name;
  }
  EXPECT_EQ(
      testing::json_of(save("tarno-support-logs-" + std::string(73, 'a') + ".log", "x")).front(),
      '"');  // 96 bytes pass
}

TEST_F(SupportLogTest, EightMebibytesAreWrittenAndOneByteMoreIsRefused) {
  const std::string name = "tarno-support-logs-size.log";
  // The oversized save comes first, so the check after it proves that a refusal leaves no file
  // behind.
  EXPECT_EQ(testing::error_of(save(name, std::string(kSupportLogLimit + 1, 'x'))),
            "The diagnostic log is too large to export.");
  EXPECT_FALSE(fs::exists(root / "Downloads" / name));
  EXPECT_EQ(testing::json_of(save(name, std::string(kSupportLogLimit, 'x'))).front(), '"');
  EXPECT_EQ(fs::file_size(root / "Downloads" / name), kSupportLogLimit);
}

TEST_F(SupportLogTest, ALinkInThePlaceOfTheLogIsNotWrittenThrough) {
  fs::create_directories(root / "Downloads");
  write(root / "elsewhere.txt", "keep");
  // The link bears the exact name about to be saved, so a plain open for writing would follow it
  // and overwrite the other file.
  fs::create_symlink(root / "elsewhere.txt", root / "Downloads/tarno-support-logs-l.log");
  EXPECT_EQ(testing::error_of(save("tarno-support-logs-l.log", "over")),
            "Tarno could not save the diagnostic log.");
  EXPECT_EQ(read(root / "elsewhere.txt"), "keep");
}

TEST_F(SupportLogTest, TheDownloadFolderComesFromUserDirsElseHomeDownloads) {
  // The fixture's override ends before the local ones begin, so they nest properly and the
  // variable is truly unset below.
  downloads.reset();
  const ScopedEnv no_download_dir("XDG_DOWNLOAD_DIR", std::nullopt);
  const ScopedEnv home("HOME", root.string());
  // This folder does not exist yet, so the first call finds no list and falls back to Downloads
  // under HOME.
  const ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  auto folder = download_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), root / "Downloads");
  fs::create_directories(root / "config");
  write(root / "config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // The same call now answers differently, so the result must not be cached between calls. Nothing
  // in the test creates "Fetched"; the call itself does.
  folder = download_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), root / "Fetched");
  EXPECT_TRUE(fs::is_directory(root / "Fetched"));
}

}  // namespace
}  // namespace tarno
