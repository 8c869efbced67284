// The loopback model server of scripts/model-server.py, started as a child process for one test
// and ended with it. It serves `root` with byte ranges and, with faults on, the misbehaving path
// prefixes its header lists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "fake_process.h"

namespace tarno::testing {

class ModelServer {
 public:
  // `scripts` is the project's scripts folder (testing::scripts_dir() in the suites).
  ModelServer(const std::filesystem::path& scripts, const std::filesystem::path& root,
              bool faults = true)
      : process_(arguments(scripts, root, faults), "model server") {}

  const std::string& base() const { return process_.base(); }
  std::string url(const std::string& path) const { return base() + "/" + path; }

  // The requests since the last call: "<path> <Range or ->" per line.
  std::string take_log() const {
    std::string body;
    CURL* curl = curl_easy_init();
    std::string address = base() + "/__log";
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
  static std::vector<std::string> arguments(const std::filesystem::path& scripts,
                                            const std::filesystem::path& root, bool faults) {
    std::vector<std::string> args = {(scripts / "model-server.py").string(), "--root",
                                     root.string()};
    if (faults) args.push_back("--faults");
    return args;
  }

  FakeProcess process_;
};

}  // namespace tarno::testing
