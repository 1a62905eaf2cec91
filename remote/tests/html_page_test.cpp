/*
 * Table tests of looks_like_html, which decides from a Content-Type value and the start of a body
 * whether an answer is an HTML page: an HTML or XHTML type in any case and after leading space, or
 * a body whose first text after white space is a doctype or an html tag.
 */
#include "tolva/remote/html_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

struct HtmlCase {
  std::string name;
  std::string content_type;
  std::string body;
  bool expected;
};

// Case names are enough in test listings.
void PrintTo(const HtmlCase& c, std::ostream* out) { *out << c.name; }

class LooksLikeHtmlTest : public testing::TestWithParam<HtmlCase> {};

TEST_P(LooksLikeHtmlTest, Decides) {
  // "PlainText" shows that a '<' alone in a text/plain body is not enough, and "Empty" that no
  // type and no body is never HTML.
  EXPECT_EQ(looks_like_html(GetParam().content_type, GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LooksLikeHtmlTest,
                         testing::Values(HtmlCase{"HtmlType", "text/html; charset=utf-8", "{}", true},
                                         HtmlCase{"HtmlTypeAnyCase", " Text/HTML", "{}", true},
                                         HtmlCase{"Xhtml", "application/xhtml+xml", "{}", true},
                                         HtmlCase{"Doctype", "", "\r\n  <!DOCTYPE html><html>", true},
                                         HtmlCase{"HtmlTag", "application/octet-stream", "<HTML><body>", true},
                                         HtmlCase{"Json", "application/json", " {\"a\": 1}", false},
                                         HtmlCase{"PlainText", "text/plain", "<not html", false},
                                         HtmlCase{"Empty", "", "", false}),
                         [](const testing::TestParamInfo<HtmlCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolva
