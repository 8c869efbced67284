// Files planted in the blob folder by someone else: links to files outside it, a link where a
// write puts its temporary file, a FIFO and a device. None of them is followed, waited on or read
// without bound, and nothing outside the folder is read or written. Temporary files that an
// interrupted write left behind are removed when the library opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database_test_env.h"
#include "storage/blob_seal.h"
#include "storage/blob_store.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kId = std::string(64, 'c');
const std::string kSecret = "outside the store: never to be read or written";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class BlobPlantedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarno-planted-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / ".tarno" / "blobs";
    fs::create_directories(dir_);
    outside_ = root_ / "outside.txt";
    std::ofstream(outside_, std::ios::binary) << kSecret;
    modified_ = fs::last_write_time(outside_);
    store_ = BlobStore(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome<Done> put(std::string_view content, bool overwrite = false) {
    bridge::RawRequest request{bytes_of(content), {{"tarno-blob-id", kId}}};
    if (overwrite) request.headers["tarno-blob-overwrite"] = "1";
    return blob_put(store_, std::move(request));
  }

  void expect_outside_untouched() {
    EXPECT_EQ(read_text(outside_), kSecret);
    EXPECT_EQ(fs::last_write_time(outside_), modified_);
  }

  fs::path root_, dir_, outside_;
  fs::file_time_type modified_;
  BlobStore store_{fs::path()};
};

// Runs a read that must not wait; a FIFO that was waited on is released so the test can end.
Outcome<Bytes> get_without_waiting(const BlobStore& store, const fs::path& fifo) {
  auto reading = std::async(std::launch::async, [&] { return blob_get(store, kId); });
  if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "blob_get waited on the FIFO";
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return reading.get();
}

TEST_F(BlobPlantedFileTest, ALinkAtABlobsNameIsNeverFollowed) {
  fs::create_symlink(outside_, dir_ / kId);
  auto got = blob_get(store_, kId);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Unable to read blob: Not a regular file");
  EXPECT_FALSE(blob_has(store_, kId).value());
  EXPECT_EQ(blob_list(store_).value(), std::vector<std::string>{});

  // A put replaces the link itself, not the file it points to.
  ASSERT_TRUE(put("the blob's own content").ok());
  EXPECT_FALSE(fs::is_symlink(dir_ / kId));
  EXPECT_EQ(read_text(dir_ / kId), "the blob's own content");
  expect_outside_untouched();
}

TEST_F(BlobPlantedFileTest, ALinkWhereAWriteKeepsItsTemporaryFileIsRemovedNotWrittenThrough) {
  const fs::path part = dir_ / (kId + ".part");
  fs::create_symlink(outside_, part);
  ASSERT_TRUE(put("first content").ok());
  EXPECT_EQ(read_text(dir_ / kId), "first content");
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  expect_outside_untouched();

  // The same for a sealed write and for a replacing write.
  const Bytes plain = bytes_of("sealed through a planted link");
  const std::string sealed_id = blob_id_of(plain).value();
  fs::create_symlink(outside_, dir_ / (sealed_id + ".part"));
  ASSERT_TRUE(
      blob_seal(store_,
                bridge::RawRequest{plain, {{"tarno-blob-key", base64_encode(Bytes(32, 7))}}})
          .ok());
  EXPECT_EQ(fs::file_size(dir_ / sealed_id), plain.size() + 16);
  fs::create_symlink(outside_, part);
  ASSERT_TRUE(put("second content", true).ok());
  EXPECT_EQ(read_text(dir_ / kId), "second content");
  expect_outside_untouched();
}

TEST_F(BlobPlantedFileTest, AFifoOrADeviceAtABlobsNameIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / kId).c_str(), 0600), 0);
  auto from_fifo = get_without_waiting(store_, dir_ / kId);
  ASSERT_FALSE(from_fifo.ok());
  EXPECT_EQ(from_fifo.error(), "Unable to read blob: Not a regular file");
  EXPECT_FALSE(blob_has(store_, kId).value());
  fs::remove(dir_ / kId);

  // Through a link, /dev/zero would never end.
  fs::create_symlink("/dev/zero", dir_ / kId);
  auto from_device = blob_get(store_, kId);
  ASSERT_FALSE(from_device.ok());
  EXPECT_EQ(from_device.error(), "Unable to read blob: Not a regular file");
  fs::remove(dir_ / kId);
}

TEST_F(BlobPlantedFileTest, AFileBeyondTheLargestBlobIsRefusedUnread) {
  { std::ofstream sparse(dir_ / kId, std::ios::binary); }
  fs::resize_file(dir_ / kId, kMaxBlobBytes + 1);  // sparse: no disk space used
  auto got = blob_get(store_, kId);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Unable to read blob: File too large");
}

using LeftoverPartsTest = testing_support::DatabaseTest;

TEST_F(LeftoverPartsTest, TemporaryFilesOfInterruptedWritesGoWhenTheLibraryOpens) {
  stop_workers();
  const fs::path blobs = data_dir() / "blobs";
  fs::create_directories(blobs);
  const std::string id = std::string(64, 'd');
  const fs::path outside = root_ / "outside.txt";
  std::ofstream(outside) << kSecret;
  std::ofstream(blobs / id) << "a stored blob";
  std::ofstream(blobs / (id + ".part")) << "half a blob";
  fs::create_symlink(outside, blobs / (std::string(64, 'e') + ".part"));
  std::ofstream(blobs / "notes.part") << "not a blob's temporary file";

  start_workers();
  execute("CREATE TABLE t (v)");  // the opening

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(blobs)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{id, "notes.part"}));
  EXPECT_EQ(read_text(outside), kSecret);
}

}  // namespace
}  // namespace tarno
