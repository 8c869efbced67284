// The updater's state in the tray: the update entry's labels, the accepted shapes of the state,
// the event the pages are sent and the status that "Check for Updates…" reads.
#include "tray/update_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/events.h"
#include "bridge_test_support.h"
#include "platform/fake/fake_tray.h"
#include "tray/tray.h"
#include "tray/tray_state.h"

namespace tarno {
namespace {

using bridge::TrayUpdateState;

TEST(TrayUpdateLabel, EachStatusHasItsLabel) {
  // The states are filled in the order status, current version, version, progress. Values left out
  // at the end stay unset, which is how the rows without a version or a progress are made.
  struct Case {
    TrayUpdateState update;
    const char* label;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The share is multiplied by 100 and rounded, halves upwards: 0.426 becomes 43 and 0.005 becomes
  // 1. Negative values and NaN give 0, and 1e12 stops at 4294967295, the largest 32-bit unsigned
  // value. A missing version leaves two spaces in the label, and an unknown status, such as
  // "Ready" with a capital, gets the default label.
  for (const Case& c : {
           Case{{"checking", "1.0.0"}, "Checking for Updates..."},
           Case{{"available", "1.0.0", "1.2.3"}, "Update 1.2.3 Available - Download Now"},
           Case{{"available", "1.0.0"}, "Update  Available - Download Now"},
           Case{{"downloading", "1.0.0", "1.2.3", 0.426}, "Downloading Update - 43%"},
           Case{{"downloading", "1.0.0", "1.2.3", 0.005}, "Downloading Update - 1%"},
           Case{{"downloading", "1.0.0", "1.2.3", -0.5}, "Downloading Update - 0%"},
           Case{{"downloading", "1.0.0", "1.2.3", nan}, "Downloading Update - 0%"},
           Case{{"downloading", "1.0.0", "1.2.3", 1e12}, "Downloading Update - 4294967295%"},
           Case{{"downloading", "1.0.0", "1.2.3"}, "Downloading Update..."},
           Case{{"ready", "1.0.0"}, "Update Ready - Restart Now"},
           Case{{"installing", "1.0.0"}, "Installing Update..."},
           Case{{"failed", "1.0.0"}, "Update Check Failed - Try Again"},
           Case{{"upToDate", "1.0.0"}, "Tarno 1.0.0 is Up to Date"},
           Case{{"Ready", "1.0.0"}, "Check for Updates..."},
           Case{{"idle", "1.0.0"}, "Check for Updates..."},
       }) {
    EXPECT_EQ(update_item_label(c.update), c.label) << c.update.status;
  }
}

class TrayUpdateTest : public testing::BridgeFixture {
 protected:
  fake::FakeTray tray;
  void SetUp() override {
    // The tray must be in the services before build_tray runs. The hooks stay empty because these
    // tests choose no entry, and the events of the build are dropped so that later counts start
    // from nothing.
    services.tray = &tray;
    register_tray_commands(registry);
    ASSERT_TRUE(build_tray(services, TrayHooks{}).ok());
    (void)events.take();
  }
  std::string label() { return tray.entry("check_for_updates").value_or(TrayMenuEntry{}).label; }
};

TEST_F(TrayUpdateTest, TheStateRelabelsTheEntryKeepsTheStatusAndReachesEveryWindow) {
  // The keys come in a different order and with an unknown one. The event must carry the fixed
  // order, leave out "extra" and add the absent error as null.
  EXPECT_EQ(testing::json_of(reply_json(
                "set_tray_update_state",
                R"({"update":{"progress":0.426,"status":"downloading","currentVersion":"1.0.0",)"
                R"("version":"1.2.3","extra":1}})")),
            "null");
  EXPECT_EQ(label(), "Downloading Update - 43%");
  EXPECT_EQ(state.update_status.get(), "downloading");
  const auto sent = events.take();
  // One event with the target "*" reaches all windows; there is not one per window.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "*");
  EXPECT_EQ(sent[0].event, bridge::event::kUpdaterState);
  EXPECT_EQ(sent[0].payload,
            R"({"status":"downloading","currentVersion":"1.0.0","version":"1.2.3",)"
            R"("progress":0.426,"error":null})");
}

TEST_F(TrayUpdateTest, TheStateMayComeAsAnArrayOfExactlyFiveElements) {
  // The positions are status, current version, version, progress and error. A null is allowed for
  // the last, but its place cannot be dropped.
  EXPECT_EQ(testing::json_of(reply_json("set_tray_update_state",
                                        R"({"update":["available","1.0.0","9.9.9",0,null]})")),
            "null");
  EXPECT_EQ(label(), "Update 9.9.9 Available - Download Now");
  // Four elements, six elements, and an object without its status.
  for (const char* bad : {R"({"update":["available","1.0.0","9.9.9",0]})",
                          R"({"update":["available","1.0.0","9.9.9",0,null,1]})",
                          R"({"update":{"currentVersion":"1.0.0"}})"}) {
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(testing::error_of(reply_json("set_tray_update_state", bad))
                  .rfind("invalid args `update` for command `set_tray_update_state`: ", 0),
              0u)
        << bad;
  }
  EXPECT_NE(testing::error_of(reply_json("set_tray_update_state", "{}"))
                .find("missing required key update"),
            std::string::npos);
  // The rejected states did not overwrite the status kept from the accepted one.
  EXPECT_EQ(state.update_status.get(), "available");
}

}  // namespace
}  // namespace tarno
