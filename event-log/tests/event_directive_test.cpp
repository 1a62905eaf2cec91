/*
 * Checks how EventDirective::parse splits one directive into target, span name, field matches and
 * level, and the exact message for each text it rejects. The accepted cases show that a bare level
 * word or number sets only the level, any other bare word becomes a target at Trace, and an empty
 * level after = also means Trace. They also show that a directive with a span or any field value
 * is not plain, while field names alone keep it plain.
 */
#include "tolva/event-log/event_directive.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva {
namespace {

using FieldMatch = EventDirective::FieldMatch;

// One accepted text and the parts parse must yield; fields compare in written order, each with an
// optional value.
struct DirectiveCase {
  std::string text;
  std::optional<std::string> target;
  std::optional<std::string> span;
  std::vector<FieldMatch> fields;
  FilterLevel level;
  bool plain;
};

TEST(DirectiveParse, ReadsEachPart) {
  // After = a level number may carry a plus, as in +4, and level words ignore case; brackets and
  // braces inside a target before any [ are kept, a span name may contain =, and field names and
  // values are trimmed of white space.
  const DirectiveCase cases[] = {
      {"warn", std::nullopt, std::nullopt, {}, FilterLevel::Warn, true},
      {"0", std::nullopt, std::nullopt, {}, FilterLevel::Off, true},
      {"tolva", "tolva", std::nullopt, {}, FilterLevel::Trace, true},
      {"tolva models", "tolva models", std::nullopt, {}, FilterLevel::Trace, true},
      {"tolva=", "tolva", std::nullopt, {}, FilterLevel::Trace, true},
      {"tolva=Debug", "tolva", std::nullopt, {}, FilterLevel::Debug, true},
      {"a]b{c}=info", "a]b{c}", std::nullopt, {}, FilterLevel::Info, true},
      {"[encoder]", std::nullopt, "encoder", {}, FilterLevel::Trace, false},
      {"[x=y]=warn", std::nullopt, "x=y", {}, FilterLevel::Warn, false},
      {"[]=1", std::nullopt, std::nullopt, {}, FilterLevel::Error, true},
      {"tolva[{parameters, patch_grid}]=info", "tolva", std::nullopt,
       {{"parameters", std::nullopt}, {"patch_grid", std::nullopt}}, FilterLevel::Info, true},
      {"tolva[encoder{layer=3,heads}]=+4", "tolva", "encoder",
       {{"layer", "3"}, {"heads", std::nullopt}}, FilterLevel::Debug, false},
      {"[{ name = some value }]", std::nullopt, std::nullopt, {{"name", "some value"}}, FilterLevel::Trace, false},
  };
  for (const DirectiveCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto directive = EventDirective::parse(c.text);
    // ASSERT ends this case before directive is dereferenced when parsing failed.
    ASSERT_TRUE(directive.has_value()) << directive.error();
    EXPECT_EQ(directive->target, c.target);
    EXPECT_EQ(directive->span, c.span);
    EXPECT_EQ(directive->fields, c.fields);
    EXPECT_EQ(directive->level, c.level);
    EXPECT_EQ(directive->is_plain(), c.plain);
  }
}

TEST(DirectiveParse, RejectsWithTheReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Malformed structure and bad UTF-8 share one message; only empty field names, empty field
  // values and unknown levels get their own.
  const Case cases[] = {
      {"", "invalid filter directive"},
      {"=info", "invalid filter directive"},
      {"+3", "invalid filter directive"},
      {"*", "invalid filter directive"},
      {"\x80", "invalid filter directive"},
      {"\xc0\xaf", "invalid filter directive"},  // an overlong '/'
      {"[", "invalid filter directive"},
      {"[{a}", "invalid filter directive"},
      {"[{a", "invalid filter directive"},
      {"[{a}}]", "invalid filter directive"},
      {"[a]]", "invalid filter directive"},
      {"[a][b]", "invalid filter directive"},
      {"[{a,}]", "invalid field filter: field name is empty"},
      {"[{=1}]", "invalid field filter: field name is empty"},
      {"[{a= }]", "invalid field filter: field `a` has an empty value"},
      {"x=verbose",
       "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
       "\"trace\", or a number 0-5"},
  };
  for (const Case& c : cases) {
    const auto directive = EventDirective::parse(c.text);
    ASSERT_FALSE(directive.has_value()) << c.text;
    EXPECT_EQ(directive.error(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace tolva
