/*
 * Checks that each kind of error ModelError can wrap renders as one line, with the wrapped error's
 * details nested inside the kind's name. The kinds covered are an OS error number, a JSON error
 * built from a read failure or from a message with a position, a tensor-file error, and a
 * free-text invalid message. It also checks escaping in that message and the fallback for error
 * numbers with no known kind.
 */
#include "tolva/models/model_error.hpp"

#include <gtest/gtest.h>

namespace tolva {
namespace {

TEST(ModelErrorTest, RendersEachAlternativeOnOneLine) {
  EXPECT_EQ(ModelError(IoError(2)).to_string(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  EXPECT_EQ(ModelError(JsonError(IoError(21))).to_string(), "Json(Error(\"Is a directory (os error 21)\", line: 0, column: 0))");
  EXPECT_EQ(ModelError(JsonError("missing field `hidden_size`", 1, 37)).to_string(),
            "Json(Error(\"missing field `hidden_size`\", line: 1, column: 37))");
  EXPECT_EQ(ModelError(TensorFileError(TensorFileError::Kind::HeaderTooSmall)).to_string(), "SafeTensors(HeaderTooSmall)");
  EXPECT_EQ(ModelError(TensorFileError::tensor_not_found("vision_model.post_layernorm.bias")).to_string(),
            "SafeTensors(TensorNotFound(\"vision_model.post_layernorm.bias\"))");
  EXPECT_EQ(ModelError::invalid("patch projection is empty").to_string(), "Invalid(\"patch projection is empty\")");
}

TEST(ModelErrorTest, EscapesInvalidTexts) {
  EXPECT_EQ(ModelError::invalid("a \"b\" \\ c\nd").to_string(), "Invalid(\"a \\\"b\\\" \\\\ c\\nd\")");
  EXPECT_EQ(ModelError::invalid("caf\x65\xcc\x81\xc2\xa0x").to_string(), "Invalid(\"cafe\\u{301}\\u{a0}x\")");
}

TEST(ModelErrorTest, UnknownErrorNumbersAreUncategorized) {
  for (int code : {5, 19, 23, 24}) {
    const std::string rendered = ModelError(IoError(code)).to_string();
    // Each of these numbers must fall back to the Uncategorized kind while still carrying
    // IoError's own description.
    EXPECT_NE(rendered.find("kind: Uncategorized"), std::string::npos) << rendered;
    EXPECT_NE(rendered.find(IoError(code).description()), std::string::npos) << rendered;
  }
}

}  // namespace
}  // namespace tolva
