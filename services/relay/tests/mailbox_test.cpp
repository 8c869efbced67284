// The mailbox's lifetime and per-minute limit on a clock the test moves.
#include <gtest/gtest.h>

#include "mailbox.h"

namespace tarno::relay {
namespace {

// Runs a MemoryMailbox through post and get on time that moves only when a test says so, so a
// ten-minute lifetime and a one-minute limit are checked without sleeping. Time is advanced after
// the clock has been handed over, so the mailbox has to keep reading that same object, which is
// declared before it and outlives it.
class MovingClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  std::int64_t unix_ms() const override { return 0; }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST(MemoryMailbox, AnEntryLivesTenMinutes) {
  MovingClock clock;
  MemoryMailbox mailbox(clock);
  const std::string slot = "0123456789abcdef01234567";
  auto posted = mailbox.post("10.0.0.1", "payload", slot);
  ASSERT_EQ(posted.error, "");
  // The two steps straddle the limit: 9:59 after the post both names still answer, and at 10:01
  // neither does.
  clock.advance(std::chrono::minutes(10) - std::chrono::seconds(1));
  EXPECT_EQ(mailbox.get(slot), "payload");
  EXPECT_EQ(mailbox.get(posted.code), "payload");
  // The code is lowered in place, so the lookup after expiry uses the lower-case form too.
  for (char& c : posted.code) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(mailbox.get(posted.code), "payload") << "a code is read in any case";
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(mailbox.get(slot), std::nullopt);
  EXPECT_EQ(mailbox.get(posted.code), std::nullopt);
}

TEST(MemoryMailbox, ThirtyPostsAMinutePerAddress) {
  MovingClock clock;
  MemoryMailbox mailbox(clock);
  // The clock stands still here, so all thirty posts fall at one instant and the next is over the
  // limit.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(mailbox.post("10.0.0.1", "p", std::nullopt).error, "");
  EXPECT_EQ(mailbox.post("10.0.0.1", "p", std::nullopt).error, "rate-limited");
  EXPECT_EQ(mailbox.post("10.0.0.2", "p", std::nullopt).error, "") << "another address";
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(mailbox.post("10.0.0.1", "p", std::nullopt).error, "");
}

TEST(MemoryMailbox, RefusesWhatItCannotServe) {
  MemoryMailbox mailbox;
  EXPECT_EQ(mailbox.post("a", "", std::nullopt).error, "payload-invalid");
  EXPECT_EQ(mailbox.post("a", std::string(kMaxPairingPayload + 1, 'x'), std::nullopt).error,
            "payload-invalid");
  // The right length, but a slot takes no upper-case hex, unlike a code.
  EXPECT_EQ(mailbox.post("a", "p", "0123456789ABCDEF01234567").error, "slot-invalid");
  EXPECT_EQ(mailbox.get("../etc"), std::nullopt);
}

}  // namespace
}  // namespace tarno::relay
