// The Secret Service backend against a real GNOME Keyring. Each test process starts its own
// private session bus (no service activation, so nothing else can start on it) and a keyring
// daemon unlocked with a known password in a temporary home, and stops both at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/linux/secure_store_linux.h"
#include "storage/database_key.h"
#include "storage/secure_store_access.h"

// Runs a private D-Bus daemon and a GNOME Keyring for the test suite and drives the SecureStore
// backend against them. SetUpTestSuite sets the environment first, then starts the bus, connects
// to it and waits for the keyring to take its bus name; TearDownTestSuite undoes this in reverse.
// The daemons and the connection are static and shared within a process, while each test gets its
// own store_. Some tests write items with libsecret or secret-tool instead, to compare the backend
// with other programs. The last two tests leave the keyring locked or stopped, so a test that
// needs it cannot follow them in the same process.
extern char** environ;

namespace tarno {
namespace {

namespace fs = std::filesystem;

// The keyring this opens lives in the temporary home and is deleted along with it.
constexpr const char* kKeyringPassword = "tarno-test-password";

// Starts a program with the given standard input and output descriptors (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    // The copy made by dup2 loses the close-on-exec flag, so a pipe opened with O_CLOEXEC reaches
    // the child only as its standard input or output.
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call. The cast is needed because
  // posix_spawnp takes char* although it does not change the text.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Passing environ hands the child the variables set with setenv so far. A failed spawn may leave
  // pid undefined, so it is set back to -1, which stop() ignores.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t& pid) {
  // kill() with 0 or a negative pid would signal a whole group of processes, so a child that never
  // started must end here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waiting reaps the child and means that it has really exited when stop() returns.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The caller's variable is reset, so a second stop, as in teardown after stop_keyring, does
  // nothing.
  pid = -1;
}

std::pair<int, std::string> run_command(const std::string& command) {
  std::string output;
  // The command goes through a shell, so callers must pass text that needs no quoting. In a
  // pipeline the added redirection applies to the last program only.
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return {-1, ""};
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit code and is reported as -1, like a failed popen.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "tarno-keyring-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = new fs::path(pattern);
    const fs::path home = *root_ / "home";
    const fs::path runtime = *root_ / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    // A runtime directory is expected to be accessible to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all);
    // These must be set before GLib first looks up its folders, which it then caches, and before
    // the daemons are spawned, which inherit them. Otherwise the user's real keyring files could
    // be used.
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, fs::path>>{{"HOME", home},
                                                       {"XDG_DATA_HOME", home / "data"},
                                                       {"XDG_CONFIG_HOME", home / "config"},
                                                       {"XDG_CACHE_HOME", home / "cache"},
                                                       {"XDG_RUNTIME_DIR", runtime}}) {
      ::setenv(name, value.c_str(), 1);
    }
    ::unsetenv("DISPLAY");

    const fs::path config = *root_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << root_->string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";

    // The daemon prints its address into this pipe. The parent closes its own write end after the
    // spawn, so a daemon that dies early gives end of file and an empty address instead of a read
    // that never returns.
    int address_pipe[2];
    ASSERT_EQ(::pipe2(address_pipe, O_CLOEXEC), 0);
    // --nofork keeps the daemon in the spawned process, so bus_pid_ stays the pid that stop() must
    // signal.
    bus_pid_ =
        spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"},
              -1, address_pipe[1]);
    ::close(address_pipe[1]);
    ASSERT_GT(bus_pid_, 0) << "dbus-daemon could not be started";
    std::string address;
    char c;
    while (::read(address_pipe[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(address_pipe[0]);
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    GError* error = nullptr;
    // Finds the bus through DBUS_SESSION_BUS_ADDRESS, so this call must come after that variable
    // is set.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus_, nullptr) << (error ? error->message : "");
    // Stopping the bus at the end must not end the test process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);

    start_keyring();
  }

  static void TearDownTestSuite() {
    // The keyring goes before the bus it is connected to, and the folder with the bus socket goes
    // last. A setup that broke off halfway is fine: stop() skips -1, and the pointers are checked.
    stop(keyring_pid_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    stop(bus_pid_);
    if (root_) {
      std::error_code ec;
      fs::remove_all(*root_, ec);
      delete root_;
      root_ = nullptr;
    }
  }

  static void start_keyring() {
    int password_pipe[2];
    ASSERT_EQ(::pipe2(password_pipe, O_CLOEXEC), 0);
    // The read end of the pipe becomes the daemon's standard input, from which --unlock takes the
    // password.
    keyring_pid_ =
        spawn({"gnome-keyring-daemon", "--unlock", "--foreground", "--components=secrets"},
              password_pipe[0], -1);
    ::close(password_pipe[0]);
    ASSERT_GT(keyring_pid_, 0) << "gnome-keyring-daemon could not be started";
    const std::string password = kKeyringPassword;
    // No newline is sent, since it would count as part of the password. The few bytes fit in the
    // pipe's buffer, so the write does not wait for the daemon to read.
    ASSERT_EQ(::write(password_pipe[1], password.data(), password.size()),
              static_cast<ssize_t>(password.size()));
    ::close(password_pipe[1]);
    // A started process is not yet a usable service: the keyring takes its bus name some time
    // later, so the name is polled every 50 ms for up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!secrets_name_owned()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the keyring never appeared";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Besides the exit of the process, this waits until the bus has dropped the name, so that the
  // next store call really meets a bus without the service.
  static void stop_keyring() {
    stop(keyring_pid_);
    while (secrets_name_owned()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  static bool secrets_name_owned() {
    // The question goes to the bus daemon itself, so it gets an answer whether or not a keyring is
    // running.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // A failed call counts as not owned: start_keyring then tries again, and stop_keyring ends its
    // wait.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // Writes an item the way another program would, bypassing the backend's checks.
  static void store_foreign_item(const std::string& name, const std::string& bytes) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    // The table has no free functions and only borrows its strings, so name must live until the
    // store call is done.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // service and username are the attributes under which the backend's own entries are found, as
    // the secret-tool test shows.
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("tarno"));
    g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(name.c_str()));
    // The length is passed explicitly, so the bytes are taken as they are and need not be text or
    // end in a null.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    const gboolean stored = secret_service_store_sync(
        service, nullptr, attributes, SECRET_COLLECTION_DEFAULT, "foreign", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    // Checked only after the objects are released, because a fatal assertion returns from the
    // function at once.
    ASSERT_TRUE(stored) << (error ? error->message : "");
  }

  // GoogleTest constructs the fixture after SetUpTestSuite, so the store is made when the bus
  // address is already in the environment.
  std::unique_ptr<SecureStore> store_ = linux_platform::make_secure_store();

  static fs::path* root_;
  static pid_t bus_pid_;
  static pid_t keyring_pid_;
  static GDBusConnection* bus_;
};

fs::path* SecretServiceTest::root_ = nullptr;
pid_t SecretServiceTest::bus_pid_ = -1;
pid_t SecretServiceTest::keyring_pid_ = -1;
GDBusConnection* SecretServiceTest::bus_ = nullptr;

TEST_F(SecretServiceTest, EntriesAreReadReplacedAndRemoved) {
  // An absent entry is a success without a value, and removing one succeeds too; only a real
  // failure makes the status not ok.
  auto missing = store_->get("tarno.identity");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(store_->remove("tarno.identity").ok());

  ASSERT_TRUE(store_->set("tarno.identity", "first").ok());
  ASSERT_TRUE(store_->set("tarno.identity", "second").ok());
  EXPECT_EQ(store_->get("tarno.identity")->value(), "second");

  ASSERT_TRUE(store_->remove("tarno.identity").ok());
  EXPECT_FALSE(store_->get("tarno.identity")->has_value());
}

TEST_F(SecretServiceTest, ValuesKeepEveryCharacterWithinTheLimit) {
  // Both symbols lie outside the basic plane and take two UTF-16 units each, so this text counts
  // as 2 + 5 + 2 = 9 units, or 18 bytes against the limit.
  const std::string non_bmp = "\xF0\x9D\x84\x9E key \xF0\x9F\x94\x91";
  ASSERT_TRUE(store_->set("tarno.groupKey", non_bmp).ok());
  EXPECT_EQ(store_->get("tarno.groupKey")->value(), non_bmp);

  // The limit is counted in UTF-16 bytes: 1280 letters make exactly 2560 and pass, one more makes
  // 2562 and is refused.
  const std::string longest(1280, 'k');
  ASSERT_TRUE(store_->set("tarno.groupKey", longest).ok());
  EXPECT_EQ(store_->get("tarno.groupKey")->value(), longest);

  const Status refused = store_->set("tarno.groupKey", longest + "k");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(store_->get("tarno.groupKey")->value(), longest) << "the earlier value stays";
}

TEST_F(SecretServiceTest, EntriesAreTheOnesSecretToolSees) {
  ASSERT_TRUE(store_->set("tarno.identity", "{\"publicKey\":\"p\"}").ok());
  const auto [status, output] =
      run_command("secret-tool lookup service tarno username tarno.identity");
  EXPECT_EQ(status, 0);
  // The comparison is exact, so the tool must print the value with no newline added.
  EXPECT_EQ(output, "{\"publicKey\":\"p\"}");

  // A key restored by hand with secret-tool is found.
  const std::string key(64, 'c');
  // printf %s adds no newline, so exactly 64 characters are stored. The status is that of
  // secret-tool, the last program in the pipeline.
  const auto [restored, ignored] = run_command(
      "printf %s " + key + " | secret-tool store --label=restored service tarno username " +
      kDatabaseKeyEntry);
  ASSERT_EQ(restored, 0);
  EXPECT_EQ(store_->get(kDatabaseKeyEntry)->value(), key);
}

TEST_F(SecretServiceTest, StoredBytesThatAreNotTextAreReported) {
  // The bytes FF and FE never occur in UTF-8, so the item can be stored but not returned as a
  // string.
  store_foreign_item("tarno.identity", std::string("\xFF\xFE\x01", 3));
  auto got = store_->get("tarno.identity");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Data is not UTF-8 encoded");
}

TEST_F(SecretServiceTest, DatabaseKeyIsMadeOnceInTheKeyring) {
  auto first = database_key(*store_);
  ASSERT_TRUE(first.ok()) << first.error();
  // A separate entry records that a key has been made, next to the key itself.
  EXPECT_EQ(store_->get(kDatabaseKeyInitializedEntry)->value(), "1");
  auto second = database_key(*store_);
  ASSERT_TRUE(second.ok());
  // Equal values show that the second call read the stored key instead of making a new one.
  EXPECT_EQ(second.value(), first.value());
}

TEST_F(SecretServiceTest, LockedKeyringIsAFailureNotAMissingEntry) {
  ASSERT_TRUE(store_->set("tarno.identity", "value").ok());
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  // The call returns how many objects were locked, so zero fails the assertion as well as an error
  // does.
  ASSERT_TRUE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error))
      << (error ? error->message : "");
  // Frees only the list cell; the reference to the collection is dropped separately on the next
  // line.
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  auto got = store_->get("tarno.identity");
  ASSERT_FALSE(got.ok()) << "a locked entry must not read as absent";
  // rfind from position 0 matches only at the start, so the text after the prefix may vary.
  EXPECT_EQ(got.error().rfind("Platform secure storage failure: ", 0), 0u) << got.error();
}

TEST_F(SecretServiceTest, WithoutASecretServiceEveryCallSaysSo) {
  stop_keyring();
  auto got = store_->get("tarno.identity");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), linux_platform::kNoSecretService);
  EXPECT_EQ(store_->set("tarno.identity", "v").error(), linux_platform::kNoSecretService);
  EXPECT_EQ(store_->remove("tarno.identity").error(), linux_platform::kNoSecretService);
  // The missing service must come through as the same error, not be taken for a missing key that
  // calls for a new one.
  auto key = database_key(*store_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), linux_platform::kNoSecretService);
}

}  // namespace
}  // namespace tarno
