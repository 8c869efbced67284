// Data folders, private files, the one-time copy of the older library and the key digest.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "storage/paths.h"
#include "storage_test_env.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::open_plain;
using testing_support::ScopedEnv;

// Checks where the library's folders and files lie, which permissions they get and how
// resolve_database_path prepares the data folder. Each test arranges a home folder, calls the path
// functions and then inspects modes and contents on disk. Resolving creates or tightens the data
// folder and copies an older library into place when none exists and no conversion is marked; it
// does not create a library itself. The last tests cover the private-file helpers and sha256_hex,
// which normalizes its text before hashing.
unsigned mode_of(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Reads in binary so that contents compare byte for byte. A missing file reads as an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoragePathsTest : public testing_support::StorageTest {};

TEST_F(StoragePathsTest, FoldersFollowHomeAndXdg) {
  EXPECT_EQ(app_data_dir().value(), home_ / ".tarno");
  EXPECT_EQ(database_file_path().value(), home_ / ".tarno" / "clips.db");
  EXPECT_EQ(application_data_dir().value(), home_ / "xdg-data" / "com.tarno.desktop");
  EXPECT_EQ(application_cache_dir().value(), home_ / "xdg-cache" / "com.tarno.desktop");
  EXPECT_EQ(older_database_path().value(), older_database());

  // Relative XDG values are not usable and fall back to the folders under $HOME.
  ScopedEnv data("XDG_DATA_HOME", "relative/data");
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(application_data_dir().value(), home_ / ".local/share" / "com.tarno.desktop");
  EXPECT_EQ(application_cache_dir().value(), home_ / ".cache" / "com.tarno.desktop");
}

TEST_F(StoragePathsTest, UnknownHomeIsUnknownPath) {
  // A relative HOME is treated like a missing one. No folder may be guessed from it, so all three
  // functions report the same error.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedEnv unset("HOME", home);
    EXPECT_EQ(app_data_dir().error(), "unknown path");
    EXPECT_EQ(database_file_path().error(), "unknown path");
    EXPECT_EQ(resolve_database_path().error(), "unknown path");
  }
}

TEST_F(StoragePathsTest, ResolvingMakesAPrivateDataFolder) {
  ASSERT_TRUE(resolve_database_path().ok());
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  // Only the folder is made; the library file appears when it is opened or copied.
  EXPECT_FALSE(fs::exists(database()));
}

TEST_F(StoragePathsTest, AnExistingDataFolderIsMadePrivateButItsParentsAreNot) {
  const fs::path home = data_dir().parent_path();
  fs::create_directories(data_dir());
  ::chmod(home.c_str(), 0755);
  ::chmod(data_dir().c_str(), 0755);
  // The folder starts at 0755 and must be tightened to 0700, while the same mode on its parent has
  // to survive.
  ASSERT_TRUE(resolve_database_path().ok());
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(home), 0755u) << "the home folder is the user's, not ours";
}

TEST_F(StoragePathsTest, AFolderReachedThroughALinkIsLeftAsItIs) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, root_ / "linked");
  // The call succeeds, yet the link's target keeps 0755: tightening does not follow a link to a
  // folder somewhere else.
  ASSERT_TRUE(create_private_directories(root_ / "linked").ok());
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

TEST_F(StoragePathsTest, DataFolderThatIsAFileIsReported) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // path is resolved.
  std::ofstream(home_ / ".tarno") << "not a folder";
  auto resolved = resolve_database_path();
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), "Unable to create database directory: Not a directory");
}

TEST_F(StoragePathsTest, OlderLibraryIsCopiedOnceWithItsWriteAheadLog) {
  // The rows exist only in the write-ahead log, so a copy of the main file alone would lose all 30
  // clips.
  testing_support::write_plain_library(older_database(), 30, /*rows_only_in_wal=*/true);
  // Guards the setup: with an empty log the count below would prove nothing about copying it.
  ASSERT_GT(fs::file_size(older_database().string() + "-wal"), 0u);

  ASSERT_TRUE(resolve_database_path().ok());
  ASSERT_TRUE(fs::exists(database()));
  EXPECT_TRUE(fs::exists(older_database())) << "the older library stays in place";
  EXPECT_EQ(mode_of(database()), 0600u);
  // Opens without a key, as the copy is still plaintext at this point; resolving a path does not
  // encrypt.
  EXPECT_EQ(count_of(open_plain(database()), "SELECT count(*) FROM clips"), 30);

  // The library now exists: a later call copies nothing over it.
  testing_support::insert_clip(open_plain(older_database()), "later");
  ASSERT_TRUE(resolve_database_path().ok());
  // The older library now holds 31 clips. Still finding 30 shows that the second call left the
  // existing library alone.
  EXPECT_EQ(count_of(open_plain(database()), "SELECT count(*) FROM clips"), 30);
}

TEST_F(StoragePathsTest, OlderFileThatIsNotSqliteIsCopiedByteForByte) {
  fs::create_directories(older_database().parent_path());
  // SQLite cannot read these bytes, so the copy may not depend on opening the older file as a
  // database.
  std::ofstream(older_database(), std::ios::binary) << "opaque bytes";
  ASSERT_TRUE(resolve_database_path().ok());
  EXPECT_EQ(read_file(database()), "opaque bytes");
}

TEST_F(StoragePathsTest, OlderLibraryIsNotCopiedWhileAConversionIsUnderWay) {
  { ASSERT_TRUE(open_plain(older_database()).exec("CREATE TABLE t(v);").ok()); }
  fs::create_directories(data_dir());
  // The marker stands for a conversion in progress, when the library may be absent for a moment.
  // Copying the older one then would put a stale file in its place.
  std::ofstream(side_file("db.migration-marker")) << "swap";
  ASSERT_TRUE(resolve_database_path().ok());
  EXPECT_FALSE(fs::exists(database()));
}

TEST_F(StoragePathsTest, FailedCopyIsReportedAndLeavesNoLibrary) {
  fs::create_directories(older_database());  // exists, but cannot be read as a file
  auto resolved = resolve_database_path();
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), "Unable to migrate desktop database: Is a directory");
  EXPECT_FALSE(fs::exists(database()));
}

TEST_F(StoragePathsTest, PrivateFilesAndFolders) {
  const fs::path nested = root_ / "a" / "b" / "c";
  ASSERT_TRUE(create_private_directories(nested).ok());
  // Both the outermost and the innermost new folder are checked, since a mode applied only to the
  // last one would leave its parents open.
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
  ASSERT_TRUE(create_private_directories(nested).ok()) << "existing folders are fine";

  const fs::path token = nested / "token";
  ASSERT_TRUE(write_private_file(token, "one").ok());
  // The second write must replace the contents, keep mode 0600 and leave no .tmp file beside the
  // token.
  ASSERT_TRUE(write_private_file(token, "two").ok());
  EXPECT_EQ(read_file(token), "two");
  EXPECT_EQ(mode_of(token), 0600u);
  EXPECT_FALSE(fs::exists(token.string() + ".tmp"));

  ASSERT_TRUE(copy_private_file(token, nested / "copy").ok());
  EXPECT_EQ(read_file(nested / "copy"), "two");
  EXPECT_EQ(mode_of(nested / "copy"), 0600u);
  EXPECT_FALSE(copy_private_file(nested / "missing", nested / "x").ok());
}

TEST_F(StoragePathsTest, KeyDigest) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Letters are lowered before hashing, so spelling in upper or lower case gives one digest.
  EXPECT_EQ(sha256_hex("ABC"), sha256_hex("abc"));
  EXPECT_EQ(sha256_hex(" \t ABC\n"), sha256_hex("abc"));
  EXPECT_EQ(sha256_hex("\xC3\x84PFEL"), sha256_hex("\xC3\xA4pfel"));  // Ä, ä
  // The literal is split because C is a hex digit: joined, \x80C would be read as one longer
  // escape. The text is "Code" between U+3000 and U+00A0, and both are trimmed.
  EXPECT_EQ(sha256_hex("\xE3\x80\x80"
                       "Code\xC2\xA0"),
            sha256_hex("code"));                               // wide spaces
  // Lowering can lengthen the text: U+0130 takes two bytes and becomes i plus U+0307, three bytes
  // in all.
  EXPECT_EQ(sha256_hex("\xC4\xB0"), sha256_hex("i\xCC\x87"));  // İ -> i̇
  // A capital sigma at the end of a word becomes the final form U+03C2, not U+03C3, so lowering
  // has to look at the neighbouring letters.
  EXPECT_EQ(sha256_hex("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            sha256_hex("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"));
  EXPECT_NE(sha256_hex("abc"), sha256_hex("abd"));
  EXPECT_EQ(sha256_hex(""), std::nullopt);
  // Trimming leaves nothing, and empty text has no digest, so blank keys cannot all share one
  // value.
  EXPECT_EQ(sha256_hex("   "), std::nullopt);
  EXPECT_EQ(sha256_hex("\xE2\x80\x83\n"), std::nullopt);
}

}  // namespace
}  // namespace tarno
