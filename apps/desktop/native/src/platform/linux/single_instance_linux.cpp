// A socket in a private folder, not an abstract name: any local user can bind an abstract name
// first and would then receive every launch's arguments. The lock beside the socket decides who
// is first, atomically, and the kernel drops it with the process, so a socket file left by a
// crash is simply replaced.
#include "platform/linux/single_instance_linux.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "core/diagnostic_log.h"
#include "core/private_folder.h"

namespace tarno::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMessage = 1 << 20;
// How long a launch waits for a first instance that holds the lock but is not listening yet.
constexpr int kAttempts = 20;
constexpr unsigned kAttemptPauseUs = 50 * 1000;

bool is_private_folder_of_ours(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// Creates `folder` and any missing parent 0700; an existing folder of ours is narrowed to 0700.
Status make_private_folder(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("cannot create " + partial.string() + ": " + std::strerror(errno));
    }
  }
  return narrow_private_folder(folder);
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

Outcome<sockaddr_un> address_for(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(addr.sun_path)) {
    return fail("the single-instance socket path is too long: " + text);
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

class LinuxSingleInstance final : public SingleInstance {
 public:
  explicit LinuxSingleInstance(InstancePlace place)
      : socket_path_(place.folder / (place.name + ".sock")),
        lock_path_(place.folder / (place.name + ".lock")) {}
  ~LinuxSingleInstance() override {
    if (source_ != 0) g_source_remove(source_);
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());  // still under our lock, so it is our own socket
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  InstanceClaim claim(const SecondLaunch& launch) override {
    auto addr = address_for(socket_path_);
    if (!addr) return {InstanceRole::Failed, addr.error()};
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) {
      return {InstanceRole::Failed,
              "cannot open " + lock_path_.string() + ": " + std::strerror(errno)};
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return listen_at(*addr);
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return {InstanceRole::Failed,
                "cannot lock " + lock_path_.string() + ": " + std::strerror(errno)};
      }
      InstanceClaim handed = hand_over(*addr, launch);
      if (handed.role != InstanceRole::Failed) return handed;
      // The first instance holds the lock but is not listening yet (or is ending): ask again.
      g_usleep(kAttemptPauseUs);
    }
    return {InstanceRole::Unresponsive, "the running instance did not answer"};
  }

  void serve(std::function<void(SecondLaunch)> handler) override {
    if (listen_fd_ < 0 || source_ != 0) return;
    handler_ = std::move(handler);
    source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &LinuxSingleInstance::on_ready, this);
  }

 private:
  InstanceClaim listen_at(const sockaddr_un& addr) {
    // A socket file that outlived its process (a crash) is ours to replace: we hold the lock.
    if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
      return {InstanceRole::Failed,
              "cannot replace " + socket_path_.string() + ": " + std::strerror(errno)};
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {InstanceRole::Failed, std::strerror(errno)};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
      const int err = errno;
      ::close(fd);
      return {InstanceRole::Failed,
              "cannot listen at " + socket_path_.string() + ": " + std::strerror(err)};
    }
    listen_fd_ = fd;
    return {InstanceRole::Primary, {}};
  }

  // Failed here means "nobody listening yet"; the caller asks again.
  InstanceClaim hand_over(const sockaddr_un& addr, const SecondLaunch& launch) {
    // Non-blocking, so a running instance with a full backlog cannot stall this launch.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {InstanceRole::Failed, std::strerror(errno)};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EAGAIN) return {InstanceRole::Unresponsive, "the running instance did not answer"};
      return {InstanceRole::Failed, std::strerror(err)};
    }
    // The arguments carry links and paths: only a listener of this very user may have them.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      return {InstanceRole::Foreign, "the single-instance socket " + socket_path_.string() +
                                         " is held by another user (uid " +
                                         std::to_string(cred.uid) + ")"};
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    set_timeout(fd, 5);
    const nlohmann::json message = {{"args", launch.args}, {"cwd", launch.cwd}};
    bool ok = write_all(
        fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    char ack = 0;
    ok = ok && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
    ::close(fd);
    if (ok) return {InstanceRole::HandedOver, {}};
    return {InstanceRole::Unresponsive, "the running instance did not answer"};
  }

  static gboolean on_ready(gint fd, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<LinuxSingleInstance*>(self_ptr);
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return G_SOURCE_CONTINUE;
    self->serve_client(client);
    ::close(client);
    return G_SOURCE_CONTINUE;
  }

  void serve_client(int client) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      log_diagnostic("single-instance", "refused a launch from another user");
      return;
    }
    set_timeout(client, 2);
    std::string data;
    char buf[4096];
    while (data.find('\n') == std::string::npos && data.size() < kMaxMessage) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = data.find('\n');
    if (end == std::string::npos) return;
    const auto parsed = nlohmann::json::parse(data.substr(0, end), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("args") || !parsed["args"].is_array()) return;
    SecondLaunch launch;
    for (const auto& a : parsed["args"]) {
      if (a.is_string()) launch.args.push_back(a.get<std::string>());
    }
    if (parsed.contains("cwd") && parsed["cwd"].is_string()) launch.cwd = parsed["cwd"];
    // A launch that gave up waiting ends on its own; acting on it too would act twice.
    const char ack = '1';
    if (::send(client, &ack, 1, MSG_NOSIGNAL) != 1) return;
    if (handler_) handler_(std::move(launch));
  }

  fs::path socket_path_;
  fs::path lock_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  guint source_ = 0;
  std::function<void(SecondLaunch)> handler_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(InstancePlace place) {
  return std::make_unique<LinuxSingleInstance>(std::move(place));
}

Outcome<fs::path> private_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && is_private_folder_of_ours(runtime)) {
    const fs::path folder = fs::path(runtime) / "com.tarno.desktop";
    if (auto made = make_private_folder(folder); !made) return made.failure();
    return folder;
  }
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const fs::path base = cache && cache[0] == '/' ? fs::path(cache) : home_folder() / ".cache";
  const fs::path folder = base / "com.tarno.desktop" / "instance";
  if (auto made = make_private_folder(folder); !made) return made.failure();
  return folder;
}

Outcome<InstancePlace> default_instance_place() {
  auto folder = private_runtime_folder();
  if (!folder) return folder.failure();
  // FNV-1a of the home folder keeps instances with different homes (tests) apart.
  std::uint64_t h = 1469598103934665603ull;
  const fs::path home = home_folder();
  for (const char c : home.native()) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return InstancePlace{std::move(folder.value()), std::string("desktop-") + hex};
}

}  // namespace tarno::linux_platform
