// Sealing primitives against known answers computed outside our code (the shared fixture
// sealed_blob_vectors.json), the strict base64 of keys and IVs, and every way a seal can fail to
// open.
#include "blob_crypto/blob_crypto.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarno {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Parsed on the first call and kept for the whole run, so later calls share one document. A
// missing or malformed file makes parse throw, so the test does not pass on an empty document.
const nlohmann::json& vectors() {
  static const nlohmann::json document = [] {
    std::ifstream in(std::string(TARNO_TEST_DATA) + "/sealed_blob_vectors.json");
    return nlohmann::json::parse(in);
  }();
  return document;
}

Bytes decoded(const nlohmann::json& text) {
  return base64_decode(text.get<std::string>()).value();
}

TEST(BlobCryptoTest, SealsMatchTheIndependentKnownAnswers) {
  // Without this a fixture with no cases would let the loop below pass unseen.
  ASSERT_GE(vectors()["sealed"].size(), 10u);
  for (const auto& v : vectors()["sealed"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const BlobKey key = parse_blob_key(v["key"].get<std::string>()).value();
    const BlobIv iv = parse_blob_iv(v["iv"].get<std::string>()).value();
    const Bytes plaintext = decoded(v["plaintext"]);
    const Bytes sealed = decoded(v["sealed"]);
    ASSERT_EQ(plaintext.size(), v["plaintextLength"].get<std::size_t>());

    EXPECT_EQ(blob_id_of(plaintext).value(), v["id"].get<std::string>());
    // Only in this mode does the IV follow from the key and the plaintext. For the other vectors
    // the IV is just an input, so there is nothing to derive it from.
    if (v["ivMode"] == "deterministic") {
      EXPECT_EQ(derive_blob_iv(key, plaintext).value(), iv);
    }
    EXPECT_EQ(base64_encode(iv), v["iv"].get<std::string>());
    EXPECT_EQ(encrypt_blob(key, iv, plaintext).value(), sealed);
    EXPECT_EQ(decrypt_blob(key, iv, sealed).value(), plaintext);
  }
}

TEST(BlobCryptoTest, KeyAndIvTextsMustBeCanonicalBase64OfTheRightLength) {
  for (const auto& v : vectors()["nativeKeyTexts"]) {
    SCOPED_TRACE(v["case"].get<std::string>());
    auto key = parse_blob_key(v["text"].get<std::string>());
    if (v["error"].is_null()) {
      ASSERT_TRUE(key.ok()) << key.error();
      // Encoding the accepted key again must give the very same text, so no second spelling of a
      // key gets in.
      EXPECT_EQ(base64_encode(key.value()), v["text"].get<std::string>());
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), v["error"].get<std::string>());
    }
  }
  for (const auto& v : vectors()["nativeIvTexts"]) {
    SCOPED_TRACE(v["case"].get<std::string>());
    auto iv = parse_blob_iv(v["text"].get<std::string>());
    if (v["error"].is_null()) {
      EXPECT_TRUE(iv.ok());
    } else {
      ASSERT_FALSE(iv.ok());
      EXPECT_EQ(iv.error(), v["error"].get<std::string>());
    }
  }
}

TEST(BlobCryptoTest, Base64RoundTripsEveryLengthAndRefusesLooseForms) {
  // The fixed seed makes a failing length repeat with the same bytes. Lengths 0 to 40 cover every
  // remainder by three, and so endings with no, one and two padding characters.
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 40; ++length) {
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text).value(), bytes) << text;
  }
  // Besides missing, misplaced and surplus padding, whitespace and the URL alphabet, this holds
  // two subtle cases. "Zh==" and "Zm9=" carry the same bytes as "Zg==" and "Zm8=" below, but the
  // unused bits of their last character are not zero, so accepting them would give one value two
  // texts.
  for (const char* loose : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "=Zg=", "Zg==Zg==", "Zm9v\n",
                            " Zm9v", "Zm-v", "Zm_v", "Zm9v===="}) {
    EXPECT_FALSE(base64_decode(loose).has_value()) << loose;
  }
  EXPECT_EQ(base64_decode("Zg==").value(), Bytes{'f'});
  EXPECT_EQ(base64_decode("Zm8=").value(), (Bytes{'f', 'o'}));
  EXPECT_EQ(base64_decode("").value(), Bytes{});
}

TEST(BlobCryptoTest, NothingOpensThatWasNotSealedWithThisKeyAndIv) {
  const auto& v = vectors()["sealed"][7];  // 1000 binary bytes
  const BlobKey key = parse_blob_key(v["key"].get<std::string>()).value();
  const BlobIv iv = parse_blob_iv(v["iv"].get<std::string>()).value();
  const Bytes sealed = decoded(v["sealed"]);
  // The untouched seal must open first, so that the refusals below come from the changes made to
  // it.
  ASSERT_TRUE(decrypt_blob(key, iv, sealed).has_value());

  // A seal is sixteen bytes longer than its plaintext, here 1016 bytes, so the positions are 0,
  // 508, 999, 1000 and 1015. They hit the first and last byte and both sides of the border sixteen
  // bytes from the end.
  for (const std::size_t position : {std::size_t{0}, sealed.size() / 2, sealed.size() - 17,
                                     sealed.size() - 16, sealed.size() - 1}) {
    Bytes flipped = sealed;
    flipped[position] ^= 0x01;
    EXPECT_FALSE(decrypt_blob(key, iv, flipped).has_value()) << position;
  }
  EXPECT_FALSE(decrypt_blob(key, iv, Bytes(sealed.begin(), sealed.end() - 1)).has_value());
  EXPECT_FALSE(decrypt_blob(key, iv, Bytes(sealed.begin() + 1, sealed.end())).has_value());
  // Lengths 0 and 15 are too short for any seal. Sixteen is the length of a sealed empty
  // plaintext, so there it is the content that must be refused.
  EXPECT_FALSE(decrypt_blob(key, iv, Bytes{}).has_value());
  EXPECT_FALSE(decrypt_blob(key, iv, Bytes(15, 0)).has_value());
  EXPECT_FALSE(decrypt_blob(key, iv, Bytes(16, 0)).has_value());

  BlobKey other_key = key;
  other_key[31] ^= 0x80;
  EXPECT_FALSE(decrypt_blob(other_key, iv, sealed).has_value());
  BlobIv other_iv = iv;
  other_iv[0] ^= 0x01;
  EXPECT_FALSE(decrypt_blob(key, other_iv, sealed).has_value());

  // The buffer starts as 0xaa, so zeros after the failed call show that it was cleared and that no
  // bytes decrypted under the wrong key stay with the caller.
  Bytes out(sealed.size() - 16, 0xaa);
  EXPECT_FALSE(decrypt_blob_into(other_key, iv, sealed, out));
  EXPECT_EQ(out, Bytes(out.size(), 0));
  // Key, IV and seal are right here; only the buffer is one byte too small, 999 for 1000.
  EXPECT_FALSE(decrypt_blob_into(key, iv, sealed, std::span(out).first(out.size() - 1)));
}

TEST(BlobCryptoTest, RandomIvsDifferAndDeterministicOnesFollowKeyAndContent) {
  EXPECT_NE(random_blob_iv().value(), random_blob_iv().value());
  BlobKey key{};
  const Bytes a{'a'}, b{'b'};
  // Each comparison changes one input at a time: the same pair repeats the IV, while other content
  // or another key alone gives a different one.
  EXPECT_EQ(derive_blob_iv(key, a), derive_blob_iv(key, a));
  EXPECT_NE(derive_blob_iv(key, a), derive_blob_iv(key, b));
  BlobKey other = key;
  other[0] = 1;
  EXPECT_NE(derive_blob_iv(key, a), derive_blob_iv(other, a));
}

}  // namespace
}  // namespace tarno
