// The verified download against a loopback server of ours serving the pinned model files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "download/pinned_models.h"
#include "download/verified_download.h"
#include "support/model_server.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace tarno {
namespace {

fs::path deps_cache() {
  return testing::deps_cache_dir();
}

fs::path pinned_source(std::string_view relative) {
  for (const auto& m : kPinnedModels)
    if (m.relative_path == relative) return deps_cache() / "models" / fs::path(m.source_path);
  return {};
}
const PinnedModel& pinned(std::string_view relative) {
  for (const auto& m : kPinnedModels)
    if (m.relative_path == relative) return m;
  throw std::runtime_error("not pinned");
}

constexpr std::string_view kLlm = "llm/SmolLM2-135M-Instruct.Q4_1.gguf";
constexpr std::string_view kOnnx = "embeddings/all-MiniLM-L6-v2/model_quantized.onnx";
constexpr std::string_view kTokenizer = "embeddings/all-MiniLM-L6-v2/tokenizer.json";
constexpr std::string_view kTokenizerConfig = "embeddings/all-MiniLM-L6-v2/tokenizer_config.json";

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string read_bytes(const fs::path& path, std::size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  std::string out(std::min<std::uintmax_t>(fs::file_size(path), limit), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// One server for the suite: the pinned files linked under short names, and two made-up files at
// and just under the progress step.
class ModelDownloadTest : public ::testing::Test {
 protected:
  static inline fs::path served_;
  static inline testing::ModelServer* server_ = nullptr;
  static inline std::string four_mib_sha_, small_sha_;

  static void SetUpTestSuite() {
    served_ = fs::temp_directory_path() / ("tarno-served-" + std::to_string(::getpid()));
    fs::create_directories(served_);
    fs::create_symlink(pinned_source(kLlm), served_ / "llm.gguf");
    fs::create_symlink(pinned_source(kOnnx), served_ / "model.onnx");
    fs::create_symlink(pinned_source(kTokenizer), served_ / "tokenizer.json");
    fs::create_symlink(pinned_source(kTokenizerConfig), served_ / "tokenizer_config.json");
    write_bytes(served_ / "four-mib.bin", noise(kProgressStep));
    write_bytes(served_ / "small.bin", noise(kProgressStep - 1));
    write_bytes(served_ / "trickle.bin", noise(240'000));
    four_mib_sha_ = *sha256_file_hex(served_ / "four-mib.bin");
    small_sha_ = *sha256_file_hex(served_ / "small.bin");
    server_ = new testing::ModelServer(testing::scripts_dir(), served_);
  }
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(served_);
  }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarno-dl-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_->take_log();
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome<DownloadEnd> fetch(const std::string& path, const fs::path& target,
                             const std::string& sha, DownloadLimits limits = {}) {
    DownloadRequest request{server_->url(path), target, sha, 0, limits, nullptr};
    return download_verified_file(request,
                                  [this](const DownloadReport& r) { reports_.push_back(r); });
  }
  fs::path part_of(const fs::path& target) { return fs::path(target.string() + ".part"); }

  fs::path dir_;
  std::vector<DownloadReport> reports_;
};

TEST_F(ModelDownloadTest, AnInstalledTargetIsLeftAloneWithoutARequest) {
  auto target = dir_ / "model.onnx";
  write_bytes(target, "not even the model");
  auto end = fetch("model.onnx", target, std::string(pinned(kOnnx).sha256));
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(*end, DownloadEnd::Installed);
  EXPECT_EQ(server_->take_log(), "");
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(read_bytes(target), "not even the model");
}

TEST_F(ModelDownloadTest, APartialFileResumesWithARangeAndTheDigestCoversBothParts) {
  auto target = dir_ / "sub" / "model_quantized.onnx";
  auto whole = pinned_source(kOnnx);
  write_bytes(part_of(target), read_bytes(whole, 10));
  auto end = fetch("model.onnx", target, std::string(pinned(kOnnx).sha256));
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(server_->take_log(), "/model.onnx bytes=10-\n");
  EXPECT_EQ(fs::file_size(target), pinned(kOnnx).bytes);
  EXPECT_FALSE(fs::exists(part_of(target)));
  // Counting from 10: the first step is reported at 10 + 4 MiB or just after, out of the offset
  // plus the remaining length.
  ASSERT_FALSE(reports_.empty());
  EXPECT_GE(reports_.front().received, 10 + kProgressStep);
  EXPECT_LT(reports_.front().received, 10 + kProgressStep + kReadBuffer);
  EXPECT_EQ(reports_.front().total, pinned(kOnnx).bytes);
  EXPECT_TRUE(reports_.back().verifying);
}

TEST_F(ModelDownloadTest, AServerIgnoringRangesEmptiesThePartialFile) {
  auto target = dir_ / "tokenizer.json";
  write_bytes(part_of(target), "XXXXXXXXXX");
  auto end = fetch("norange/tokenizer.json", target, std::string(pinned(kTokenizer).sha256));
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(server_->take_log(), "/norange/tokenizer.json bytes=10-\n");
  EXPECT_EQ(read_bytes(target), read_bytes(pinned_source(kTokenizer)));
}

TEST_F(ModelDownloadTest, APartialLongerThanTheFileIsDeletedAndFetchedWhole) {
  auto target = dir_ / "tokenizer_config.json";
  write_bytes(part_of(target), std::string(1000, 'x'));
  auto end = fetch("tokenizer_config.json", target, std::string(pinned(kTokenizerConfig).sha256));
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(server_->take_log(), "/tokenizer_config.json bytes=1000-\n/tokenizer_config.json -\n");
  EXPECT_EQ(fs::file_size(target), 350u);
}

TEST_F(ModelDownloadTest, AHostErrorNamesTheStatusAndKeepsThePartialFile) {
  auto target = dir_ / "tokenizer.json";
  write_bytes(part_of(target), "0123456789");
  auto end = fetch("status/404/tokenizer.json", target, std::string(pinned(kTokenizer).sha256));
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), "The download host returned 404 Not Found.");
  EXPECT_EQ(read_bytes(part_of(target)), "0123456789");
  EXPECT_FALSE(fs::exists(target));
  end = fetch("status/599/tokenizer.json", target, std::string(pinned(kTokenizer).sha256));
  EXPECT_EQ(end.error(), "The download host returned 599 <unknown status code>.");
}

TEST_F(ModelDownloadTest, ACutBodyKeepsWhatArrivedAndTheNextCallInstallsTheLanguageModel) {
  auto target = dir_ / "llm" / "SmolLM2-135M-Instruct.Q4_1.gguf";
  const std::string sha(pinned(kLlm).sha256);
  auto end = fetch("cut/30000000/llm.gguf", target, sha);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().rfind("The download was interrupted: ", 0), 0u) << end.error();
  EXPECT_EQ(fs::file_size(part_of(target)), 30'000'000u);
  EXPECT_FALSE(fs::exists(target));
  server_->take_log();
  end = fetch("llm.gguf", target, sha);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(server_->take_log(), "/llm.gguf bytes=30000000-\n");
  EXPECT_EQ(fs::file_size(target), 98'362'432u);
  EXPECT_TRUE(file_matches_sha256(target.parent_path(), target.filename().string(), sha).ok);
}

TEST_F(ModelDownloadTest, ExpectedDigestsAreComparedTrimmedAndWithoutCase) {
  struct Case {
    std::string given;
    bool matches;
  };
  std::string upper = small_sha_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  std::string wrong = small_sha_;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  for (const auto& c : std::vector<Case>{{upper, true},
                                         {small_sha_ + "\n", true},
                                         {" " + small_sha_, true},
                                         {wrong, false},
                                         {small_sha_ + "0", false}}) {
    auto target = dir_ / "small.bin";
    fs::remove(target);
    auto end = fetch("small.bin", target, c.given);
    EXPECT_EQ(end.ok(), c.matches) << c.given;
    EXPECT_EQ(fs::exists(target), c.matches);
    EXPECT_FALSE(fs::exists(part_of(target)));
    if (!c.matches) {
      EXPECT_EQ(end.error(), "small.bin failed its checksum (expected " + c.given + ", got " +
                                 small_sha_ + "). Nothing was installed.");
    }
  }
}

TEST_F(ModelDownloadTest, ProgressComesEveryFourMebibytesThenVerifying) {
  ASSERT_TRUE(fetch("four-mib.bin", dir_ / "deep" / "four-mib.bin", four_mib_sha_).ok());
  EXPECT_EQ(fs::status(dir_ / "deep").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_FALSE(reports_[0].verifying);
  EXPECT_EQ(reports_[0].received, kProgressStep);
  EXPECT_EQ(reports_[0].total, kProgressStep);
  EXPECT_TRUE(reports_[1].verifying);
  reports_.clear();
  ASSERT_TRUE(fetch("small.bin", dir_ / "small.bin", small_sha_).ok());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].verifying);
}

TEST_F(ModelDownloadTest, ASlowButLivingBodyOutlastsTheLimitAndASilenceDoesNot) {
  const auto sha = *sha256_file_hex(served_ / "trickle.bin");
  const DownloadLimits limits{5, 1};
  // 12 pieces 250 ms apart: 2.75 s in all, never 1 s quiet.
  auto end = fetch("trickle/20000/250/trickle.bin", dir_ / "slow.bin", sha, limits);
  ASSERT_TRUE(end.ok()) << end.error();
  EXPECT_EQ(fs::file_size(dir_ / "slow.bin"), 240'000u);

  auto target = dir_ / "quiet.bin";
  end = fetch("pause/50000/2500/trickle.bin", target, sha, limits);
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), "The download was interrupted: nothing arrived for 1 seconds");
  EXPECT_EQ(fs::file_size(part_of(target)), 50'000u);
}

TEST_F(ModelDownloadTest, WithoutASourceAPathFailsAtOnce) {
  ASSERT_EQ(::unsetenv("TARNO_MODEL_SOURCE"), 0);
  const auto group = dir_ / "embeddings";
  DownloadRequest request{"tokenizer.json", group / "t.json", "00", 0, {}, nullptr};
  auto end = download_verified_file(request, [](const DownloadReport&) {});
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), "No model download source is set for this build.");
  EXPECT_EQ(server_->take_log(), "");
  // An empty group folder left behind would look like an installed copy to a backup.
  EXPECT_FALSE(fs::exists(group));
  ASSERT_EQ(::setenv("TARNO_MODEL_SOURCE", (server_->base() + "/").c_str(), 1), 0);
  request.expected_sha256 = std::string(pinned(kTokenizer).sha256);
  EXPECT_TRUE(download_verified_file(request, [](const DownloadReport&) {}).ok());
  EXPECT_EQ(server_->take_log(), "/tokenizer.json -\n");
  ::unsetenv("TARNO_MODEL_SOURCE");
}

}  // namespace
}  // namespace tarno
