// The sealing commands on real files: identical files from deterministic seals, the header rules,
// opening under the right and wrong keys, and the guarantee that a seal never answers a
// reference that does not open the stored file.
#include "storage/blob_seal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The id an empty plaintext must get, written out so that the expected value does not come from
// the code under test.
const std::string kEmptyId = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Tells a file that was kept from one that was replaced by a new file with the same bytes, which
// comparing contents cannot do.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

// A valid key text of 32 equal bytes; different fill values give different keys.
std::string key_text(std::uint8_t fill) {
  return base64_encode(Bytes(32, fill));
}

// The reply blob_open gives on success: a byte 1, then the plaintext. "ab" becomes {1, 'a', 'b'},
// and an empty plaintext gives {1} alone, which still differs from kClosed.
Bytes opened(std::string_view plaintext) {
  Bytes reply(1 + plaintext.size(), 1);
  std::copy(plaintext.begin(), plaintext.end(), reply.begin() + 1);
  return reply;
}
const Bytes kClosed{0};

class BlobSealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarno-seal-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, so root_ may only be taken from it
    // afterwards. dir_ is named but not created: a test that writes files there directly needs the
    // folder made first.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "blobs";
  }
  void TearDown() override { fs::remove_all(root_); }

  BlobStore store() const { return BlobStore(dir_); }
  // An argument of nullopt leaves its header out altogether, which lets a test tell an absent
  // header from one with an unusual value.
  Outcome<SealedBlob> seal(std::string_view plaintext, std::optional<std::string> key,
                           std::optional<std::string> iv_mode,
                           std::optional<std::string> overwrite) {
    bridge::RawRequest request{bytes_of(plaintext), {}};
    if (key) request.headers["tarno-blob-key"] = *key;
    if (iv_mode) request.headers["tarno-blob-iv"] = *iv_mode;
    if (overwrite) request.headers["tarno-blob-overwrite"] = *overwrite;
    return blob_seal(store(), std::move(request));
  }
  // For calls that must be answered. An error is recorded as a failure and gives an empty vector,
  // which equals neither kClosed nor any opened() reply, since both have at least one byte. Tests
  // that expect an error call blob_open directly.
  Bytes open(const std::string& id, const std::string& key, const std::string& iv) {
    auto reply = blob_open(store(), id, key, iv);
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply ? reply.value() : Bytes{};
  }

  fs::path root_, dir_;
};

TEST_F(BlobSealTest, ADeterministicSealTwiceGivesTheSameIdIvAndFile) {
  const std::string key = key_text(7);
  auto first = seal("a picture's bytes", key, "deterministic", "0");
  ASSERT_TRUE(first.ok()) << first.error();
  const Bytes file = read_file(dir_ / first.value().id);
  const ino_t inode = inode_of(dir_ / first.value().id);

  auto kept = seal("a picture's bytes", key, "deterministic", "0");
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept.value().id, first.value().id);
  EXPECT_EQ(kept.value().iv, first.value().iv);
  EXPECT_EQ(inode_of(dir_ / first.value().id), inode);  // kept, not rewritten

  // Overwriting writes the file anew, but the same key and plaintext derive the same IV, so the
  // bytes come out identical.
  auto rewritten = seal("a picture's bytes", key, "deterministic", "1");
  ASSERT_TRUE(rewritten.ok());
  EXPECT_EQ(rewritten.value().iv, first.value().iv);
  EXPECT_EQ(read_file(dir_ / first.value().id), file);
  EXPECT_EQ(open(first.value().id, key, first.value().iv), opened("a picture's bytes"));
}

TEST_F(BlobSealTest, TheCommandWritesExactlyTheKnownAnswerFile) {
  std::ifstream in(std::string(TARNO_TEST_DATA) + "/sealed_blob_vectors.json");
  const auto vectors = nlohmann::json::parse(in);
  for (const auto& v : vectors["sealed"]) {
    // In the other modes the command draws its own IV, so the file it writes cannot be known
    // beforehand.
    if (v["ivMode"] != "deterministic") continue;
    SCOPED_TRACE(v["name"].get<std::string>());
    const Bytes plaintext = base64_decode(v["plaintext"].get<std::string>()).value();
    // Overwrite is on because the id depends on the plaintext only: two vectors with equal
    // plaintexts and different keys would meet under one name, and the second would be refused.
    auto reply =
        blob_seal(store(), bridge::RawRequest{plaintext,
                                              {{"tarno-blob-key", v["key"].get<std::string>()},
                                               {"tarno-blob-iv", "deterministic"},
                                               {"tarno-blob-overwrite", "1"}}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value().id, v["id"].get<std::string>());
    EXPECT_EQ(reply.value().iv, v["iv"].get<std::string>());
    EXPECT_EQ(read_file(dir_ / reply.value().id),
              base64_decode(v["sealed"].get<std::string>()).value());
  }
}

TEST_F(BlobSealTest, SealedFilesAreSixteenBytesLongerAndEmptyPlaintextGivesTheEmptyHash) {
  // Each length gives another plaintext and so another id, so no round meets a file of an earlier
  // one, although overwrite is off.
  for (const std::size_t length : {0, 1, 15, 16, 17, 1000}) {
    SCOPED_TRACE(length);
    const std::string plaintext(length, 'p');
    auto reply = seal(plaintext, key_text(1), "random", "0");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(fs::file_size(dir_ / reply.value().id), length + 16);
    EXPECT_EQ(open(reply.value().id, key_text(1), reply.value().iv), opened(plaintext));
  }
  // This needs overwrite: the loop's first round already stored the empty plaintext under a random
  // IV, which the derived IV would not open.
  auto empty = seal("", key_text(1), "deterministic", "1");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().id, kEmptyId);
  EXPECT_EQ(fs::file_size(dir_ / kEmptyId), 16u);
  EXPECT_EQ(open(kEmptyId, key_text(1), empty.value().iv), Bytes{1});
}

TEST_F(BlobSealTest, OnlyTheExactWordDeterministicSelectsTheDerivedIv) {
  // A capital letter, a trailing space and a missing header all fall back to a random IV without
  // an error.
  const std::vector<std::optional<std::string>> modes = {"random", "Deterministic",
                                                         "deterministic ", std::nullopt};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.value_or("(absent)"));
    // Both seals go to the same id, so without overwrite the second would be refused. Afterwards
    // the file belongs to b, which is why b's IV is used to open it.
    auto a = seal("same content", key_text(2), mode, "1");
    auto b = seal("same content", key_text(2), mode, "1");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.value().iv, b.value().iv);
    EXPECT_EQ(open(b.value().id, key_text(2), b.value().iv), opened("same content"));
  }
}

TEST_F(BlobSealTest, BadCallsAreRefusedWithTheirSentencesAndWriteNothing) {
  const std::string full = key_text(3);
  // A 32-byte key encodes to 44 characters ending in one '='. Dropping it leaves 43, which is
  // refused as base64 before the length of the key matters.
  std::string unpadded = full;
  unpadded.pop_back();
  EXPECT_EQ(seal("content", std::nullopt, "deterministic", "1").error(),
            "blob key is not 32 bytes");
  EXPECT_EQ(seal("content", "", "deterministic", "1").error(), "blob key is not 32 bytes");
  // A JSON body, or a key header with a byte above 0x7e (which counts as absent), is the
  // dispatcher's to handle: storage_commands_test.
  EXPECT_EQ(seal("content", unpadded, "deterministic", "1").error(), "blob key is not base64");
  // Well-formed base64 of only 16 bytes, so here the length is what is refused.
  EXPECT_EQ(seal("content", base64_encode(Bytes(16, 1)), "random", "1").error(),
            "blob key is not 32 bytes");
  // SetUp does not create the folder, so its absence shows that the calls were refused before the
  // store wrote anything.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(BlobSealTest, OpeningAnswersZeroForAnythingThatDoesNotOpen) {
  const std::string key = key_text(4);
  auto reply = seal("the stored plaintext", key, "random", "0");
  ASSERT_TRUE(reply.ok());
  const std::string& id = reply.value().id;
  EXPECT_EQ(open(id, key, reply.value().iv), opened("the stored plaintext"));
  EXPECT_EQ(open(id, key_text(5), reply.value().iv), kClosed);
  EXPECT_EQ(open(id, key, base64_encode(Bytes(12, 0))), kClosed);

  // The file is read before the key is parsed.
  EXPECT_EQ(open(std::string(64, 'b'), "not a key at all", "nor an IV"), kClosed);
  // The file exists this time, so the key does get parsed, and a malformed one is an error rather
  // than the zero reply.
  EXPECT_EQ(blob_open(store(), id, "not a key at all", reply.value().iv).error(),
            "blob key is not base64");
  // Fifteen characters are not a multiple of four, so this fails as base64. The eleven bytes in
  // the next call encode to a proper sixteen characters and fail on length instead.
  EXPECT_EQ(blob_open(store(), id, key, "AAAAAAAAAAAAAAA").error(), "blob IV is not base64");
  EXPECT_EQ(blob_open(store(), id, key, base64_encode(Bytes(11, 0))).error(),
            "blob IV is not 12 bytes");
  // Only the case differs from the id of 'b' characters above, which was accepted as an id and
  // answered with the zero reply. Capital letters make it no id at all.
  EXPECT_EQ(blob_open(store(), std::string(64, 'B'), key, reply.value().iv).error(),
            "Not a blob id: " + std::string(64, 'B'));

  // Files of 0 and 15 bytes are shorter than any seal; 16 bytes could be a sealed empty plaintext
  // but does not open. Each round truncates and rewrites the same file.
  for (const std::size_t size : {0, 15, 16}) {
    SCOPED_TRACE(size);
    std::ofstream(dir_ / std::string(64, 'c'), std::ios::binary) << std::string(size, 'x');
    EXPECT_EQ(open(std::string(64, 'c'), key, reply.value().iv), kClosed);
  }
}

TEST_F(BlobSealTest, AKeptBlobThatDoesNotOpenIsReportedAndLeftAsItWas) {
  // The id comes from the plaintext alone, so seals under both keys share one file name, and that
  // file can hold only one of them at a time.
  const std::string key_a = key_text(10), key_b = key_text(11);
  auto stored = seal("shared picture", key_a, "deterministic", "0");
  ASSERT_TRUE(stored.ok());
  const std::string& id = stored.value().id;
  const Bytes file = read_file(dir_ / id);
  const std::string differs =
      "Blob " + id + " already exists and does not open with this key and IV";

  // Another key in the deterministic mode, and a fresh random IV under the same key.
  EXPECT_EQ(seal("shared picture", key_b, "deterministic", "0").error(), differs);
  // The key is the right one here, but a fresh IV does not open the stored file, so answering with
  // it would hand out a useless reference.
  EXPECT_EQ(seal("shared picture", key_a, "random", "0").error(), differs);
  EXPECT_EQ(read_file(dir_ / id), file);
  EXPECT_EQ(open(id, key_a, stored.value().iv), opened("shared picture"));

  // Overwrite replaces it, and the answered reference opens the new file.
  auto replaced = seal("shared picture", key_b, "deterministic", "1");
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(open(id, key_b, replaced.value().iv), opened("shared picture"));
  // Overwriting ends every reference given out for the earlier seal: the id stays the same, but
  // the old key and IV no longer open the file.
  EXPECT_EQ(open(id, key_a, stored.value().iv), kClosed);
}

TEST_F(BlobSealTest, AKeptBlobMustHoldThisVeryPlaintext) {
  // A file under the id that opens with the derived IV but holds other bytes of the same length.
  const std::string key = key_text(12);
  const BlobKey raw_key = parse_blob_key(key).value();
  // Both texts are 16 bytes long, so the sealed sizes match and cannot give the difference away.
  const Bytes wanted = bytes_of("the real content"), other = bytes_of("a fake content!!");
  const BlobIv iv = derive_blob_iv(raw_key, wanted).value();
  const std::string id = blob_id_of(wanted).value();
  // blob_put stores the bytes under the id it is given, without matching them to it. The planted
  // file opens with the very key and IV that the seal below derives, so only comparing the
  // decrypted bytes with the plaintext shows that it is wrong.
  ASSERT_TRUE(blob_put(store(), bridge::RawRequest{encrypt_blob(raw_key, iv, other).value(),
                                                   {{"tarno-blob-id", id}}})
                  .ok());
  EXPECT_EQ(seal("the real content", key, "deterministic", "0").error(),
            "Blob " + id + " already exists and does not open with this key and IV");
}

TEST_F(BlobSealTest, LeftoversTooShortToBeSealedAreSealedOver) {
  fs::create_directories(dir_);
  // Fewer than 16 bytes cannot be a seal, so such a file is replaced even with overwrite off. The
  // reply carries a new random IV, so opening with it proves that the file was written.
  for (const std::size_t size : {0, 15}) {
    SCOPED_TRACE(size);
    std::ofstream(dir_ / kEmptyId, std::ios::binary) << std::string(size, 'x');
    auto reply = seal("", key_text(13), "random", "0");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(open(kEmptyId, key_text(13), reply.value().iv), Bytes{1});
  }
}

TEST_F(BlobSealTest, ConcurrentSealsNeverAnswerAReferenceThatDoesNotOpen) {
  constexpr int kSealers = 8;
  for (const char* mode : {"deterministic", "random"}) {
    SCOPED_TRACE(mode);
    // The second mode must not find the first one's file, or all its random seals would be
    // refused.
    fs::remove_all(dir_);
    // Each thread writes only its own slot, so no lock is needed, and a refused seal leaves its
    // slot empty. The slots are read after all threads are joined.
    std::vector<std::optional<SealedBlob>> replies(kSealers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSealers; ++i) {
      // i is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, i] {
        auto reply = seal(std::string(100000, 'z'), key_text(14), mode, "0");
        if (reply) replies[i] = reply.value();
      });
    }
    for (auto& t : threads) t.join();
    int answered = 0;
    for (const auto& reply : replies) {
      if (!reply) continue;
      ++answered;
      // Checked after all sealers are done, so a reference whose file was replaced by a later seal
      // would show up here.
      EXPECT_EQ(open(reply->id, key_text(14), reply->iv), opened(std::string(100000, 'z')));
    }
    // Deterministic seals all describe the one file; random ones only the first written.
    EXPECT_EQ(answered, std::string(mode) == "deterministic" ? kSealers : 1);
  }
}

}  // namespace
}  // namespace tarno
