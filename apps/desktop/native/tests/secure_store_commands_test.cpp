// The secure store as the pages and the native core reach it: limits and sentences of every
// backend (checked here on the in-memory one), and the page commands' entry filter.
#include <gtest/gtest.h>

#include "platform/fake/fake_secure_store.h"
#include "storage/secure_store_access.h"

namespace tarno {
namespace {

// The 2560 is in bytes of UTF-16, two to a unit, so the longest value that fits has 1,280 units.
constexpr const char* kValueTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

// The count is of whole units, not bytes: a four-byte emoji repeated 640 times gives 2,560 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// GoogleTest builds a new fixture for every test, so each one starts with an empty store.
class SecureStoreCommandsTest : public ::testing::Test {
 protected:
  fake::FakeSecureStore store_;
};

TEST_F(SecureStoreCommandsTest, MissingEntryReadsAsNullAndRemovesCleanly) {
  auto got = secure_store_get_command(store_, "tarno.identity");
  ASSERT_TRUE(got.ok());
  // Two layers: the outer result says whether the store could be read, the inner optional whether
  // the entry exists. A missing entry is a successful read of nothing.
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(secure_store_remove_command(store_, "tarno.identity").ok());
}

TEST_F(SecureStoreCommandsTest, SecondSetReplacesTheFirst) {
  ASSERT_TRUE(secure_store_set_command(store_, "tarno.groupKey", "first").ok());
  ASSERT_TRUE(secure_store_set_command(store_, "tarno.groupKey", "second").ok());
  EXPECT_EQ(secure_store_get_command(store_, "tarno.groupKey")->value(), "second");
  ASSERT_TRUE(secure_store_remove_command(store_, "tarno.groupKey").ok());
  EXPECT_FALSE(secure_store_get_command(store_, "tarno.groupKey")->has_value());
}

TEST_F(SecureStoreCommandsTest, ValueLimitCountsUtf16Units) {
  struct Case {
    const char* what;
    std::string value;
    bool fits;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units, four UTF-8 bytes
  // The pairs on either side of the limit rule out other ways of counting. 640 emoji are 1,280
  // units and fit, though they take 2,560 bytes of UTF-8; one more letter makes 1,281 and is
  // refused. 1,281 ASCII letters are refused too, though they are far fewer UTF-8 bytes than the
  // emoji.
  const std::vector<Case> cases = {
      {"1,280 ASCII units", repeat("a", 1280), true},
      {"1,281 ASCII units", repeat("a", 1281), false},
      {"640 surrogate pairs", repeat(emoji, 640), true},
      {"640 pairs and one unit", repeat(emoji, 640) + "a", false},
      {"1,280 two-byte letters", repeat("\xC3\xA9", 1280), true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    // Put back on every turn, so that a refused value can be seen to leave the earlier one alone
    // and an accepted one to replace it.
    store_.put_raw("tarno.identity", "earlier");
    const Status stored = secure_store_set_command(store_, "tarno.identity", c.value);
    EXPECT_EQ(stored.ok(), c.fits) << c.what;
    if (c.fits) {
      // For the empty value this also proves that the entry exists: a missing one peeks as an
      // empty optional, which does not equal an empty string.
      EXPECT_EQ(store_.peek("tarno.identity"), c.value) << c.what;
    } else {
      EXPECT_EQ(stored.error(), kValueTooLong) << c.what;
      EXPECT_EQ(store_.peek("tarno.identity"), "earlier") << c.what << ": earlier value kept";
    }
  }
}

TEST_F(SecureStoreCommandsTest, NonBmpValueRoundTrips) {
  // Two four-byte characters and a three-byte one inside quoted JSON, so both surrogate pairs and
  // escaping by a backend would show up as a difference.
  const std::string value = "{\"key\":\"\xF0\x9D\x84\x9E \xF0\x9F\x94\x91 \xE2\x82\xAC\"}";
  ASSERT_TRUE(secure_store_set_command(store_, "tarno.groupKeyTransition", value).ok());
  EXPECT_EQ(secure_store_get_command(store_, "tarno.groupKeyTransition")->value(), value);
}

TEST_F(SecureStoreCommandsTest, StoredBytesThatAreNotTextAreReportedNotDropped) {
  // The explicit length keeps the final zero byte, at which a plain C string would end. The byte
  // FF can't occur in UTF-8, so this must fail as text.
  store_.put_raw("tarno.identity", std::string("\xFF\xFE\x00", 3));
  auto got = secure_store_get_command(store_, "tarno.identity");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Data is not UTF-8 encoded");
  // The failed read must not delete the entry, or the stored bytes would be lost for good.
  EXPECT_TRUE(store_.peek("tarno.identity").has_value());
}

TEST_F(SecureStoreCommandsTest, LongEntryNamesAreRefusedByName) {
  const std::string name = repeat("n", 514);
  // Goes through the native call because the page commands accept only the names on their own
  // list, and this is not one of them.
  const Status stored = secure_store_set(store_, name, "v");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_TRUE(secure_store_set(store_, repeat("n", 513), "v").ok());
}

TEST_F(SecureStoreCommandsTest, StoreFailuresPassThroughUnchanged) {
  // The fault ignores the operation and the entry name, so get, set and remove all meet the same
  // error.
  store_.set_fault([](fake::SecureOp, std::string_view) {
    return std::optional<std::string>("Couldn't access platform secure storage: test");
  });
  EXPECT_EQ(secure_store_get_command(store_, "tarno.identity").error(),
            "Couldn't access platform secure storage: test");
  EXPECT_EQ(secure_store_set_command(store_, "tarno.identity", "v").error(),
            "Couldn't access platform secure storage: test");
  EXPECT_EQ(secure_store_remove_command(store_, "tarno.identity").error(),
            "Couldn't access platform secure storage: test");
}

TEST_F(SecureStoreCommandsTest, PagesReachOnlyTheirOwnEntries) {
  // Retired group keys may carry a number after a dot; one and two digits are both tried.
  const std::vector<std::string> allowed = {
      "tarno.identity",           "tarno.groupKey",           "tarno.keys.initialized",
      "tarno.retiredGroupKeys",   "tarno.retiredGroupKeys.1", "tarno.retiredGroupKeys.12",
      "tarno.groupKeyTransition", "tarno.googleDrive.tokens",
  };
  for (const auto& name : allowed) {
    EXPECT_TRUE(page_may_use_secure_entry(name)) << name;
    ASSERT_TRUE(secure_store_set_command(store_, name, "v").ok()) << name;
    EXPECT_EQ(secure_store_get_command(store_, name)->value(), "v") << name;
    EXPECT_TRUE(secure_store_remove_command(store_, name).ok()) << name;
  }

  // Matching is exact: case and a trailing space count. The number after tarno.retiredGroupKeys.
  // must be there, consist of digits, not start with 0 and have nothing after it, so .0, .01, .x
  // and .1.2 all fail.
  const std::vector<std::string> refused = {
      "tarno.databaseKey",
      "tarno.databaseKey.initialized",
      "keys.group",
      "tarno.retiredGroupKeys.0",
      "tarno.retiredGroupKeys.01",
      "tarno.retiredGroupKeys.",
      "tarno.retiredGroupKeys.x",
      "tarno.retiredGroupKeys.1.2",
      "tarno.identity ",
      "TARNO.IDENTITY",
      "",
      "tarno.other",
  };
  // Written past the commands, so that two of the refused names really exist. A get without the
  // filter would return their values rather than an error.
  store_.put_raw("tarno.databaseKey", std::string(64, 'a'));
  store_.put_raw("tarno.databaseKey.initialized", "1");
  const std::size_t before = store_.size();
  for (const auto& name : refused) {
    EXPECT_FALSE(page_may_use_secure_entry(name)) << name;
    EXPECT_EQ(secure_store_get_command(store_, name).error(), kEntryNotForPages) << name;
    EXPECT_EQ(secure_store_set_command(store_, name, "x").error(), kEntryNotForPages) << name;
    EXPECT_EQ(secure_store_remove_command(store_, name).error(), kEntryNotForPages) << name;
  }
  // An unchanged count, together with the two values below, shows that no refused set or remove
  // got through to the store.
  EXPECT_EQ(store_.size(), before);
  EXPECT_EQ(store_.peek("tarno.databaseKey"), std::string(64, 'a'));
  EXPECT_EQ(store_.peek("tarno.databaseKey.initialized"), "1");
}

TEST_F(SecureStoreCommandsTest, NativeCallersReachEveryEntry) {
  // The native functions work on the same store without the page filter; only the limits on length
  // and text apply to them.
  ASSERT_TRUE(secure_store_set(store_, kDatabaseKeyEntry, std::string(64, 'b')).ok());
  EXPECT_EQ(secure_store_get(store_, kDatabaseKeyEntry)->value(), std::string(64, 'b'));
  ASSERT_TRUE(secure_store_set(store_, kLegacyGroupKeyEntry, "old").ok());
  EXPECT_TRUE(secure_store_remove(store_, kLegacyGroupKeyEntry).ok());
  EXPECT_FALSE(store_.peek(kLegacyGroupKeyEntry).has_value());
}

}  // namespace
}  // namespace tarno
