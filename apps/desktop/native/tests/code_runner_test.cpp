// The code runner with the real runtimes (python3, node, bash) and the real bubblewrap, in the
// sandbox and as a plain process group: languages, the limit, output read while the run goes on,
// nothing left behind, and what a run is not given.
#include "preview/code_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bridge_test_support.h"
#include "os_integration/programs.h"
#include "preview/preview_commands.h"
#include "support/scoped_env.h"

namespace tarno {
namespace {

using testing_support::ScopedEnv;

// Allows the sandbox only when it is the containment asked for; otherwise the run must use the
// plain process group.
CodeRunnerOptions options_for(CodeContainment containment) {
  CodeRunnerOptions options;
  options.path_list = current_path_list();
  options.allow_sandbox = containment == CodeContainment::Sandbox;
  return options;
}

class CodeRunnerTest : public ::testing::TestWithParam<CodeContainment> {
 protected:
  // A missing runtime fails the test, while a machine that cannot make the sandbox only skips it.
  // Without the skip, the Sandbox tests would go through the process group and pass without having
  // tried the sandbox.
  void SetUp() override {
    for (const char* runtime : {"python3", "node", "bash"}) {
      ASSERT_TRUE(find_program(runtime, current_path_list())) << runtime << " is not installed";
    }
    if (GetParam() == CodeContainment::Sandbox &&
        code_containment(current_path_list()) != CodeContainment::Sandbox) {
      GTEST_SKIP() << "bubblewrap cannot make its namespace here; runs use the process group";
    }
  }
  Outcome<CodeRun> run(const std::string& code, const std::string& language,
                       CodeRunnerOptions options) {
    return run_code(code, language, options, system_clock());
  }
  Outcome<CodeRun> run(const std::string& code, const std::string& language) {
    return run(code, language, options_for(GetParam()));
  }
};

TEST_P(CodeRunnerTest, EachLanguageRunsItsRuntimeWhateverTheCase) {
  struct Case {
    const char* language;
    const char* code;
    const char* out;
  };
  // The shell case prints "bash" only if BASH_VERSION is set, which tells bash from another shell.
  // Its exit code 3 shows that a failing program is still a successful run with a result, not an
  // error.
  for (const Case& c :
       {Case{"Python", "print('py', 6 * 7)", "py 42\n"},
        Case{"PYTHON", "import sys; print(sys.version_info[0])", "3\n"},
        Case{"JavaScript", "console.log('js', 6 * 7)", "js 42\n"},
        Case{"shell", "echo \"${BASH_VERSION:+bash}\"; echo err >&2; exit 3", "bash\n"}}) {
    auto result = run(c.code, c.language);
    ASSERT_TRUE(result) << c.language << ": " << result.error();
    EXPECT_EQ(result->stdout_text, c.out) << c.language;
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, std::string(c.language) == "shell" ? 3 : 0) << c.language;
    if (std::string(c.language) == "shell") {
      EXPECT_EQ(result->stderr_text, "err\n");
    }
  }
}

// Only letter case is forgiven: short names, other runtimes' names and a trailing space are
// refused. The sentence repeats the name exactly as it was given.
TEST_P(CodeRunnerTest, OtherLanguagesAreRefusedAsGiven) {
  for (const char* language : {"py", "PowerShell", "bash", "", "python "}) {
    auto result = run("print(1)", language);
    ASSERT_FALSE(result) << language;
    EXPECT_EQ(result.error(), std::string("Running ") + language +
                                  " is not supported. Copy it into the appropriate tool instead.");
  }
}

TEST_P(CodeRunnerTest, AMissingRuntimeSaysItCouldNotStart) {
  const std::string empty = ::testing::TempDir() + "/no-runtimes";
  std::filesystem::create_directories(empty);
  auto options = options_for(GetParam());
  // An existing but empty directory is the whole search path, so the runtime cannot be found
  // although it is installed.
  options.path_list = empty;
  auto result = run("print(1)", "Python", options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unable to start the Python runtime: No such file or directory");
}

TEST_P(CodeRunnerTest, TheLimitStopsTheRunWithExitOneAndKeepsItsOutput) {
  auto options = options_for(GetParam());
  options.time_limit = std::chrono::seconds(3);
  auto result = run("echo started; sleep 30", "shell", options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->timed_out);
  // A run stopped by the limit reports 1, whereas one killed by another signal has no exit code at
  // all.
  EXPECT_EQ(result->exit_code, 1);
  // What was written before the stop is kept, so the caller sees how far the run got.
  EXPECT_EQ(result->stdout_text, "started\n");
}

TEST_P(CodeRunnerTest, OutputBeyondAPipeIsReadWhileTheRunGoesOnAndCutAtTheLimit) {
  // 100,000 bytes fill a pipe many times over: read only at the end, the writer would wait for
  // us until the limit stopped it.
  auto result =
      run("import sys; sys.stdout.write('x' * 100000); sys.stderr.write('y' * 100000)", "python");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  // Cutting the output does not disturb the program: it writes everything and ends normally.
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->stdout_text, std::string(kCodeOutputLimit, 'x'));
  // Each stream has a limit of its own, so a full stdout takes nothing from stderr.
  EXPECT_EQ(result->stderr_text, std::string(kCodeOutputLimit, 'y'));
}

TEST_P(CodeRunnerTest, ACharacterCutAtTheLimitBecomesAReplacementCharacter) {
  auto result =
      run("import sys; sys.stdout.buffer.write(b'a' * 32767 + '\\u00e9'.encode())", "python");
  ASSERT_TRUE(result) << result.error();
  // The accented letter is the two bytes C3 A9. After 32,767 letters only C3 fits within 32,768
  // bytes, and that half character becomes EF BF BD. The text thus ends up two bytes longer than
  // the limit.
  EXPECT_EQ(result->stdout_text, std::string(32767, 'a') + "\xEF\xBF\xBD");
}

TEST_P(CodeRunnerTest, NothingTheRunStartedOutlivesIt) {
  // The background sleep holds the run's output pipe: the run's output ends only once it is gone.
  const std::string marker = "300.4" + std::to_string(::getpid());
  // The process id is part of the sleep's duration, so pid 1234 gives "300.41234". That is still
  // about 300 seconds, but a command line that can be recognised among those of other processes.
  auto result = run("sleep " + marker + " & echo left", "shell");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_text, "left\n");
  EXPECT_FALSE(result->timed_out);
  // Looks through every process on the machine. One that ends meanwhile just reads as empty text
  // and does not fail the test.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(marker), std::string::npos) << entry.path() << " still runs " << text;
  }
}

TEST_P(CodeRunnerTest, ARunGetsNoInputNoDescriptorsOfOursAndNoTarnoVariables) {
  const ScopedEnv variable("TARNO_TEST_STEERING", std::string("secret"));
  const int ours = ::open("/dev/null", O_RDONLY);  // inherited by children unless closed
  ASSERT_GE(ours, 0);
  const std::string fd = std::to_string(ours);
  // cat would wait until the limit if it were given an open input. The descriptor is looked up in
  // the shell's own table under the number it has here, so an inherited one would be found.
  auto result = run("cat; echo \"in:${TARNO_TEST_STEERING:-unset}\"; test -e /proc/$$/fd/" + fd +
                        " && echo leaked || echo closed",
                    "shell");
  ::close(ours);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  // Nothing stands before "in:", so cat read no input, and "unset" is the shell's fallback for a
  // variable that it did not get.
  EXPECT_EQ(result->stdout_text, "in:unset\nclosed\n");
}

// Every test above runs once in each containment, and the names keep the two apart in the results.
INSTANTIATE_TEST_SUITE_P(Containment, CodeRunnerTest,
                         ::testing::Values(CodeContainment::Sandbox, CodeContainment::ProcessGroup),
                         [](const auto& info) {
                           return info.param == CodeContainment::Sandbox ? "Sandbox"
                                                                         : "ProcessGroup";
                         });

// The shell kills itself, so the run ends by a signal without having timed out. The missing exit
// code keeps this apart from a program that chose to exit with 1.
TEST(CodeRunnerPlain, ASignalOtherThanTheLimitsLeavesNoExitCode) {
  CodeRunnerOptions options = options_for(CodeContainment::ProcessGroup);
  auto result = run_code("kill -KILL $$", "shell", options, system_clock());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, std::nullopt);
}

class CodeRunnerCommandTest : public testing::BridgeFixture {
 protected:
  // Only the preview commands are registered, which is enough for the one command called here.
  void SetUp() override { register_preview_commands(registry); }
};

TEST_F(CodeRunnerCommandTest, TheCommandAnswersTheRunRecordOrTheSentence) {
  // The x in the raw string's delimiter is needed because the code ends in a parenthesis followed
  // by a quote, which would close a plain raw string early. The reply uses the names stdout and
  // stderr in place of the record's stdout_text and stderr_text.
  EXPECT_EQ(testing::json_of(reply_json("run_code_confirmed",
                                        R"x({"code":"print('hi')","language":"Python"})x")),
            R"({"exitCode":0,"stdout":"hi\n","stderr":"","timedOut":false})");
  // The runner's refusal reaches the caller word for word as the command's error.
  EXPECT_EQ(testing::error_of(reply_json("run_code_confirmed", R"({"code":"1","language":"py"})")),
            "Running py is not supported. Copy it into the appropriate tool instead.");
}

}  // namespace
}  // namespace tarno
