// Blob writes under failing I/O: every step of a write is made to fail in turn (once, or from that
// step on), and after each failure a reader must see the earlier blob or none, never part of the
// new one, and the next write must succeed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/blob_seal.h"
#include "storage/blob_store.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The real file system, except that the chosen step fails with an I/O error, and that writes
// take at most `max_write` bytes at a time so a write needs several steps.
class FaultyBlobIo final : public BlobIo {
 public:
  int fail_at = 0;  // 1-based step; 0 never fails
  bool fail_onward = false;
  std::size_t max_write = 1000;
  int steps = 0;
  std::string failed_step;  // the name of the first step that failed

  std::error_code make_directory(const fs::path& path) override {
    if (auto e = step("make_directory")) return e;
    return real().make_directory(path);
  }
  std::error_code status(const fs::path& path, Status& out) override {
    if (auto e = step("status")) return e;
    return real().status(path, out);
  }
  std::error_code open_for_write(const fs::path& path, int& fd) override {
    if (auto e = step("open_for_write")) return e;
    return real().open_for_write(path, fd);
  }
  std::error_code write(int fd, std::span<const std::uint8_t> bytes,
                        std::size_t& written) override {
    written = 0;
    if (auto e = step("write")) return e;
    return real().write(fd, bytes.first(std::min(bytes.size(), max_write)), written);
  }
  std::error_code sync(int fd) override {
    if (auto e = step("sync")) return e;
    return real().sync(fd);
  }
  std::error_code close(int fd) override {
    // The descriptor is released even when close reports a failure.
    const std::error_code real_error = real().close(fd);
    if (auto e = step("close")) return e;
    return real_error;
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (auto e = step("rename")) return e;
    return real().rename(from, to);
  }
  std::error_code sync_directory(const fs::path& path) override {
    if (auto e = step("sync_directory")) return e;
    return real().sync_directory(path);
  }
  std::error_code remove(const fs::path& path) override {
    if (auto e = step("remove")) return e;
    return real().remove(path);
  }
  std::error_code read_file(const fs::path& path, Bytes& out) override {
    if (auto e = step("read_file")) return e;
    return real().read_file(path, out);
  }
  std::error_code list_directory(const fs::path& path, std::vector<Entry>& out) override {
    if (auto e = step("list_directory")) return e;
    return real().list_directory(path, out);
  }

 private:
  static BlobIo& real() { return system_blob_io(); }
  std::error_code step(const char* name) {
    ++steps;
    const bool fails = fail_at > 0 && (steps == fail_at || (fail_onward && steps > fail_at));
    if (!fails) return {};
    if (failed_step.empty()) failed_step = name;
    return std::make_error_code(std::errc::io_error);
  }
};

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return bytes;
}

const std::string kId = std::string(40, '7') + std::string(24, 'e');
const std::string kKeyA = base64_encode(Bytes(32, 0xa1));
const std::string kKeyB = base64_encode(Bytes(32, 0xb2));
const Bytes kPlain = pattern(2500, 3);

// One kind of write: what is stored before it, and the write itself.
struct Scenario {
  const char* name;
  std::function<void(const BlobStore&)> before;
  std::function<Outcome<Done>(const BlobStore&)> write;
  std::function<std::string()> id;
};

Outcome<Done> put(const BlobStore& store, const Bytes& bytes, bool overwrite) {
  bridge::RawRequest request{bytes, {{"tarno-blob-id", kId}}};
  if (overwrite) request.headers["tarno-blob-overwrite"] = "1";
  return blob_put(store, std::move(request));
}

Outcome<Done> seal(const BlobStore& store, const std::string& key, bool overwrite) {
  bridge::RawRequest request{kPlain, {{"tarno-blob-key", key}, {"tarno-blob-iv", "deterministic"}}};
  if (overwrite) request.headers["tarno-blob-overwrite"] = "1";
  auto reply = blob_seal(store, std::move(request));
  if (!reply) return Failure{reply.error()};
  return Done{};
}

std::vector<Scenario> scenarios() {
  const std::string sealed_id = blob_id_of(kPlain).value();
  return {
      {"put into a new store", nullptr,
       [](const BlobStore& s) { return put(s, pattern(2500, 1), false); }, [] { return kId; }},
      {"put replacing a blob",
       [](const BlobStore& s) { ASSERT_TRUE(put(s, pattern(2100, 9), false)); },
       [](const BlobStore& s) { return put(s, pattern(2500, 1), true); }, [] { return kId; }},
      {"seal into a new store", nullptr, [](const BlobStore& s) { return seal(s, kKeyA, false); },
       [=] { return sealed_id; }},
      {"seal replacing a blob sealed under another key",
       [](const BlobStore& s) { ASSERT_TRUE(seal(s, kKeyB, false)); },
       [](const BlobStore& s) { return seal(s, kKeyA, true); }, [=] { return sealed_id; }},
  };
}

class BlobWriteFaultTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarno-fault-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// What a reader on the real file system sees under the id: the file's bytes, or none.
std::optional<Bytes> visible(const fs::path& dir, const std::string& id) {
  const BlobStore reader(dir);
  auto listed = blob_list(reader);
  EXPECT_TRUE(listed.ok());
  const bool in_list =
      listed && std::find(listed.value().begin(), listed.value().end(), id) != listed.value().end();
  std::ifstream in(dir / id, std::ios::binary);
  EXPECT_EQ(in.good(), in_list);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_P(BlobWriteFaultTest, AFailureAtAnyStepLeavesTheEarlierBlobOrNone) {
  const bool onward = GetParam();
  int folder = 0;
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    int failures = 0;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100) << "the write never succeeded";
      SCOPED_TRACE("failing step " + std::to_string(n));
      const fs::path dir = root_ / std::to_string(++folder) / ".tarno" / "blobs";
      FaultyBlobIo io;
      const BlobStore store(dir, io);
      const BlobStore clean(dir);
      if (scenario.before) scenario.before(clean);
      const std::optional<Bytes> earlier = visible(dir, scenario.id());

      io.fail_at = n;
      io.fail_onward = onward;
      auto result = scenario.write(store);
      io.fail_at = 0;
      const std::optional<Bytes> now = visible(dir, scenario.id());

      if (result.ok()) {
        ASSERT_TRUE(now.has_value());
        EXPECT_NE(now, earlier);
        if (io.failed_step.empty()) break;
        // Only a status check before the lock may fail harmlessly: it is decided again under it.
        EXPECT_EQ(io.failed_step, "status");
        continue;
      }
      ++failures;
      SCOPED_TRACE(io.failed_step);
      ASSERT_FALSE(io.failed_step.empty()) << result.error();
      const std::string& error = result.error();
      EXPECT_TRUE(error.rfind("Unable to write blob: ", 0) == 0 ||
                  error.rfind("Unable to create blob directory: ", 0) == 0)
          << error;
      if (io.failed_step == "sync_directory") {
        // The complete new file was already in place; only its durability is unconfirmed.
        ASSERT_TRUE(now.has_value());
        EXPECT_NE(now, earlier);
      } else {
        EXPECT_EQ(now, earlier);
      }
      if (!onward && fs::exists(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
          EXPECT_NE(entry.path().extension(), ".part") << entry.path();
        }
      }

      auto retry = scenario.write(clean);
      ASSERT_TRUE(retry.ok()) << retry.error();
      const std::optional<Bytes> after = visible(dir, scenario.id());
      ASSERT_TRUE(after.has_value());
      EXPECT_NE(after, earlier);
    }
    // Folder creation, status checks, three pieces of writing, flushes, close and rename.
    EXPECT_GE(failures, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(OnceOrFromThenOn, BlobWriteFaultTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromThenOn" : "Once"; });

}  // namespace
}  // namespace tarno
