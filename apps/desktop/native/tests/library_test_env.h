// Shared fixture of the library suites: the real encrypted library behind its workers, clips
// written as rows (with their full-text row), and the library commands called through the bridge.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "database_test_env.h"

namespace tarno::testing_support {

// A clip row; every column has a plain default.
struct ClipRow {
  std::string id;
  std::string type = "text";
  std::string content = "body";
  std::string preview = "preview";
  std::string title = "title";
  std::string meta = "{}";
  int pinned = 0;
  int sensitive = 0;
  std::optional<std::string> expires_at;
  std::string collection_ids = "[]";
  std::string created_at = "2024-01-01T00:00:00.000Z";
  std::optional<std::string> deleted_at;
  std::optional<std::string> blob;
  std::optional<std::string> html;
};

// Now moved by `offset`, in the clips' ISO form ("2024-05-01T10:00:00.000Z").
inline std::string iso_from_now(std::chrono::seconds offset) {
  const auto at = std::chrono::system_clock::now() + offset;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

class LibraryTest : public CommandTest {
 protected:
  // The reader waits for the writer's first opening; the application's setup sends it.
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(request_open(writer()).ok());
  }

  static Json text_or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  }

  void add(const ClipRow& clip) {
    execute(
        "INSERT INTO clips (id,type,content,preview,title,meta,pinned,sensitive,ephemeral,"
        "expires_at,collection_ids,created_at,updated_at,deleted_at,hash,fields_clock,members,"
        "blob,html) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,0,$9,$10,$11,$11,$12,'sha256:x',"
        "'{\"counter\":1,\"deviceId\":\"d\"}','{}',$13,$14)",
        {clip.id, clip.type, clip.content, clip.preview, clip.title, clip.meta, clip.pinned,
         clip.sensitive, text_or_null(clip.expires_at), clip.collection_ids, clip.created_at,
         text_or_null(clip.deleted_at), text_or_null(clip.blob), text_or_null(clip.html)});
    execute("INSERT INTO clips_fts (id,title,preview,type,body) VALUES ($1,$2,$3,$4,$5)",
            {clip.id, clip.title, clip.preview, clip.type, clip.content});
  }

  // The answer of a call that must succeed, parsed.
  Json ok(const std::string& command, const std::string& args) {
    const CallReply reply = call_json(command, args);
    const auto* json = std::get_if<JsonReply>(&reply);
    EXPECT_NE(json, nullptr) << command << " " << args << ": " << shown(reply);
    return json ? Json::parse(json->text) : Json();
  }

  // The reply text of a call that must succeed, keys in the order written.
  std::string text(const std::string& command, const std::string& args) {
    const CallReply reply = call_json(command, args);
    const auto* json = std::get_if<JsonReply>(&reply);
    EXPECT_NE(json, nullptr) << command << " " << args << ": " << shown(reply);
    return json ? json->text : std::string();
  }

  // The ids of a page's items, in order.
  static std::vector<std::string> ids_of(const Json& page) {
    std::vector<std::string> ids;
    for (const auto& item : page["items"]) ids.push_back(item["id"]);
    return ids;
  }
};

}  // namespace tarno::testing_support
