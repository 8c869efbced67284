// The fake cloud drive and OAuth provider of tests/fakes/drive_provider.py, started as a child
// process for one test and ended with it, with the calls that steer it and read its log.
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
#include <nlohmann/json.hpp>

extern char** environ;

namespace tarno::testing {

class DriveProvider {
 public:
  // `fakes` is tests/fakes (testing::fakes_dir()); `token` is an access token it accepts.
  DriveProvider(const std::filesystem::path& fakes, const std::string& token) : token_(token) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = (fakes / "drive_provider.py").string();
    std::string token_arg = "--token=" + token;
    std::vector<char*> argv = {const_cast<char*>("python3"), script.data(), token_arg.data(),
                               nullptr};
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the drive provider");
    }
    FILE* lines = ::fdopen(out[0], "r");
    int port = 0;
    if (!lines || std::fscanf(lines, "port %d", &port) != 1) {
      if (lines) std::fclose(lines);
      throw std::runtime_error("the drive provider did not say its port");
    }
    std::fclose(lines);
    base_ = "http://127.0.0.1:" + std::to_string(port);
  }
  ~DriveProvider() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DriveProvider(const DriveProvider&) = delete;
  DriveProvider& operator=(const DriveProvider&) = delete;

  const std::string& base() const { return base_; }

  // Replaces the faults (see the script's header).
  void set_faults(const nlohmann::json& faults) const {
    request("POST", "/__faults", faults.dump());
  }
  // Lets stalled requests end.
  void release() const { request("POST", "/__release", ""); }
  // Stores `bytes` as the file `id`.
  void seed(const std::string& id, const std::string& bytes) const {
    request("PUT", "/__seed/" + id, bytes);
  }
  // The requests since the last call: [{method, path, headers (lower-case names)}].
  nlohmann::json take_log() const { return nlohmann::json::parse(request("GET", "/__log", "")); }

  // A request of the test's own, with the accepted token; answers the body.
  std::string request(const std::string& method, const std::string& path,
                      const std::string& body) const {
    std::string answer;
    CURL* curl = curl_easy_init();
    std::string address = base_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const std::string auth = "Authorization: Bearer " + token_;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method != "GET") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, n);
          return n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return answer;
  }

 private:
  std::string token_;
  pid_t pid_ = -1;
  std::string base_;
};

}  // namespace tarno::testing
