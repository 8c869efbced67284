// The loopback model server of scripts/model-server.py, started as a child process for one test
// and ended with it. It serves `root` with byte ranges and, with faults on, the misbehaving path
// prefixes its header lists.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <curl/curl.h>

extern char** environ;

namespace tarno::testing {

class ModelServer {
 public:
  // `scripts` is the project's scripts folder (testing::scripts_dir() in the suites).
  ModelServer(const std::filesystem::path& scripts, const std::filesystem::path& root,
              bool faults = true) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = (scripts / "model-server.py").string();
    std::string root_text = root.string();
    std::vector<char*> argv = {const_cast<char*>("python3"), script.data(),
                               const_cast<char*>("--root"), root_text.data()};
    if (faults) argv.push_back(const_cast<char*>("--faults"));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the model server");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    int port = 0;
    if (!lines || std::fscanf(lines, "port %d", &port) != 1) {
      if (lines) std::fclose(lines);
      throw std::runtime_error("the model server did not say its port");
    }
    std::fclose(lines);
    base_ = "http://127.0.0.1:" + std::to_string(port);
  }
  ~ModelServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  const std::string& base() const { return base_; }
  std::string url(const std::string& path) const { return base_ + "/" + path; }

  // The requests since the last call: "<path> <Range or ->" per line.
  std::string take_log() const {
    std::string body;
    CURL* curl = curl_easy_init();
    std::string address = base_ + "/__log";
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, n);
          return n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
  }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

}  // namespace tarno::testing
