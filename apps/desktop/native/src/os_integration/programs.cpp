// Child processes through posix_spawn: no shell, arguments passed as they are.
#include "os_integration/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "core/threads.h"

extern char** environ;

namespace tarno {
namespace {

std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

void wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reaps `pid` when it ends, unless the application ends first: the child then outlives us and
// whoever adopts it reaps it.
void reap_child(pid_t pid, const std::stop_token& stop) {
  // Through syscall(): this glibc declares pidfd_open without C linkage for C++.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (process < 0 || wake < 0) {
    if (process >= 0) ::close(process);
    if (wake >= 0) ::close(wake);
    wait_for_child(pid);  // a kernel without process descriptors: only the child's end ends this
    return;
  }
  {
    const std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      (void)::write(wake, &one, sizeof one);
    });
    pollfd watched[2] = {{process, POLLIN, 0}, {wake, POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
    if (watched[0].revents != 0) wait_for_child(pid);
  }
  ::close(process);
  ::close(wake);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name, const std::string& path_list) {
  std::stringstream folders(path_list);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string current_path_list() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::optional<std::string> run_and_read(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  auto args = argv_of(argv);
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool start_detached(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  auto args = argv_of(argv);
  // The child keeps the core's private umask: changing the process's mask for it would race
  // with other threads creating private files.
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Without a reaper the child stays a zombie until we end; it still started.
  (void)thread_registry().run("tarno-reaper",
                              [pid](std::stop_token stop) { reap_child(pid, stop); });
  return true;
}

}  // namespace tarno
