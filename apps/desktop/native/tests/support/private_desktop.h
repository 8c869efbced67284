// X servers of a test program's own, one with openbox managing it: started with the program's
// suites, never on the display other programs test on, and stopped when the program ends.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private_xvfb.h"

namespace tarno::testing {

// A child process ended (SIGTERM, then reaped) when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    stop();
    pid_ = other.pid_;
    other.pid_ = 0;
    return *this;
  }
  ~ChildProcess() { stop(); }
  pid_t pid() const { return pid_; }
  // Forgets the process without stopping it.
  pid_t release() {
    const pid_t pid = pid_;
    pid_ = 0;
    return pid;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Starts Xvfb on a free display; `name` gets ":N". Fails (an empty process) when it cannot start.
inline ChildProcess start_xvfb(std::string& name) {
  std::string number;
  const pid_t pid = launch_xvfb(number);
  if (pid < 0) return {};
  name = ":" + number;
  return ChildProcess(pid);
}

// Whether the root window of `display` holds `property`.
inline bool root_has(Display* display, const char* property) {
  const Atom atom = XInternAtom(display, property, True);
  if (atom == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      type != None;
  if (data != nullptr) XFree(data);
  return found;
}

// Starts openbox on `display` with `home` as its home, and waits until it has published what it
// supports (at most a minute, however loaded the machine). Fails (an empty process) otherwise.
inline ChildProcess start_openbox(const std::string& display, const std::string& home) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  ChildProcess wm(pid);
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return {};
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      (void)wm.release();  // it ended and was reaped: nothing left to stop
      break;
    }
    ready = root_has(x, "_NET_SUPPORTING_WM_CHECK") && root_has(x, "_NET_SUPPORTED");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(x);
  if (!ready) return {};
  return wm;
}

}  // namespace tarno::testing
