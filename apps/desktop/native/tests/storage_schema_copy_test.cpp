// The pages' tests build their in-process database from a copy of the schema; it must stay the
// statements the core runs, in order.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storage/schema.h"
#include "support/test_paths.h"

namespace tarno {
namespace {

TEST(StorageSchemaCopyTest, ThePagesTestCopyMatchesTheCore) {
  std::ifstream in(testing::pages_schema_copy());
  ASSERT_TRUE(in) << testing::pages_schema_copy();
  std::stringstream text;
  text << in.rdbuf();
  const auto copy = nlohmann::json::parse(text.str());
  const auto statements = schema_statements();
  ASSERT_EQ(copy.size(), statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    EXPECT_EQ(copy[i]["optional"].get<bool>(), statements[i].optional) << i;
    EXPECT_EQ(copy[i]["sql"].get<std::string>(), statements[i].sql) << i;
  }
}

}  // namespace
}  // namespace tarno
