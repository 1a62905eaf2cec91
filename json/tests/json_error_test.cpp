#include "tolva/json/json_error.hpp"

#include <gtest/gtest.h>

namespace tolva {
namespace {

TEST(JsonErrorTest, RendersMessageAndPosition) {
  EXPECT_EQ(JsonError("missing field `hidden_size`", 1, 37).to_string(),
            "Error(\"missing field `hidden_size`\", line: 1, column: 37)");
  // A message that quotes a string is escaped a second time.
  EXPECT_EQ(JsonError("invalid type: string \"x\", expected u64", 3, 9).to_string(),
            "Error(\"invalid type: string \\\"x\\\", expected u64\", line: 3, column: 9)");
}

TEST(JsonErrorTest, RendersInputOutputFailuresInShortForm) {
  EXPECT_EQ(JsonError(IoError(21)).to_string(), "Error(\"Is a directory (os error 21)\", line: 0, column: 0)");
  JsonError positioned(IoError(5));
  positioned.set_position(2, 4);
  EXPECT_EQ(positioned.to_string(), "Error(\"Input/output error (os error 5)\", line: 2, column: 4)");
}

}  // namespace
}  // namespace tolva
