// The fake cloud drive and OAuth provider of tests/fakes/drive_provider.py, started as a child
// process for one test and ended with it, with the calls that steer it and read its log.
#pragma once

#include <filesystem>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "fake_process.h"

namespace tarno::testing {

class DriveProvider {
 public:
  // `fakes` is tests/fakes (testing::fakes_dir()); `token` is an access token it accepts.
  DriveProvider(const std::filesystem::path& fakes, const std::string& token)
      : token_(token),
        process_({(fakes / "drive_provider.py").string(), "--token=" + token}, "drive provider") {}

  const std::string& base() const { return process_.base(); }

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
    std::string address = base() + path;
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
  FakeProcess process_;
};

}  // namespace tarno::testing
