// The archive staging commands' bodies on a staging folder and a blob store of the test's own.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "backup/archive_save.h"
#include "backup/archive_staging.h"
#include "backup/staging.h"
#include "storage/blob_store.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Takes a staged backup archive through its life: created with a head, filled with blobs or
// imported slices, read back, restored into a blob store, saved to a downloads folder, or
// discarded and swept. Fixture tests each get a new temporary root holding the staging folder and
// the store. Archives are handed from call to call by bare name, which the operations look up in
// the staging folder. Many cases check what is left on disk as well as the message, since a
// refused or failed step has to leave the user's files as they were.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Lowercase hex computed straight from OpenSSL, so the expected digests do not depend on the code
// under test.
std::string sha256_of(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    // High half first: the byte 0x4B gives "4" and then "b".
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads raw characters, so white space is kept. A missing file gives an empty string, the same
  // as an empty one.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view text) {
  // The stream is a temporary: the text is on disk when the statement ends, and an older file of
  // that name is emptied first.
  std::ofstream(path, std::ios::binary) << text;
}

class BackupStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarno-backup-XXXXXX").string();
    // mkdtemp writes the chosen letters over the X's, so the pattern must be a writable string.
    root_ = mkdtemp(pattern.data());
    // The cache folder does not exist yet; the call has to make it along with the staging folder.
    auto folder = backup_dir_in(root_ / "cache");
    ASSERT_TRUE(folder) << folder.error();
    folder_ = folder.value();
    store_.emplace(root_ / "blobs");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A blob file in the store, named by a test id built from one letter.
  std::string put_blob(char letter, std::string_view content) {
    // The id has the right length but is not the hash of the content; tests pass the hash
    // separately where a check needs it.
    const std::string id(64, letter);
    auto path = store_->blob_path(id);
    EXPECT_TRUE(path);
    write_file(path.value(), content);
    return id;
  }
  std::string stage(std::string_view head) {
    auto name = create_staged_archive(folder_, bytes_of(head));
    EXPECT_TRUE(name) << name.error();
    return name.value();
  }
  // Looks for the temporary name a restore could leave in the store when it stops halfway.
  bool any_part_file() const {
    for (const auto& entry : fs::directory_iterator(store_->directory())) {
      if (entry.path().extension() == ".part") return true;
    }
    return false;
  }

  fs::path root_;
  fs::path folder_;
  std::optional<BlobStore> store_;
};

TEST_F(BackupStagingTest, OnlyCoreNamesReachAFile) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(backup_archive_path(folder_, hex + ".tarno"));
  // Near misses, most with one rule broken: capital letters, 31 digits, a capital extension, path
  // characters, a trailing slash, nothing at all. The two with path characters still have 32
  // characters before the extension ("../" plus 29 digits, 31 digits plus "/"), so a length check
  // alone would let them through.
  for (const std::string& name :
       {std::string("0123456789ABCDEF0123456789abcdef.tarno"), hex.substr(1) + ".tarno",
        hex + ".TARNO", "../" + hex.substr(3) + ".tarno", hex.substr(0, 31) + "/.tarno",
        hex + ".tarno/", std::string()}) {
    auto path = backup_archive_path(folder_, name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error(), "Not a backup archive.");
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The folder and the archives in it are open to their owner only; the mask drops the file type
  // bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string name = stage("head");
  ASSERT_EQ(::stat((folder_ / name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(is_staged_name(name));
}

TEST_F(BackupStagingTest, ReadsAnswerTheBytesThereAre) {
  const std::string name = stage("0123456789");
  struct Case {
    std::uint64_t offset, length;
    std::string want;
  };
  // With ten bytes staged, a read from 8 for 10 is cut to "89", and one that starts at the end or
  // past it succeeds with nothing.
  for (const Case& c : {Case{3, 4, "3456"}, Case{8, 10, "89"}, Case{10, 1, ""}, Case{99, 5, ""}}) {
    auto read = read_staged_archive(folder_, name, c.offset, c.length);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::string(read->begin(), read->end()), c.want) << c.offset;
  }
  // No such file exists, so the message tells which check came first: one byte over the limit is
  // refused before the file is opened, while a read of exactly the limit gets as far as the open.
  const std::string missing(32, 'e');
  auto too_large = read_staged_archive(folder_, missing + ".tarno", 0, kMaxArchiveRead + 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "That read is too large.");
  auto at_limit = read_staged_archive(folder_, missing + ".tarno", 0, kMaxArchiveRead);
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error(), "Unable to open the backup: No such file or directory");
}

TEST_F(BackupStagingTest, DigestsAreNullWhereABlobHasNoFile) {
  const std::string a = put_blob('a', "first sealed picture");
  const std::string c = put_blob('c', "third");
  // Answers keep the order and number of the ids asked for, so the absent middle blob is an empty
  // entry and the third stays at index 2.
  auto digests = blob_digests(*store_, {a, std::string(64, 'b'), c});
  ASSERT_TRUE(digests) << digests.error();
  ASSERT_EQ(digests->size(), 3u);
  EXPECT_EQ((*digests)[0]->size, 20u);
  EXPECT_EQ((*digests)[0]->sha256, sha256_of("first sealed picture"));
  EXPECT_FALSE((*digests)[1]);
  EXPECT_EQ((*digests)[2]->sha256, sha256_of("third"));
  // A malformed id fails the whole call, unlike a well-formed id without a file.
  auto bad = blob_digests(*store_, {"../x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a blob id: ../x");
}

TEST_F(BackupStagingTest, AppendChecksEachBlobBeforeWritingIt) {
  const std::string a = put_blob('a', "AAAA");
  const std::string b = put_blob('b', "BBBBBB");
  const std::string name = stage("HEAD");
  auto length = append_archive_blobs(folder_, *store_, name,
                                     {{a, 4, sha256_of("AAAA")}, {b, 6, sha256_of("BBBBBB")}});
  ASSERT_TRUE(length) << length.error();
  // The answer is the length of the whole archive, not of what was added: 4 for the head, then 4
  // and 6.
  EXPECT_EQ(length.value(), 14u);
  EXPECT_EQ(read_file(folder_ / name), "HEADAAAABBBBBB");

  struct Case {
    ArchiveBlob blob;
    std::string message;
  };
  const std::string changed = "A picture changed while the backup was made. Try again.";
  for (const Case& c : {
           Case{{a, 5, sha256_of("AAAA")}, changed},  // the file is shorter than the manifest says
           Case{{a, 4, sha256_of("AAAB")}, changed},
           Case{{std::string(64, 'd'), 4, sha256_of("AAAA")},
                "A picture went missing while the backup was made. Try again."},
       }) {
    // A new archive for each case, so bytes from one failure cannot affect the next.
    const std::string fresh = stage("HEAD");
    auto failed = append_archive_blobs(folder_, *store_, fresh, {c.blob});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.message);
    // Only the size mismatch, 5 against a 4-byte file, is required to leave the archive at its
    // head; for the other cases the message alone is checked.
    if (c.blob.size != 4) {
      EXPECT_EQ(read_file(folder_ / fresh), "HEAD");
    }
  }
  // A well-formed name with no file fails even when there are no blobs to add.
  auto unknown = append_archive_blobs(folder_, *store_, std::string(32, 'f') + ".tarno", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unable to open the backup: No such file or directory");
}

TEST_F(BackupStagingTest, RestoreCopiesCheckedBlobsAndKeepsExistingOnes) {
  const std::string name = stage("HEAD" + std::string("picture-one") + "picture-two");
  const std::string one(64, '1'), two(64, '2');
  // Size comes before offset. The head fills bytes 0 to 3, so the first picture starts at 4 and
  // the second at 4 + 11 = 15.
  const std::vector<LocatedBlob> blobs = {{one, 11, 4, sha256_of("picture-one")},
                                          {two, 11, 15, sha256_of("picture-two")}};
  // Different bytes under an id the archive also has: the restore must count it as present and
  // leave it alone.
  put_blob('2', "the user's own copy");
  auto counts = restore_archive_blobs(folder_, *store_, name, blobs);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->written, 1u);
  EXPECT_EQ(counts->present, 1u);
  EXPECT_EQ(read_file(store_->directory() / one), "picture-one");
  EXPECT_EQ(read_file(store_->directory() / two), "the user's own copy");

  // A repeated restore writes nothing and still succeeds, so one that was interrupted can be run
  // again.
  auto again = restore_archive_blobs(folder_, *store_, name, blobs);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->written, 0u);
  EXPECT_EQ(again->present, 2u);
}

TEST_F(BackupStagingTest, AFailedRestoreLeavesNoPartialBlob) {
  const std::string name = stage("HEADpicture");
  const std::string id(64, '3');
  struct Case {
    LocatedBlob blob;
    std::string message;
  };
  for (const Case& c : {
           // The archive has 11 bytes. The first case reads its 7 bytes in full but the hash
           // differs; the second wants 9 from offset 4, where only 7 remain, and gets its own
           // message.
           Case{{id, 4, 7, sha256_of("picturX")}, "A picture in this backup is damaged."},
           Case{{id, 4, 9, sha256_of("picture..")}, "A picture ended early."},
       }) {
    auto failed = restore_archive_blobs(folder_, *store_, name, {c.blob});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.message);
    EXPECT_FALSE(fs::exists(store_->directory() / id));
    EXPECT_FALSE(any_part_file());
  }
}

TEST_F(BackupStagingTest, ImportAppendsSlicesToABegunName) {
  auto name = begin_archive_import(folder_);
  ASSERT_TRUE(name) << name.error();
  // The body is the raw slice, so the archive's name travels in a header. Each append answers the
  // length so far: 3, then 3 + 4 = 7.
  bridge::RawRequest slice{bytes_of("abc"), {{"tarno-archive", name.value()}}};
  EXPECT_EQ(append_archive_import(folder_, slice).value(), 3u);
  slice.body = bytes_of("defg");
  EXPECT_EQ(append_archive_import(folder_, slice).value(), 7u);
  EXPECT_EQ(read_file(folder_ / name.value()), "abcdefg");

  auto headerless = append_archive_import(folder_, bridge::RawRequest{bytes_of("x"), {}});
  ASSERT_FALSE(headerless);
  EXPECT_EQ(headerless.error(), "backup_archive_import_append needs a tarno-archive header");
  // The name is well formed but was never begun, and an append does not create the file.
  auto never_begun = append_archive_import(
      folder_,
      bridge::RawRequest{bytes_of("x"), {{"tarno-archive", std::string(32, '0') + ".tarno"}}});
  ASSERT_FALSE(never_begun);
  EXPECT_EQ(never_begun.error(), "Unable to copy the backup: No such file or directory");

  EXPECT_TRUE(discard_staged_archive(folder_, name.value()));
  // Discarding a name that is already gone succeeds too, so a caller may repeat it.
  EXPECT_TRUE(discard_staged_archive(folder_, name.value()));
  EXPECT_FALSE(fs::exists(folder_ / name.value()));
}

TEST_F(BackupStagingTest, TheSweepTakesOnlyStagedNames) {
  const std::string staged = stage("left from an earlier run");
  // 32 hex digits, but in capitals: close to a staged name, yet the sweep has to leave it.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF.tarno";
  for (const std::string& kept : {upper, std::string("notes.txt")}) write_file(folder_ / kept, "x");
  // The archive was staged a moment ago and is still removed: the sweep must run before new
  // archives are staged, not while one is in use.
  sweep_stale_backup_files_in(folder_);
  EXPECT_FALSE(fs::exists(folder_ / staged));
  EXPECT_TRUE(fs::exists(folder_ / upper));
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
}

TEST(BackupFilenameTest, SavedNamesFollowTheServicePattern) {
  EXPECT_TRUE(is_valid_backup_filename("tarno-backup-2025-03-07-09-05-41.tarno"));
  EXPECT_TRUE(is_valid_backup_filename("tarno-backup-2025-03-07-09-05-41-2.tarno"));
  // The prefix has 14 characters and the extension 6, so 77 digits make 97. Dropping the extra
  // first letter leaves a proper name of exactly 96, the longest accepted here.
  const std::string long_name = "ttarno-backup-" + std::string(97 - 20, '1') + ".tarno";
  ASSERT_EQ(long_name.size(), 97u);
  EXPECT_TRUE(is_valid_backup_filename(long_name.substr(1)));  // 96 characters
  for (const std::string& name :
       {std::string("tarno-backup-2025-03-07 09-05-41.tarno"), long_name,
        std::string("tarno-backup-../x.tarno"), std::string("backup-2025.tarno"),
        std::string("tarno-backup-2025.TARNO")}) {
    EXPECT_FALSE(is_valid_backup_filename(name)) << name;
  }
}

TEST_F(BackupStagingTest, SavingNeverReplacesAFileAtTheTarget) {
  const fs::path downloads = root_ / "Downloads";
  fs::create_directories(downloads);
  const std::string plain = "tarno-backup-2025-03-07-09-05-41.tarno";
  // One file was there before the save, another took "-2" just before the rename.
  write_file(downloads / plain, "the user's file");
  write_file(downloads / "tarno-backup-2025-03-07-09-05-41-2.tarno", "another");
  const std::string name = stage("archive bytes");
  auto saved = save_staged_archive(folder_, downloads, name, plain);
  ASSERT_TRUE(saved) << saved.error();
  // The plain name and "-2" are both taken, so the number goes up to 3 and is placed before the
  // extension.
  EXPECT_EQ(saved.value(), (downloads / "tarno-backup-2025-03-07-09-05-41-3.tarno").string());
  EXPECT_EQ(read_file(saved.value()), "archive bytes");
  EXPECT_EQ(read_file(downloads / plain), "the user's file");
  EXPECT_EQ(read_file(downloads / "tarno-backup-2025-03-07-09-05-41-2.tarno"), "another");
  // A successful save takes the archive out of staging; the refusals below leave theirs, so the
  // user can try again with another name.
  EXPECT_FALSE(fs::exists(folder_ / name));

  for (const std::string& bad : {std::string("backup.tarno"), std::string("tarno-backup-x/y.tarno"),
                                 std::string("tarno-backup-x.txt")}) {
    const std::string kept = stage("kept");
    auto refused = save_staged_archive(folder_, downloads, kept, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The backup filename is invalid.");
    EXPECT_TRUE(fs::exists(folder_ / kept));
  }
  // The first save already took this archive away, so with a valid filename the failure comes from
  // the missing source.
  auto gone = save_staged_archive(folder_, downloads, name, plain);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Tarno could not save the backup: No such file or directory");
}

TEST_F(BackupStagingTest, SavingToAnotherFileSystemCopiesUnderTheSameRule) {
  std::string pattern = "/dev/shm/tarno-downloads-XXXXXX";
  // A rename cannot cross file systems, so this test needs a target on a second one. mkdtemp runs
  // only if /dev/shm is a folder, and the test is skipped where either is not to be had.
  if (!fs::is_directory("/dev/shm") || mkdtemp(pattern.data()) == nullptr) {
    GTEST_SKIP() << "no second file system to save to";
  }
  const fs::path downloads = pattern;
  struct stat here {
  }, there{};
  ASSERT_EQ(::stat(folder_.c_str(), &here), 0);
  ASSERT_EQ(::stat(downloads.c_str(), &there), 0);
  // On the same device a rename would work and the copy would go untested.
  if (here.st_dev == there.st_dev) {
    // Skipping leaves the test at once, and TearDown removes only root_, so this folder is deleted
    // here.
    fs::remove_all(downloads);
    GTEST_SKIP() << "/dev/shm is on the staging folder's file system";
  }
  const std::string plain = "tarno-backup-2025-03-07-09-05-41.tarno";
  write_file(downloads / plain, "the user's file");
  const std::string name = stage("archive bytes");
  auto saved = save_staged_archive(folder_, downloads, name, plain);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value(), (downloads / "tarno-backup-2025-03-07-09-05-41-2.tarno").string());
  EXPECT_EQ(read_file(saved.value()), "archive bytes");
  EXPECT_EQ(read_file(downloads / plain), "the user's file");
  EXPECT_FALSE(fs::exists(folder_ / name));
  // Just the user's file and the saved one: the copy leaves no temporary file in the downloads
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator{}), 2);
  fs::remove_all(downloads);
}

}  // namespace
}  // namespace tarno
