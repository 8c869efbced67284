// Quoting text: the same input as a JSON string and as the decoder's refusals show it.
#include <gtest/gtest.h>

#include "core/quoted.h"

namespace tarno {
namespace {

TEST(Quoted, JsonAndDebugEscapeTheirOwnWay) {
  struct Case {
    std::string text;
    std::string json;
    std::string debug;
  };
  const Case cases[] = {
      {"plain é 東", R"("plain é 東")", R"("plain é 東")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")", R"("\0")"},
      {"\b\f", R"("\b\f")", R"("\u{8}\u{c}")"},
      {"\x01\x1f", R"("\u0001\u001f")", R"("\u{1}\u{1f}")"},
      {"\x7f", "\"\x7f\"", R"("\u{7f}")"},
      {"", R"("")", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_text(c.text), c.json) << c.json;
    EXPECT_EQ(quoted_text(c.text, Quoting::Debug), c.debug) << c.debug;
    std::string appended = "x";
    append_quoted(appended, c.text);
    EXPECT_EQ(appended, "x" + c.json);
  }
}

}  // namespace
}  // namespace tarno
