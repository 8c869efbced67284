// Abstract-socket single instance: bind decides who is first, atomically; the kernel drops the
// name with the process, so no stale file can lock anyone out.
#include "platform/linux/single_instance_linux.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "core/diagnostic_log.h"

namespace tarno::linux_platform {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

sockaddr_un address_for(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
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
  explicit LinuxSingleInstance(std::string name) : name_(std::move(name)) {}
  ~LinuxSingleInstance() override {
    if (source_ != 0) g_source_remove(source_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  InstanceClaim claim(const SecondLaunch& launch) override {
    // Two launches racing both fail to connect; only one wins the bind, the other retries.
    for (int attempt = 0; attempt < 5; ++attempt) {
      switch (hand_over(launch)) {
        case HandOver::Taken:
          return {InstanceRole::HandedOver, {}};
        case HandOver::NoAnswer:
          return {InstanceRole::Unresponsive, "the running instance did not answer"};
        case HandOver::NobodyThere:
          break;
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return {InstanceRole::Failed, std::strerror(errno)};
      socklen_t len = 0;
      sockaddr_un addr = address_for(name_, len);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0) {
        listen_fd_ = fd;
        return {InstanceRole::Primary, {}};
      }
      const int err = errno;
      ::close(fd);
      if (err != EADDRINUSE) return {InstanceRole::Failed, std::strerror(err)};
      g_usleep(50 * 1000);
    }
    return {InstanceRole::Unresponsive, "the running instance did not answer"};
  }

  void serve(std::function<void(SecondLaunch)> handler) override {
    if (listen_fd_ < 0 || source_ != 0) return;
    handler_ = std::move(handler);
    source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &LinuxSingleInstance::on_ready, this);
  }

 private:
  enum class HandOver { NobodyThere, Taken, NoAnswer };

  HandOver hand_over(const SecondLaunch& launch) {
    // Non-blocking, so a running instance with a full backlog cannot stall this launch.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return HandOver::NobodyThere;
    socklen_t len = 0;
    sockaddr_un addr = address_for(name_, len);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      const int err = errno;
      ::close(fd);
      return err == EAGAIN ? HandOver::NoAnswer : HandOver::NobodyThere;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    set_timeout(fd, 5);
    const nlohmann::json message = {{"args", launch.args}, {"cwd", launch.cwd}};
    bool ok = write_all(
        fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    char ack = 0;
    ok = ok && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
    ::close(fd);
    return ok ? HandOver::Taken : HandOver::NoAnswer;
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

  std::string name_;
  int listen_fd_ = -1;
  guint source_ = 0;
  std::function<void(SecondLaunch)> handler_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance(std::string name) {
  return std::make_unique<LinuxSingleInstance>(std::move(name));
}

std::string default_instance_name() {
  const char* home = g_get_home_dir();
  // FNV-1a of the home folder keeps instances with different homes (tests) apart.
  std::uint64_t h = 1469598103934665603ull;
  for (const char* p = home ? home : ""; *p; ++p) {
    h ^= static_cast<unsigned char>(*p);
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "com.tarno.desktop." + std::to_string(getuid()) + "." + hex;
}

}  // namespace tarno::linux_platform
