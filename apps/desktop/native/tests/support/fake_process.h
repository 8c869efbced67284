// A Python fake server started as a child process for one test and ended with it. The script
// binds a loopback port of its own and says it as its first line, "port N".
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarno::testing {

class FakeProcess {
 public:
  // `args` follow "python3"; `name` is what the errors call the server.
  FakeProcess(std::vector<std::string> args, const std::string& name) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>("python3")};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start the " + name);
    }
    FILE* lines = ::fdopen(out[0], "r");
    int port = 0;
    if (!lines || std::fscanf(lines, "port %d", &port) != 1) {
      if (lines)
        std::fclose(lines);
      else
        ::close(out[0]);
      stop();
      throw std::runtime_error("the " + name + " did not say its port");
    }
    std::fclose(lines);
    base_ = "http://127.0.0.1:" + std::to_string(port);
  }
  ~FakeProcess() { stop(); }
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  // "http://127.0.0.1:<port>".
  const std::string& base() const { return base_; }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string base_;
};

}  // namespace tarno::testing
