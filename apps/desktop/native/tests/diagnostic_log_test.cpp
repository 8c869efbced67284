// The native logger: line format and the two 750-line rings.
#include "core/diagnostic_log.h"

#include <gtest/gtest.h>

namespace tarno {
namespace {

// Checks how one log line is put together and how the diagnostic and support rings fill, drop
// their oldest entries and are read back. Both rings outlive a single test, so they are emptied
// before each one; otherwise the counts would depend on the order of the tests. Lines go in
// through log_diagnostic or record_support_line and come out, oldest first, through the matching
// reader.
class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_diagnostic_rings_for_tests(); }
};

TEST_F(DiagnosticLogTest, FormatsTagTimeAndMessage) {
  EXPECT_EQ(format_diagnostic_line("setup", 1700000000123, "phase=tray failed"),
            "[tarno:setup 1700000000123] phase=tray failed");
  // An empty tag and message still leave the fixed parts, including the space at the end.
  EXPECT_EQ(format_diagnostic_line("", 0, ""), "[tarno: 0] ");
}

TEST_F(DiagnosticLogTest, FreshRingsAreEmpty) {
  EXPECT_TRUE(diagnostic_log_lines().empty());
  EXPECT_TRUE(support_log_lines().empty());
}

TEST_F(DiagnosticLogTest, KeepsTheNewest750Lines) {
  for (int i = 0; i < 751; ++i) log_diagnostic("t", "line " + std::to_string(i));
  const auto lines = diagnostic_log_lines();
  ASSERT_EQ(lines.size(), 750u);
  EXPECT_NE(lines.front().find("] line 1"), std::string::npos);
  EXPECT_NE(lines.back().find("] line 750"), std::string::npos);
  for (const auto& line : lines) EXPECT_EQ(line.find("] line 0"), std::string::npos);
}

TEST_F(DiagnosticLogTest, MultiLineMessageIsOneEntry) {
  log_diagnostic("setup", "first\nsecond");
  const auto lines = diagnostic_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("first\nsecond"), std::string::npos);
}

TEST_F(DiagnosticLogTest, ForwardedPageLinesAreHiddenButStillCount) {
  log_diagnostic("keep", "oldest");
  for (int i = 0; i < 749; ++i) log_diagnostic("x", "filler");
  log_diagnostic("ts", "from the page");  // pushes "oldest" out
  log_diagnostic("tsx", "not forwarded");
  const auto lines = diagnostic_log_lines();
  // The ring holds 748 fillers, the ts line and the tsx line: 750 entries, of which the ts one is
  // not shown. The whole tag decides, so tsx stays visible.
  EXPECT_EQ(lines.size(), 749u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("oldest"), std::string::npos);
    EXPECT_EQ(line.find("from the page"), std::string::npos);
  }
  EXPECT_NE(lines.back().find("[tarno:tsx "), std::string::npos);
}

TEST_F(DiagnosticLogTest, SupportLinesAreKeptVerbatimAndBounded) {
  record_support_line("");
  record_support_line("[warn] strip.paste.failed");
  EXPECT_EQ(support_log_lines(), (std::vector<std::string>{"", "[warn] strip.paste.failed"}));
  for (int i = 0; i < 800; ++i) record_support_line(std::to_string(i));
  const auto lines = support_log_lines();
  ASSERT_EQ(lines.size(), 750u);
  // 802 lines went in, so the first 52 are gone: the two above and 0 to 49.
  EXPECT_EQ(lines.front(), "50");
  EXPECT_EQ(lines.back(), "799");
}

}  // namespace
}  // namespace tarno
