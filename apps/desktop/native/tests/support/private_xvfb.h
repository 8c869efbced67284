// A private Xvfb for test and benchmark programs that need a display: started only when DISPLAY is
// empty, on a free display number, and stopped when the program ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarno::testing {

// Starts Xvfb on a free display and puts its number in `number`: the server's pid, or -1 (and no
// server left behind) when it cannot start.
inline pid_t launch_xvfb(std::string& number) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Keep the server off our output, so nothing waiting for it outlives us.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  number.clear();
  char c;
  while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (pid < 0) return -1;
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

inline pid_t& private_xvfb_pid() {
  static pid_t pid = 0;
  return pid;
}

inline void stop_private_xvfb() {
  pid_t& pid = private_xvfb_pid();
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// 0 when a display was already set, the server's pid when one was started, -1 on failure.
inline pid_t start_private_xvfb_if_needed() {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return 0;
  std::string number;
  const pid_t pid = launch_xvfb(number);
  if (pid < 0) return -1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  private_xvfb_pid() = pid;
  std::atexit(stop_private_xvfb);
  return pid;
}

}  // namespace tarno::testing
