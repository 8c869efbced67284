// Fingerprints and the own-write record.
#include <gtest/gtest.h>

#include <numeric>

#include "clipboard/fingerprint.h"
#include "clipboard/own_writes.h"
#include "platform/fake/fake_clock.h"

namespace tarno {
namespace {

// The bytes 0, 1, 2 up to 15. iota writes the whole array, which starts uninitialised.
std::array<std::uint8_t, 16> reference_key() {
  std::array<std::uint8_t, 16> key;
  std::iota(key.begin(), key.end(), 0);
  return key;
}

// n bytes counting up from 0: 3 gives 00 01 02, and 0 gives an empty message.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

// The published SipHash-2-4 vectors (key 00..0f, message 00..n-1) pin the algorithm and its byte
// order; the round counts are the only difference to the 1-3 variant we use.
TEST(SipHash, MatchesThePublishedVectors) {
  // SipHash reads words of 8 bytes. Lengths 0 to 3 have just a partial last word, and 15 has one
  // full word and 7 bytes left over.
  const std::pair<std::size_t, std::uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull},  {2, 0x0d6c8009d9a94f5aull},
      {3, 0x85676696d7fb7e2dull}, {15, 0xa129ca6149be45e5ull},
  };
  for (const auto& [length, expected] : vectors) {
    EXPECT_EQ(siphash(counting(length), reference_key(), 2, 4), expected) << length;
  }
}

// SipHash-1-3 under the zero key, as an independent implementation computes it.
TEST(ClipFingerprint, IsKindAndSipHash13OfTheSeparatedContent) {
  EXPECT_EQ(clip_fingerprint("text", "hello"), "text:15cd3912548dac6a");
  EXPECT_EQ(clip_fingerprint("html", "<b>hi</b>"), "html:680d95a241aa23e9");
  EXPECT_EQ(clip_fingerprint("files", "/tmp/a.png\n/tmp/b.png"), "files:31de2d8c06267253");
  // Empty content is no special case and gets a fingerprint as well.
  EXPECT_EQ(clip_fingerprint("text", ""), "text:6989607936265dcb");
  EXPECT_EQ(clip_fingerprint("image", "0f0f0f0f0f0f0f0f:2x1"), "image:b95a287ba2364c94");
}

// Time stands still unless a test advances the fake clock, so ages are exact.
class OwnWrites : public ::testing::Test {
 protected:
  AppState state{nullptr};
  fake::FakeClock clock;
};

TEST_F(OwnWrites, AMatchUsesUpItAndEveryOlderEntry) {
  for (const char* fp : {"text:1", "text:2", "text:3"}) record_self_write(state, clock, fp);
  // Matching the second of three entries removes it and the first, so both fail afterwards while
  // the third still matches.
  EXPECT_TRUE(is_self_write(state, clock, "text:2"));
  EXPECT_FALSE(is_self_write(state, clock, "text:1"));
  EXPECT_FALSE(is_self_write(state, clock, "text:2"));
  EXPECT_TRUE(is_self_write(state, clock, "text:3"));
}

TEST_F(OwnWrites, EntriesLastTenSecondsAndThirtyTwoAtMost) {
  // The clock does not move in this loop, so text:0 is lost to the limit of 32 and not to its age.
  for (int i = 0; i < 33; ++i) record_self_write(state, clock, "text:" + std::to_string(i));
  EXPECT_FALSE(is_self_write(state, clock, "text:0"));
  EXPECT_TRUE(is_self_write(state, clock, "text:1"));

  record_self_write(state, clock, "text:late");
  // At 9,999 ms text:late still matches. text:later, recorded at that moment, is exactly 10,000 ms
  // old after the next advance and no longer counts.
  clock.advance(std::chrono::milliseconds(9'999));
  record_self_write(state, clock, "text:later");
  EXPECT_TRUE(is_self_write(state, clock, "text:late"));
  clock.advance(std::chrono::milliseconds(10'000));
  EXPECT_FALSE(is_self_write(state, clock, "text:later"));
}

}  // namespace
}  // namespace tarno
