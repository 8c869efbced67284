// The models folder, its groups and the language-model presets, through the registered commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge_test_support.h"
#include "download/download_commands.h"
#include "download/models_folder.h"
#include "download/verified_download.h"
#include "llm/llm_commands.h"
#include "llm/presets.h"
#include "state/llm_worker_state.h"

#include <spawn.h>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace tarno {
namespace {

using testing::error_of;
using testing::json_of;

class ModelsFolderTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("tarno-models-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    root_ = home_ / "com.tarno.desktop" / "models";
    register_download_commands(registry);
    register_llm_commands(registry);
    start_stand_in_worker();
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(home_);
    BridgeFixture::TearDown();
  }
  json ok(const std::string& name, const std::string& args = "{}") {
    auto reply = reply_json(name, args);
    auto text = json_of(reply);
    EXPECT_NE(text.rfind("(error", 0), 0u) << name << ": " << text;
    return json::parse(text, nullptr, false);
  }
  void put(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  // A process in the worker slot, as the supervisor would leave it; stopping it kills it.
  void start_stand_in_worker() {
    auto worker = std::make_unique<LlmWorkerProcess>();
    char sleep[] = "sleep", forever[] = "1000";
    char* argv[] = {sleep, forever, nullptr};
    ASSERT_EQ(::posix_spawnp(&worker->pid, "sleep", nullptr, nullptr, argv, environ), 0);
    worker->pending = std::make_shared<std::atomic<std::uint64_t>>(0);
    llm.worker->worker = std::move(worker);
  }
  bool worker_running() const { return llm.worker->worker != nullptr; }

  fs::path home_, root_;
};

TEST(ModelPathRule, RefusesEscapesAndAcceptsBackslashes) {
  EXPECT_EQ(*validate_model_relative_path("embeddings\\release.json"), "embeddings/release.json");
  EXPECT_EQ(*validate_model_relative_path("./ocr/fallback/model.json"),
            "./ocr/fallback/model.json");
  EXPECT_EQ(*validate_model_relative_path(""), "");
  for (const char* bad :
       {"../x.json", "ocr/../../x", "C:\\x", "C:x", "\\x", "/x", "a/..", "c:/x"}) {
    auto checked = validate_model_relative_path(bad);
    ASSERT_FALSE(checked.ok()) << bad;
    EXPECT_EQ(checked.error(), "Invalid model file path.");
  }
}

TEST(ModelStamps, ReadTrimmedDigitsOnly) {
  EXPECT_EQ(parse_model_stamp(" 1700000000000\n"), 1700000000000u);
  EXPECT_EQ(parse_model_stamp("+5"), 5u);
  for (const char* bad : {"-5", "abc", "", "+", "12a", "++1", "18446744073709551616"})
    EXPECT_FALSE(parse_model_stamp(bad).has_value()) << bad;
}

TEST_F(ModelsFolderTest, WritesPrivateFilesAndReportsInstallStatusAndDiskUse) {
  auto usage = ok("ai_model_disk_usage");
  EXPECT_EQ(usage["root"], root_.string());
  EXPECT_EQ(usage["groups"], json({{"embeddings", 0}, {"ocr", 0}, {"llm", 0}}));

  EXPECT_EQ(
      json_of(reply_json(
          "write_ai_model_file",
          R"({"relativePath":"embeddings\\release.json","contents":"{\"release\":\"r7\"}"})")),
      "null");
  EXPECT_EQ(fs::status(root_ / "embeddings/release.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(
      error_of(reply_json("write_ai_model_file", R"({"relativePath":"../x.json","contents":"x"})")),
      "Invalid model file path.");
  EXPECT_FALSE(fs::exists(home_ / "com.tarno.desktop" / "x.json"));

  auto status = ok("ai_model_install_status");
  EXPECT_EQ(status, json({{"root", root_.string()},
                          {"installed", false},
                          {"installedFiles", 1},
                          {"requiredFiles", 8},
                          {"installedRelease", "r7"}}));
  put("embeddings/release.json", R"({"release": 7})");
  EXPECT_TRUE(ok("ai_model_install_status")["installedRelease"].is_null());

  put("ocr/fallback/model.json", std::string(100, 'o'));
  put("llm/a.gguf", std::string(1000, 'l'));
  fs::create_symlink("/usr/lib", root_ / "llm" / "link");
  put("usage/embeddings", "1");
  put(".rollback/llm/old.gguf", std::string(5000, 'r'));
  usage = ok("ai_model_disk_usage");
  EXPECT_EQ(usage["groups"]["embeddings"], 14);
  EXPECT_EQ(usage["groups"]["ocr"], 100);
  EXPECT_EQ(usage["groups"]["llm"], 1000 + std::string("/usr/lib").size());
}

TEST_F(ModelsFolderTest, NamesOnlyTheHostOfTheModelSource) {
  const std::pair<const char*, json> cases[] = {
      {"http://127.0.0.1:8765/", "127.0.0.1:8765"},
      {"https://someone:hunter2@models.example.org/pinned/v1?x=1", "models.example.org"},
      {"models.example.org/pinned", "models.example.org"},
      {"file:///srv/models", nullptr},
      {"ftp://models.example.org/", nullptr},
  };
  for (const auto& [source, host] : cases) {
    ::setenv("TARNO_MODEL_SOURCE", source, 1);
    EXPECT_EQ(ok("ai_model_source"), host) << source;
  }
  ::unsetenv("TARNO_MODEL_SOURCE");
  if (model_source_base().empty()) {
    EXPECT_TRUE(ok("ai_model_source").is_null());
  }
}

TEST_F(ModelsFolderTest, EmbeddingFolderFallsBackToTheResourceCopy) {
  EXPECT_NE(embedding_model_dir(), root_ / "embeddings/all-MiniLM-L6-v2");
  EXPECT_EQ(embedding_model_dir().filename(), "all-MiniLM-L6-v2");
  put("embeddings/all-MiniLM-L6-v2/model_quantized.onnx", "m");
  EXPECT_EQ(embedding_model_dir(), root_ / "embeddings/all-MiniLM-L6-v2");
}

TEST_F(ModelsFolderTest, VerifyFailsWholeOnOneBadPathAndReportsMissingFiles) {
  EXPECT_EQ(
      error_of(reply_json("verify_ai_models", R"({"files":[{"relativePath":"a","sha256":"00"},)"
                                              R"({"relativePath":"/x","sha256":"00"}]})")),
      "Invalid model file path.");
  put("embeddings/a.bin", "abc");
  auto reply = ok("verify_ai_models",
                  R"({"files":[{"relativePath":"missing","sha256":"00"},)"
                  R"({"relativePath":"embeddings\\a.bin","sha256":)"
                  R"("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"}]})");
  EXPECT_EQ(reply, json::parse(R"([{"relativePath":"missing","present":false,"ok":false,"bytes":0},
    {"relativePath":"embeddings\\a.bin","present":true,"ok":true,"bytes":3}])"));
}

// Per group: (installed before, previous before, command) → (reply or error, installed after,
// previous after).
TEST_F(ModelsFolderTest, GroupBackupRollbackAndDeleteFollowTheTransitionTable) {
  struct Row {
    bool installed, previous;
    std::string command, reply;
    bool installed_after, previous_after;
    std::string content_after;  // of the installed copy, when there is one
  };
  const std::vector<Row> rows = {
      {true, false, "backup_ai_model_group", "true", false, true, ""},
      {true, true, "backup_ai_model_group", "true", false, true, ""},
      {false, false, "backup_ai_model_group", "false", false, false, ""},
      {false, true, "backup_ai_model_group", "false", false, true, ""},
      {false, true, "rollback_ai_model_group", "null", true, false, "old"},
      {true, true, "rollback_ai_model_group", "null", true, false, "old"},
      {false, false, "rollback_ai_model_group", "No rollback is available for ocr.", false, false,
       ""},
      {true, false, "rollback_ai_model_group", "No rollback is available for ocr.", true, false,
       "new"},
      {true, true, "delete_ai_model_group", "null", false, true, ""},
      {false, false, "delete_ai_model_group", "null", false, false, ""},
  };
  for (const auto& row : rows) {
    fs::remove_all(root_);
    if (row.installed) put("ocr/fallback/m", "new");
    if (row.previous) put(".rollback/ocr/fallback/m", "old");
    auto reply = reply_json(row.command, R"({"group":"ocr"})");
    auto text = json_of(reply);
    EXPECT_EQ(text.rfind("(error", 0) == 0 ? error_of(reply) : text, row.reply) << row.command;
    EXPECT_EQ(fs::exists(root_ / "ocr"), row.installed_after) << row.command;
    EXPECT_EQ(fs::exists(root_ / ".rollback/ocr"), row.previous_after) << row.command;
    if (row.installed && row.previous && row.command == "backup_ai_model_group") {
      std::ifstream in(root_ / ".rollback/ocr/fallback/m");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    }
    if (!row.content_after.empty()) {
      std::ifstream in(root_ / "ocr/fallback/m");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), row.content_after);
    }
  }
  EXPECT_TRUE(worker_running());
  fs::remove_all(root_);
  put("embeddings/x", "e");
  EXPECT_EQ(ok("backup_ai_model_group", R"({"group":"embeddings"})"), true);
  EXPECT_EQ(ok("ai_model_rollback_status"),
            json({{"embeddings", true}, {"ocr", false}, {"llm", false}}));
}

TEST_F(ModelsFolderTest, TheLlmGroupStopsTheWorkerAndOtherNamesAreRefused) {
  for (const char* command :
       {"backup_ai_model_group", "rollback_ai_model_group", "delete_ai_model_group"}) {
    EXPECT_EQ(error_of(reply_json(command, R"({"group":"LLM"})")), "Unknown model group: LLM.");
    EXPECT_TRUE(worker_running()) << command;
  }
  put("llm/m.gguf", "m");
  EXPECT_EQ(ok("backup_ai_model_group", R"({"group":"llm"})"), true);
  EXPECT_FALSE(worker_running());
  EXPECT_FALSE(worker_running());
}

TEST_F(ModelsFolderTest, SelectionFileIsTrimmedAndExact) {
  EXPECT_EQ(ok("llm_models")["selected"], "lite");
  EXPECT_FALSE(fs::exists(root_ / ".llm-selection"));
  struct Case {
    const char* content;
    const char* selected;
  } cases[] = {{" quality\n", "quality"},
               {"Quality", "balanced"},
               {"lite", "lite"},
               {"balanced", "balanced"},
               {"", "balanced"}};
  for (const auto& c : cases) {
    put(".llm-selection", c.content);
    EXPECT_EQ(ok("llm_models")["selected"], c.selected) << c.content;
  }
  put(".llm-selection", "balanced");
  EXPECT_EQ(ok("llm_model_id"), "qwen2.5-1.5b-instruct-q4_k_m");
  EXPECT_EQ(ok("llm_model_bytes"), 1117320736u);
  EXPECT_EQ(ok("llm_status"), "needs-download");
}

TEST_F(ModelsFolderTest, SelectingStopsTheWorkerEvenForAnUnknownId) {
  EXPECT_EQ(error_of(reply_json("llm_select_model", R"({"id":"Quality"})")),
            "Unknown transform model: Quality");
  EXPECT_FALSE(worker_running());
  EXPECT_FALSE(fs::exists(root_ / ".llm-selection"));
  EXPECT_EQ(json_of(reply_json("llm_select_model", R"({"id":"lite"})")), "null");
  std::ifstream in(root_ / ".llm-selection");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "lite");
  EXPECT_EQ(ok("llm_model_id"), "SmolLM2-135M-Instruct.Q4_1");

  llm.download.active = true;
  EXPECT_EQ(error_of(reply_json("llm_select_model", R"({"id":"quality"})")),
            "Wait for the current model download to finish or cancel it first.");
  llm.download.active = false;
  EXPECT_EQ(ok("llm_models")["selected"], "lite");
}

TEST_F(ModelsFolderTest, ThePresetListCarriesTheTableAndTheDownloadState) {
  put("llm/SmolLM2-135M-Instruct.Q4_1.gguf.part", std::string(10'000'000, 'p'));
  auto models = ok("llm_models");
  ASSERT_EQ(models["models"].size(), 3u);
  EXPECT_EQ(models["models"][0]["id"], "lite");
  EXPECT_EQ(models["models"][0]["bytes"], 98362432u);
  EXPECT_EQ(models["models"][0]["installed"], false);
  EXPECT_EQ(models["models"][2]["label"], "High fidelity");
  EXPECT_FALSE(models["models"][0].contains("sha256"));
  EXPECT_EQ(models["downloadStatus"], json({{"active", false},
                                            {"received", 10'000'000},
                                            {"total", 98362432u},
                                            {"verifying", false}}));
  EXPECT_EQ(ok("llm_download_status"), models["downloadStatus"]);
  EXPECT_EQ(ok("llm_cancel_download"), nullptr);
}

}  // namespace
}  // namespace tarno
