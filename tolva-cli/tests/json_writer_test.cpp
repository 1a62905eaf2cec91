#include "tolva/cli/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tolva/cli/printable_text.hpp"

namespace tolva::cli {
namespace {

std::string json_string(std::string_view bytes) {
  std::string out;
  append_json_string(out, bytes);
  return out;
}

TEST(JsonString, EscapesWhatJsonRequiresAndReplacesInvalidUtf8) {
  const struct {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},                       // DEL is allowed in JSON strings
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // valid UTF-8 kept as it is
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},      // a stray byte: U+FFFD
      {"\xc3", "\"\xef\xbf\xbd\""},                 // a sequence cut short
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.bytes), c.json) << c.bytes;
}

// Plain text is recognised sixteen or eight bytes at a time, the last block
// overlapping the one before: every byte value, at every place of every
// block and of a short text, is escaped (or replaced) exactly when the
// one-byte-at-a-time rule says so.
TEST(JsonString, EachByteAtEachPlaceOfAWordOrTail) {
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string bytes(length, 'a');
        bytes[at] = static_cast<char>(value);
        // DEL needs no escape in JSON; anything else outside printable ASCII, quotes and backslashes do.
        const bool kept = value == 0x7f || (value >= 0x20 && value < 0x7f && value != '"' && value != '\\');
        std::string expected = "\"" + bytes + "\"";
        if (!kept) {
          std::string escaped = value == '"' ? "\\\"" : value == '\\' ? "\\\\" : value >= 0x80 ? "\xef\xbf\xbd" : "";
          if (escaped.empty()) {
            const char* named[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            if (value >= 8 && value <= 13 && named[value - 8] != nullptr) {
              escaped = named[value - 8];
            } else {
              char hex[8];
              std::snprintf(hex, sizeof hex, "\\u%04x", value);
              escaped = hex;
            }
          }
          expected = "\"" + std::string(at, 'a') + escaped + std::string(length - at - 1, 'a') + "\"";
        }
        ASSERT_EQ(json_string(bytes), expected) << "length " << length << ", byte " << value << " at " << at;
      }
    }
  }
}

TEST(JsonWriter, PutsCommasBetweenMembersAndElementsOnly) {
  JsonWriter json;
  json.begin_object();
  json.key("a").number(1);
  json.key("b").begin_array().end_array();
  json.key("c").begin_array().boolean(true).null().string("x").begin_object().end_object().end_array();
  json.key("d").numbers_or_null(std::optional<std::vector<std::uint64_t>>{{1, 2, 3}});
  json.key("e").numbers_or_null(std::optional<std::vector<std::uint64_t>>{});
  json.key("f").string_or_null(std::optional<std::string>{});
  json.key("g").number_or_null(std::optional<std::uint64_t>{18446744073709551615ull});
  json.end_object();
  EXPECT_EQ(json.text(), R"({"a":1,"b":[],"c":[true,null,"x",{}],"d":[1,2,3],"e":null,"f":null,"g":18446744073709551615})");
}

TEST(PrintableText, ShowsControlCharactersAndReplacesInvalidUtf8) {
  EXPECT_EQ(printable_text("models/siglip"), "models/siglip");
  EXPECT_EQ(printable_text("a\nb\x1b[31m\x7f"), "a\\x0ab\\x1b[31m\\x7f");
  EXPECT_EQ(printable_text("caf\xc3\xa9\xff"), "caf\xc3\xa9\xef\xbf\xbd");
}

// C1 controls and the bidirectional overrides and isolates are escaped byte by
// byte; their neighbours (U+00A0, U+2029, U+202F, U+2065, U+206A) and other
// text are not.
// Printable ASCII is recognised sixteen or eight bytes at a time, the last
// block overlapping the one before: every byte value, at every place of
// every block and of a short text, gives what the rule says.
TEST(PrintableText, EachByteAtEachPlaceOfAWordOrTail) {
  EXPECT_EQ(printable_text(""), "");
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string bytes(length, 'a');
        bytes[at] = static_cast<char>(value);
        std::string shown(1, static_cast<char>(value));
        if (value < 0x20 || value == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", value);
          shown = hex;
        } else if (value >= 0x80) {
          shown = "\xef\xbf\xbd";  // a stray byte of no character
        }
        ASSERT_EQ(printable_text(bytes), std::string(at, 'a') + shown + std::string(length - at - 1, 'a'))
            << "length " << length << ", byte " << value << " at " << at;
      }
    }
  }
}

TEST(PrintableText, ShowsC1ControlsAndBidirectionalControls) {
  const struct {
    std::string_view name;
    std::string_view shown;
  } cases[] = {
      {"a\u0080b", "a\\xc2\\x80b"},
      {"\u009b31m", "\\xc2\\x9b31m"},  // CSI: "ESC [" in one character
      {"\u009fx", "\\xc2\\x9fx"},
      {"\u00a0\u00e9", "\u00a0\u00e9"},
      {"x\u202ay", "x\\xe2\\x80\\xaay"},
      {"x\u202eyz", "x\\xe2\\x80\\xaeyz"},  // right-to-left override
      {"\u2066\u2067\u2068\u2069", "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a"},
      {"\xc2", "\ufffd"},  // a lead byte without its continuation
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(printable_text(name), shown) << name;
}

}  // namespace
}  // namespace tolva::cli
