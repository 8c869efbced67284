// The blob store's commands on real files: id checks, the skip and overwrite rules, listing,
// deletion, folder and file modes, and concurrent writers of one id.
#include "storage/blob_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Both ids are 64 lower-case hex digits, the shape the commands accept. kIdB uses all sixteen
// digits, and it sorts before kIdA because '0' is less than 'a', which the listing test relies on.
const std::string kIdA = std::string(64, 'a');
const std::string kIdB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A blob_put call as the dispatcher hands it over: a binary body and the headers that count.
bridge::RawRequest raw(std::string_view text,
                       std::map<std::string, std::string, std::less<>> headers = {}) {
  return bridge::RawRequest{bytes_of(text), std::move(headers)};
}

// A file that cannot be opened reads as no bytes, just like an empty file, so a test that has to
// tell the two apart needs a separate existence check.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller's next line. An existing file is truncated first.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type but keeps setuid, setgid and sticky, so a match with 0600 also
// means those bits are clear. After a failed stat the zeroed struct makes this return 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each test gets its own temporary root. The paths of .tarno and blobs are only computed here, not
// created, so a test can tell whether a command made them.
class BlobStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and root_ can be set only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "tarno-blobs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_ = root_ / ".tarno";
    dir_ = data_ / "blobs";
  }
  void TearDown() override { fs::remove_all(root_); }

  BlobStore store() const { return BlobStore(dir_); }
  // Leaving overwrite out sends no such header at all, which differs from sending an empty one. A
  // new BlobStore is built on every call, so threads calling this share the folder but no store
  // object.
  Outcome<Done> put(const std::string& id, std::string_view content,
                    std::optional<std::string> overwrite = std::nullopt) {
    auto request = raw(content, {{"tarno-blob-id", id}});
    if (overwrite) request.headers["tarno-blob-overwrite"] = *overwrite;
    return blob_put(store(), std::move(request));
  }

  fs::path root_, data_, dir_;
};

TEST_F(BlobStoreTest, IdsOfTheWrongShapeAreRefusedByEveryCommandAndCreateNothing) {
  // Five of these are exactly 64 characters long, so a length check alone would let them pass: for
  // example "../" plus 61 letters is 3 + 61 = 64, and as a path it would lead out of the blob
  // folder.
  const std::vector<std::string> bad_ids = {
      std::string(64, 'A'),
      "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
      std::string(63, 'a'),
      std::string(65, 'a'),
      std::string(63, 'a') + "g",
      std::string(63, 'a') + " ",
      "",
      "../" + std::string(61, 'a'),
  };
  const BlobStore s = store();
  for (const std::string& id : bad_ids) {
    SCOPED_TRACE(id);
    const std::string expected = "Not a blob id: " + id;
    EXPECT_EQ(blob_get(s, id).error(), expected);
    EXPECT_EQ(blob_has(s, id).error(), expected);
    EXPECT_EQ(blob_delete(s, id).error(), expected);
    EXPECT_EQ(put(id, "sixteen or more bytes").error(), expected);
  }
  // Even the parent folder is absent, so the id is checked before any folder is made, by put as
  // well.
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(BlobStoreTest, FirstUseCreatesPrivateFoldersAndPrivateFiles) {
  ASSERT_TRUE(put(kIdA, "sealed bytes of some picture").ok());
  // Under the common umask of 022, plain creation would give 0755 for folders and 0644 for files,
  // so these values need modes chosen by the store. The parent folder is checked too because the
  // first put creates both levels.
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(dir_ / kIdA), 0600u);
  EXPECT_EQ(read_file(dir_ / kIdA), bytes_of("sealed bytes of some picture"));
}

TEST_F(BlobStoreTest, AStoredBlobIsReplacedOnlyWhenOverwriteIsExactlyOne) {
  struct Case {
    std::optional<std::string> overwrite;
    bool replaces;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"0", false},  {"true", false}, {"1 ", false},
      {" 1", false},         {"01", false}, {"", false},     {"1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overwrite.value_or("(absent)"));
    // The put with "1" resets the blob to the first content, whatever the previous case left
    // there.
    ASSERT_TRUE(put(kIdA, "first content, long enough", "1").ok());
    // A skipped write also reports success, so only reading the blob back shows whether it was
    // replaced.
    ASSERT_TRUE(put(kIdA, "second content, long enough", c.overwrite).ok());
    EXPECT_EQ(blob_get(store(), kIdA).value(),
              bytes_of(c.replaces ? "second content, long enough" : "first content, long enough"));
  }
}

TEST_F(BlobStoreTest, PutRefusesBadBodiesAndHeadersWithoutWriting) {
  const BlobStore s = store();
  // JSON bodies and headers that do not count (a byte above 0x7e) never get here: the dispatcher
  // refuses them first (bridge_dispatch_test). What is left to the body is a missing id.
  EXPECT_EQ(blob_put(s, raw("content of sixteen+")).error(),
            "blob_put needs a tarno-blob-id header");
  // The header name is one letter too long, so it counts as a missing id rather than a wrong one.
  EXPECT_EQ(blob_put(s, raw("content of sixteen+", {{"tarno-blob-ids", kIdA}})).error(),
            "blob_put needs a tarno-blob-id header");
  // The refused id comes back in the message byte for byte, even when it ends in half a UTF-8
  // sequence or a tab.
  EXPECT_EQ(put(std::string(63, 'a') + "\xc3", "content of sixteen+").error(),
            "Not a blob id: " + std::string(63, 'a') + "\xc3");
  EXPECT_EQ(put(std::string(63, 'a') + "\t", "content of sixteen+").error(),
            "Not a blob id: " + std::string(63, 'a') + "\t");
  // An empty header is present, so it fails the id check instead of giving the missing-header
  // sentence.
  EXPECT_EQ(put("", "content of sixteen+").error(), "Not a blob id: ");
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(BlobStoreTest, MissingBlobsReadAsZeroBytesAndDeleteAsSuccess) {
  const BlobStore s = store();
  // A missing blob is a successful read of zero bytes, not an error.
  EXPECT_EQ(blob_get(s, kIdA).value(), Bytes{});
  EXPECT_FALSE(blob_has(s, kIdA).value());
  ASSERT_TRUE(put(kIdA, "a stored blob of bytes").ok());
  EXPECT_TRUE(blob_has(s, kIdA).value());
  EXPECT_TRUE(blob_delete(s, kIdA).ok());
  // The second delete finds nothing and still succeeds, so deleting can be repeated.
  EXPECT_TRUE(blob_delete(s, kIdA).ok());
  EXPECT_FALSE(blob_has(s, kIdA).value());
  EXPECT_EQ(blob_get(s, kIdA).value(), Bytes{});
}

// Raw blobs are opaque: only sealed ones have a least size (see the sealing suite).
TEST_F(BlobStoreTest, ARawBlobOfAnySizeKeepsItsFirstContent) {
  // Size 0 matters most: an empty file already counts as a stored blob, so a put without overwrite
  // leaves it empty.
  for (const std::size_t size : {0, 1, 15, 16}) {
    SCOPED_TRACE(size);
    fs::create_directories(dir_);
    const std::string first(size, 'x');
    // The file is written directly, so the starting content does not depend on put.
    write_file(dir_ / kIdA, first);
    ASSERT_TRUE(put(kIdA, "a later content").ok());
    EXPECT_EQ(read_file(dir_ / kIdA), bytes_of(first));
    ASSERT_TRUE(put(kIdA, "a later content", "1").ok());
    EXPECT_EQ(read_file(dir_ / kIdA), bytes_of("a later content"));
    fs::remove(dir_ / kIdA);
  }
}

TEST_F(BlobStoreTest, SomethingOtherThanAFileAtABlobsNameIsReportedNotSkipped) {
  // A directory takes the blob's name. It must not pass for a blob that is already stored, or put
  // would skip the write and report success.
  fs::create_directories(dir_ / kIdA);
  const BlobStore s = store();
  // rfind with position 0 tests for a prefix, leaving the system's reason after it open.
  EXPECT_EQ(put(kIdA, "content that cannot land").error().rfind("Unable to write blob: ", 0), 0u);
  EXPECT_EQ(blob_get(s, kIdA).error(), "Unable to read blob: Not a regular file");
  EXPECT_EQ(blob_delete(s, kIdA).error(), "Unable to delete blob: Is a directory");
  EXPECT_FALSE(blob_has(s, kIdA).value());
  EXPECT_TRUE(fs::is_directory(dir_ / kIdA));
  // The failed put must not leave its partial file beside the directory.
  EXPECT_FALSE(fs::exists(dir_ / (kIdA + ".part")));
}

TEST_F(BlobStoreTest, ListingBeforeAnyBlobIsEmptyAndCreatesNoFolder) {
  // Listing treats a missing folder as an empty list and does not create it.
  EXPECT_EQ(blob_list(store()).value(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(BlobStoreTest, ListingKeepsOnlyRegularFilesNamedAsBlobs) {
  ASSERT_TRUE(put(kIdA, "first stored blob bytes").ok());
  ASSERT_TRUE(put(kIdB, "second stored blob bytes").ok());
  const std::string idc = std::string(64, 'c');
  // The names below fail on suffix, case, length or form, while the last two entries have valid id
  // names and fail only on their type.
  write_file(dir_ / (idc + ".part"), "half a blob, still being written");
  write_file(dir_ / std::string(64, 'C'), "upper-case name");
  write_file(dir_ / std::string(63, 'd'), "short name");
  write_file(dir_ / std::string(65, 'e'), "long name");
  write_file(dir_ / "notes.txt", "foreign file");
  fs::create_directories(dir_ / std::string(64, 'f'));
  // The link points to a stored regular file, so the listing has to judge the entry itself and not
  // its target.
  fs::create_symlink(dir_ / kIdA, dir_ / std::string(64, '9'));

  auto ids = blob_list(store()).value();
  // Directory order is unspecified, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{kIdB, kIdA}));
}

TEST_F(BlobStoreTest, AFolderThatCannotBeUsedGivesItsSentences) {
  fs::create_directories(data_);
  // A regular file at the folder's path makes both listing the folder and creating it fail.
  write_file(dir_, "a file where the blob folder belongs");
  const BlobStore s = store();
  EXPECT_EQ(blob_list(s).error(), "Unable to list blobs: Not a directory");
  // Reading goes through the folder-creation step, so it fails with the same sentence as put,
  // while listing reports its own.
  EXPECT_EQ(blob_get(s, kIdA).error(), "Unable to create blob directory: File exists");
  EXPECT_EQ(put(kIdA, "content of sixteen+").error(),
            "Unable to create blob directory: File exists");
}

TEST(BlobDirectoryTest, TheFolderSitsBesideTheDatabase) {
  // Only the path is worked on, so neither file nor folder has to exist: the last component is
  // replaced by blobs. A bare file name has no parent folder to build on and is refused.
  EXPECT_EQ(blob_directory_for("/home/ann/.tarno/clips.db").value(),
            fs::path("/home/ann/.tarno/blobs"));
  EXPECT_EQ(blob_directory_for("clips.db").error(), "Unable to resolve blob directory");
}

TEST_F(BlobStoreTest, ConcurrentWritersOfOneIdLeaveOneCompleteFile) {
  constexpr int kWriters = 8;
  // Each writer has its own letter, for example "writer 2" followed by 4096 times 'c', so a file
  // mixed from two writers equals none of the contents.
  auto content = [](int i) { return "writer " + std::to_string(i) + std::string(4096, 'a' + i); };
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    // Removing the folder makes the writers race to create it as well, and stops the second round
    // from starting with the first round's blob.
    fs::remove_all(dir_);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread touches only its own
    // element, so no lock is needed.
    std::vector<std::string> errors(kWriters);
    for (int i = 0; i < kWriters; ++i) {
      // i is captured by value because the loop changes it. The rest is captured by reference and
      // outlives the threads, which are joined below before anything is read.
      threads.emplace_back([&, i] {
        auto result =
            put(kIdA, content(i), overwrite ? std::optional<std::string>("1") : std::nullopt);
        if (!result) errors[i] = result.error();
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    const Bytes stored = read_file(dir_ / kIdA);
    int matches = 0;
    for (int i = 0; i < kWriters; ++i) matches += stored == bytes_of(content(i));
    // The contents all differ, so one match means the file is a single writer's whole output.
    // Which writer wins is left open.
    EXPECT_EQ(matches, 1);
    // A single directory entry means that no partial file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace tarno
