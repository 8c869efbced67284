// The library's key: accepted forms, damaged and missing keys, and the first start.
#include <gtest/gtest.h>

#include "platform/fake/fake_secure_store.h"
#include "storage/database_key.h"
#include "storage/secure_store_access.h"

namespace tarno {
namespace {

// Runs database_key against an in-memory secure store and checks the key it answers, the sentence
// it gives on failure and the entries it leaves behind. Two entries decide the outcome: the key
// itself and a marker saying that a key was once made. A stored key is checked and answered in
// lower case, a marker without a key is an error, and neither leads to a new key. The tests plant
// entries with put_raw and read them back with peek.
const std::string kLowerKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kUpperKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

class DatabaseKeyTest : public ::testing::Test {
 protected:
  fake::FakeSecureStore store_;
};

TEST_F(DatabaseKeyTest, StoredKeysAreCheckedAndNeverRewritten) {
  struct Case {
    const char* what;
    std::string stored;
    std::optional<std::string> answer;  // none: the damaged-key sentence
  };
  // The bad-character cases keep the length at 64, so only the character check can refuse them:
  // "g" + 63 digits is 64 long. The 63 and 65 digit cases hold valid digits only, so there the
  // length alone decides.
  const std::vector<Case> cases = {
      {"lower case", kLowerKey, kLowerKey},
      {"upper case", kUpperKey, kLowerKey},
      {"mixed case", "Aa" + kLowerKey.substr(2), "aa" + kLowerKey.substr(2)},
      {"63 digits", kLowerKey.substr(1), std::nullopt},
      {"65 digits", kLowerKey + "0", std::nullopt},
      {"a letter past f", "g" + kLowerKey.substr(1), std::nullopt},
      {"white space", " " + kLowerKey.substr(1), std::nullopt},
      {"hex prefix", "0x" + kLowerKey.substr(2), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    store_.put_raw(kDatabaseKeyEntry, c.stored);
    store_.put_raw(kDatabaseKeyInitializedEntry, "1");
    auto key = database_key(store_);
    if (c.answer) {
      ASSERT_TRUE(key.ok()) << c.what << ": " << key.error();
      EXPECT_EQ(key.value(), *c.answer) << c.what;
    } else {
      ASSERT_FALSE(key.ok()) << c.what;
      EXPECT_EQ(key.error(), kDatabaseKeyDamaged) << c.what;
    }
    // The upper-case key is answered in lower case but stays upper case in the store; normalizing
    // happens on the answer.
    EXPECT_EQ(store_.peek(kDatabaseKeyEntry), c.stored) << c.what << ": entry left as it was";
  }
}

TEST_F(DatabaseKeyTest, LostKeyIsMissingAndNotReplaced) {
  store_.put_raw(kDatabaseKeyInitializedEntry, "1");
  auto key = database_key(store_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), kDatabaseKeyMissing);
  EXPECT_FALSE(store_.peek(kDatabaseKeyEntry).has_value());
  // The one remaining entry is the marker, so no replacement key was written under any name.
  EXPECT_EQ(store_.size(), 1u);
}

TEST_F(DatabaseKeyTest, FirstStartMakesOneKeyAndMarksIt) {
  // A marker other than "1" counts the same as no marker: a key is made and the marker becomes
  // "1".
  for (const std::optional<std::string>& marker :
       {std::optional<std::string>(), std::optional<std::string>("true")}) {
    fake::FakeSecureStore store;
    if (marker) store.put_raw(kDatabaseKeyInitializedEntry, *marker);
    auto key = database_key(store);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(store.peek(kDatabaseKeyEntry), key.value());
    EXPECT_EQ(store.peek(kDatabaseKeyInitializedEntry), "1");
    EXPECT_EQ(database_key(store).value(), key.value()) << "made once";
  }
  // The loop used stores of its own, so store_ is still empty here and this call draws a fresh
  // key.
  EXPECT_NE(database_key(store_).value(), [] {
    fake::FakeSecureStore other;
    return database_key(other).value();
  }()) << "every installation draws its own key";
}

TEST_F(DatabaseKeyTest, StoreFailuresPassThrough) {
  struct Case {
    const char* what;
    fake::SecureOp op;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"reading the key", fake::SecureOp::Get, kDatabaseKeyEntry},
      {"reading the marker", fake::SecureOp::Get, kDatabaseKeyInitializedEntry},
      {"writing the key", fake::SecureOp::Set, kDatabaseKeyEntry},
      {"writing the marker", fake::SecureOp::Set, kDatabaseKeyInitializedEntry},
  };
  for (const auto& c : cases) {
    // A new, empty store per case makes database_key go through both reads and both writes, so
    // each of the four faults is reached.
    fake::FakeSecureStore store;
    store.set_fault([&c](fake::SecureOp op, std::string_view name) -> std::optional<std::string> {
      if (op == c.op && name == c.entry) return "Platform secure storage failure: test";
      return std::nullopt;
    });
    auto key = database_key(store);
    ASSERT_FALSE(key.ok()) << c.what;
    EXPECT_EQ(key.error(), "Platform secure storage failure: test") << c.what;
  }
}

TEST_F(DatabaseKeyTest, RawKeyLiteral) {
  EXPECT_EQ(raw_key_literal(kLowerKey), "\"x'" + kLowerKey + "'\"");
}

}  // namespace
}  // namespace tarno
