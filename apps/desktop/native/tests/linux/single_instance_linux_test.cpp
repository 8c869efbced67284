// The single-instance socket: where it lives, who may enter its folder, and a hand-over between
// two claims of the same user. A listener of another user is driven by tests/system/test_start.py,
// which has a second user to run it as.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "../support/scoped_env.h"
#include "platform/linux/single_instance_linux.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using linux_platform::InstancePlace;
using linux_platform::make_single_instance;
using linux_platform::private_runtime_folder;
using testing_support::ScopedEnv;

// lstat reads a link's own mode, not its target's. The 07777 mask keeps setuid, setgid and sticky
// along with the permission bits, so comparing with 0700 also fails on a stray special bit. If
// lstat fails, the test is marked failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Gives each test a fresh folder under the temporary directory, so runtime folders, caches,
// sockets and locks do not touch those of the real user or of another test.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ is taken
    // from the string only after the call.
    std::string pattern = (fs::temp_directory_path() / "tarno-instance-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code form reports a failed removal through ec instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A folder `name` under the test folder with `mode`.
  fs::path folder(const std::string& name, unsigned mode) {
    const fs::path path = dir_ / name;
    // The umask narrows what create_directories makes, so the mode is set by a separate chmod.
    // That touches the last component only: for "cache/com.tarno.desktop/instance" the two parents
    // keep their default mode. An existing folder just has its mode changed.
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
  }

  fs::path dir_;
};

TEST_F(SingleInstanceTest, TheSocketLivesInAPrivateRuntimeFolderOrAPrivateFolderOfOurs) {
  const fs::path runtime = folder("runtime", 0700);
  const fs::path open_runtime = folder("open-runtime", 0755);
  const fs::path cache = dir_ / "cache";
  ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
  struct Case {
    const char* what;
    std::optional<std::string> runtime_env;
    fs::path expected;
  };
  // XDG_RUNTIME_DIR counts only when it is absolute and closed to others. A mode of 0755, the
  // relative path "run" and an unset variable all lead to the same folder below the cache.
  const Case cases[] = {
      {"private runtime folder", runtime.string(), runtime / "com.tarno.desktop"},
      {"runtime folder others may enter", open_runtime.string(),
       cache / "com.tarno.desktop" / "instance"},
      {"relative runtime folder", std::string("run"), cache / "com.tarno.desktop" / "instance"},
      {"no runtime folder", std::nullopt, cache / "com.tarno.desktop" / "instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier row may have made the fallback folder already. Removing the cache makes each row
    // show that the call itself creates the folder with mode 0700.
    fs::remove_all(cache);
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.runtime_env);
    auto found = private_runtime_folder();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value(), c.expected);
    EXPECT_EQ(mode_of(c.expected), 0700u);
  }
}

TEST_F(SingleInstanceTest, AnExistingFallbackFolderIsMadePrivate) {
  const fs::path cache = dir_ / "cache";
  // The folder is ours but open to others at 0755, and the call must tighten it to 0700 rather
  // than accept it as it is or refuse it.
  const fs::path fallback = folder("cache/com.tarno.desktop/instance", 0755);
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
  auto found = private_runtime_folder();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(mode_of(fallback), 0700u);
}

TEST_F(SingleInstanceTest, AFallbackThatIsALinkIsRefused) {
  // The link's target is a real folder with mode 0700, so a check that followed the link would
  // find nothing to object to. Only looking at the link itself leads to the refusal.
  const fs::path elsewhere = folder("elsewhere", 0700);
  fs::create_directories(dir_ / "cache" / "com.tarno.desktop");
  fs::create_directory_symlink(elsewhere, dir_ / "cache" / "com.tarno.desktop" / "instance");
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache_env("XDG_CACHE_HOME", (dir_ / "cache").string());
  auto found = private_runtime_folder();
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("is not a folder"), std::string::npos) << found.error();
}

TEST_F(SingleInstanceTest, ASecondClaimHandsItsArgumentsToTheFirst) {
  const InstancePlace place{folder("run", 0700), "desktop-test"};
  auto first = make_single_instance(place);
  ASSERT_EQ(first->claim({{"tarno"}, "/"}).role, InstanceRole::Primary);
  // The 0777 mask leaves just the permission bits: the owner may read and write the socket, nobody
  // else may.
  EXPECT_EQ(mode_of(place.folder / "desktop-test.sock") & 0777, 0600u);
  std::optional<SecondLaunch> received;
  first->serve([&](SecondLaunch launch) { received = std::move(launch); });

  std::atomic<bool> finished{false};
  InstanceClaim second_claim;
  // The second claim needs its own thread: it waits for the first instance to take the arguments,
  // while this thread must keep turning the main context. second_claim is read only after the
  // join.
  std::thread second([&] {
    second_claim = make_single_instance(place)->claim({{"tarno", "tarno://clip/7"}, "/work"});
    finished = true;
  });
  // After 20 s the loop stops turning the context, so a hand-over that never completes shows up as
  // a wrong role or a missing launch.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!finished && std::chrono::steady_clock::now() < until) {
    // FALSE makes the iteration return at once when nothing is ready, so the loop can go on
    // checking the flag and the time limit.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  second.join();
  EXPECT_EQ(second_claim.role, InstanceRole::HandedOver) << second_claim.error;
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, (std::vector<std::string>{"tarno", "tarno://clip/7"}));
  EXPECT_EQ(received->cwd, "/work");

  // The first instance's end removes its socket, and the next claim is first again.
  first.reset();
  EXPECT_FALSE(fs::exists(place.folder / "desktop-test.sock"));
  EXPECT_EQ(make_single_instance(place)->claim({{"tarno"}, "/"}).role, InstanceRole::Primary);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashDoesNotStopTheNextStart) {
  const InstancePlace place{folder("run", 0700), "desktop-test"};
  // What a killed instance leaves: a bound socket file nobody listens on, and an unlocked lock.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (place.folder / "desktop-test.sock").string();
    // The struct is zeroed and at most one byte less than the array is copied, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ::close(::open((place.folder / "desktop-test.lock").c_str(), O_CREAT | O_WRONLY, 0600));
  }
  auto claim = make_single_instance(place)->claim({{"tarno"}, "/"});
  EXPECT_EQ(claim.role, InstanceRole::Primary) << claim.error;
}

TEST_F(SingleInstanceTest, AFirstInstanceThatNeverListensLeavesTheSecondUnresponsive) {
  const InstancePlace place{folder("run", 0700), "desktop-test"};
  const int lock = ::open((place.folder / "desktop-test.lock").c_str(), O_CREAT | O_RDWR, 0600);
  // A flock belongs to the open file description, so it conflicts with a separate open of the same
  // file even inside this process. The lock says that an instance is running while no socket
  // exists, and it is held until the claim has returned.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto claim = make_single_instance(place)->claim({{"tarno"}, "/"});
  ::close(lock);
  EXPECT_EQ(claim.role, InstanceRole::Unresponsive);
}

TEST_F(SingleInstanceTest, APathTooLongForASocketIsAFailureNotAHang) {
  // A Linux socket address holds 108 bytes of path. The 120-character folder name exceeds that
  // wherever the temporary directory is, yet stays below the 255 bytes a file name may have, so
  // the folder itself can be made.
  const InstancePlace place{folder(std::string(120, 'x'), 0700), "desktop-test"};
  auto claim = make_single_instance(place)->claim({{"tarno"}, "/"});
  EXPECT_EQ(claim.role, InstanceRole::Failed);
  EXPECT_NE(claim.error.find("too long"), std::string::npos) << claim.error;
}

}  // namespace
}  // namespace tarno
