/*
 * Tests TensorIndex parsing of weight files made of an eight-byte little-endian header length, a
 * JSON header text and a data section. Each test builds a file image and compares the outcome with
 * the exact rendering of its error, or with the tensors found. Parameterized suites cover the
 * length prefix, UTF-8, JSON syntax, tensor content, metadata and data layout. Accepted files are
 * checked byte by byte against data_byte's pattern. Later suites cover kept repeated names and
 * require the one-pass FastHeaderReader to agree with the exact reader, on whole files and from
 * the header alone.
 */
#include "tolva/tensor-file/tensor_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fast_header_reader.hpp"
#include "index_summary.hpp"
#include "named_element_types.hpp"
#include "parse_tensor_index.hpp"
#include "tolva/tensor-file/element_type.hpp"

namespace tolva {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

// Two sizes of 2^32 multiply to 2^64, one past the largest u64, so a shape of [2^32, 2^32]
// overflows the element count.
constexpr std::uint64_t kTwoTo32 = std::uint64_t{1} << 32;

// Writes the value least significant byte first, eight bytes in all: a length of 3 becomes 03 00
// 00 00 00 00 00 00, the prefix layout the parser reads.
void append_length(Bytes& out, std::uint64_t length) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// The byte at data-section offset i; a pattern, so that spans can be checked.
std::uint8_t data_byte(std::uint64_t i) { return static_cast<std::uint8_t>(i * 7 + 3); }

// A weight file: the header length (8 bytes, little-endian), the header text
// and `data_length` data bytes.
Bytes file_image(std::string_view header, std::uint64_t data_length = 0) {
  Bytes out;
  // Reserves the whole image at once: eight prefix bytes, the header text and the data bytes.
  out.reserve(8 + header.size() + data_length);
  // The prefix states the true header length here; file_with_length is the helper that makes it
  // disagree with the bytes that follow.
  append_length(out, header.size());
  out.insert(out.end(), header.begin(), header.end());
  // Data byte i is data_byte(i), so expect_tensor can check a tensor's bytes knowing only its
  // start offset.
  for (std::uint64_t i = 0; i < data_length; ++i) out.push_back(data_byte(i));
  return out;
}

// A file whose length field says `declared`, followed by `rest` as it stands.
Bytes file_with_length(std::uint64_t declared, std::string_view rest) {
  Bytes out;
  // Unlike file_image, nothing ties `declared` to the size of `rest`, so the prefix can claim more
  // or fewer bytes than actually follow.
  append_length(out, declared);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The rendering of the parse's error, or "accepted".
std::string parse_outcome(const Bytes& file) {
  const auto index = TensorIndex::parse(file);
  // A successful parse collapses to the single word accepted, so one string comparison covers both
  // outcomes of every parameterized case.
  return index ? std::string("accepted") : index.error().to_string();
}

// {"dtype": "<dtype>", "shape": <shape>, "data_offsets": [<start>, <end>]}
std::string tensor(std::string_view dtype, std::string_view shape, std::uint64_t start, std::uint64_t end) {
  // Builds the object form of one tensor entry; dtype and shape are pasted as raw text, so a case
  // can pass an unknown type name or a malformed shape.
  std::string out = R"({"dtype": ")";
  out += dtype;
  out += R"(", "shape": )";
  out += shape;
  out += R"(, "data_offsets": [)";
  // Offsets are written in decimal, so values up to the largest u64 reach the parser unchanged.
  out += std::to_string(start);
  out += ", ";
  out += std::to_string(end);
  out += "]}";
  return out;
}

// A header object of the given members, keys written as given (no escaping).
std::string header(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // After the opening brace out holds one byte; anything longer means a member was already
    // written, so the separator goes only between members.
    if (out.size() > 1) out += ", ";
    out += '"';
    // The key is pasted as given: a case that wants a quote or backslash in a name passes it
    // already escaped, as NameIsQuoted does.
    out += name;
    out += "\": ";
    out += value;
  }
  out += '}';
  return out;
}

// Renders a JSON error as the parser reports it: ("trailing comma", 2, 1) gives
// InvalidHeaderDeserialization(Error("trailing comma", line: 2, column: 1)). The column counts
// bytes on that line up to where reading stopped, and is 0 right after a line feed, as the cases
// below show.
std::string deserialization_error(std::string_view message, int line, int column) {
  std::string out = "InvalidHeaderDeserialization(Error(\"";
  out += message;
  out += "\", line: " + std::to_string(line) + ", column: " + std::to_string(column) + "))";
  return out;
}

// ---- the file's length prefix --------------------------------------------

struct PrefixCase {
  // Case label, used as the test name suffix and, through PrintTo, in failure output.
  const char* name;
  Bytes file;
  // The whole rendering for a full parse; for the header-only parse only its leading part is
  // compared.
  std::string_view expected;
};

// Lets gtest print a failing case by its label rather than dumping the bytes of the file.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class LengthPrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(LengthPrefix, IsCheckedBeforeTheHeaderIsRead) {
  EXPECT_EQ(parse_outcome(GetParam().file), GetParam().expected);
}

// From the few bytes that header_bytes asks for, the header-only parse fails the same way.
TEST_P(LengthPrefix, IsCheckedTheSameFromTheHeaderAlone) {
  const Bytes& file = GetParam().file;
  // Fewer than eight bytes cannot fill the fixed-size span header_bytes takes, so the header-only
  // parse is given the whole file as it is.
  if (file.size() < 8) {
    EXPECT_EQ(TensorIndex::parse_header(file, file.size()).error().to_string(), GetParam().expected);
    return;
  }
  // header_bytes works out, from the prefix and the file size, how many leading bytes the
  // header-only parse needs; for every case here that must stay within the file.
  const std::uint64_t head = TensorIndex::header_bytes(std::span<const std::uint8_t, 8>(file.data(), 8), file.size());
  EXPECT_LE(head, file.size());
  const auto parsed = TensorIndex::parse_header(std::span(file).first(head), file.size());
  ASSERT_FALSE(parsed.has_value());
  // Only the start of the rendering is compared, so a header-only error may carry more detail
  // after the kind the full parse reports.
  EXPECT_EQ(parsed.error().to_string().substr(0, GetParam().expected.size()), GetParam().expected);
}

// Each case's name becomes its test name suffix through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Files, LengthPrefix,
    testing::Values(
        PrefixCase{"Empty", {}, "HeaderTooSmall"},
        PrefixCase{"SevenBytes", {2, 0, 0, 0, 0, 0, 0}, "HeaderTooSmall"},
        // The limit is tested before the file's length: a short file does not matter.
        PrefixCase{"JustAboveTheLimit", file_with_length(100'000'001, "{}"), "HeaderTooLarge"},
        PrefixCase{"LargestLength", file_with_length(~std::uint64_t{0}, "{}"), "HeaderTooLarge"},
        PrefixCase{"TopBitSet", file_with_length(std::uint64_t{1} << 63, ""), "HeaderTooLarge"},
        PrefixCase{"AtTheLimitButShort", file_with_length(100'000'000, "{}"), "InvalidHeaderLength"},
        PrefixCase{"OneByteShort", file_with_length(3, "{}"), "InvalidHeaderLength"},
        PrefixCase{"LengthOnly", file_with_length(1, ""), "InvalidHeaderLength"},
        PrefixCase{"LengthIsLittleEndian", file_with_length(std::uint64_t{2} << 56, "{}"), "HeaderTooLarge"},
        // Eight zero bytes: an empty header text.
        PrefixCase{"ZeroLength", file_with_length(0, ""),
                   R"(InvalidHeaderDeserialization(Error("EOF while parsing a value", line: 1, column: 0)))"}),
    [](const testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

TEST(LengthPrefix, AcceptsAHeaderOfExactlyTheLimit) {
  Bytes file = file_with_length(TensorIndex::kMaxHeaderLength, "{}");
  // file_with_length writes the prefix and the two-byte object; resize then pads with spaces to
  // exactly kMaxHeaderLength header bytes, and spaces are JSON white space after the object.
  file.resize(8 + TensorIndex::kMaxHeaderLength, ' ');
  const auto index = TensorIndex::parse(file);
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  // The padded header has no members, so the index holds no entries.
  EXPECT_TRUE(index->entries().empty());
}

// ---- header text that is not UTF-8 ----------------------------------------

struct HeaderCase {
  const char* name;
  std::string_view header;
  // Number of data bytes after the header; most cases fail before the data is looked at and use 0.
  std::uint64_t data_length;
  std::string_view expected;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Shared name generator for the three HeaderText instantiations (UTF-8, JSON and metadata cases),
// which all run the same test body.
std::string header_case_name(const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; }

class HeaderText : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderText, FailsWithItsExactRendering) {
  const HeaderCase& c = GetParam();
  // The header text is the only variable: each case's prefix is correct and its data length is
  // given with it.
  EXPECT_EQ(parse_outcome(file_image(c.header, c.data_length)), c.expected);
}

// valid_up_to counts the bytes before the first bad sequence and error_len that sequence's length,
// or None when the text ends inside a character: in BadByte the five bytes up to and including c
// are valid, and the one byte after them gives Some(1).
INSTANTIATE_TEST_SUITE_P(
    Utf8, HeaderText,
    testing::Values(
        HeaderCase{"BadByte", "{\"abc\xFF\": 1}"sv, 0, "InvalidHeader(Utf8Error { valid_up_to: 5, error_len: Some(1) })"},
        HeaderCase{"BadByteAfterMultibyte", "{\"\xC3\xA9\xFF\"}"sv, 0,
                   "InvalidHeader(Utf8Error { valid_up_to: 4, error_len: Some(1) })"},
        HeaderCase{"WrongThirdByte", "{\"\xE2\x82\x41\"}"sv, 0,
                   "InvalidHeader(Utf8Error { valid_up_to: 2, error_len: Some(2) })"},
        HeaderCase{"WrongFourthByte", "{\"\xF0\x9F\x98\x41\"}"sv, 0,
                   "InvalidHeader(Utf8Error { valid_up_to: 2, error_len: Some(3) })"},
        HeaderCase{"EncodedSurrogate", "{\"\xED\xA0\x80\"}"sv, 0,
                   "InvalidHeader(Utf8Error { valid_up_to: 2, error_len: Some(1) })"},
        HeaderCase{"TruncatedAtTheEnd", "{}  \xE2\x82"sv, 0, "InvalidHeader(Utf8Error { valid_up_to: 4, error_len: None })"},
        // No JSON test comes first: a text that is broken JSON as well still fails here.
        HeaderCase{"BeforeAnyJsonCheck", "]\xC0"sv, 0, "InvalidHeader(Utf8Error { valid_up_to: 1, error_len: Some(1) })"},
        // A NUL byte is valid UTF-8; it fails as JSON.
        HeaderCase{"NulIsUtf8", "{}\0"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("trailing characters", line: 1, column: 3)))"}),
    header_case_name);

TEST(HeaderText, DataBytesNeedNotBeUtf8) {
  Bytes file = file_image(header({{"b", tensor("U8", "[2]", 0, 2)}}));
  // The header declares two data bytes and these two pushed bytes are them; only the header text
  // is held to UTF-8.
  file.push_back(0xFF);
  file.push_back(0xC0);
  const auto index = TensorIndex::parse(file);
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
}

// ---- JSON syntax and shape of the header object -----------------------------

INSTANTIATE_TEST_SUITE_P(
    Json, HeaderText,
    testing::Values(
        HeaderCase{"Blank", "   "sv, 0, R"(InvalidHeaderDeserialization(Error("EOF while parsing a value", line: 1, column: 3)))"},
        HeaderCase{"BlankLines", " \n\n "sv, 0,
                   R"(InvalidHeaderDeserialization(Error("EOF while parsing a value", line: 3, column: 1)))"},
        HeaderCase{"ZeroPadding", "{}\0\0\0\0"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("trailing characters", line: 1, column: 3)))"},
        HeaderCase{"ZeroPaddingAfterSpaces", "{}  \0"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("trailing characters", line: 1, column: 5)))"},
        HeaderCase{"SecondObject", "{} {}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("trailing characters", line: 1, column: 4)))"},
        HeaderCase{"Array", "[]"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: sequence, expected struct TensorIndex", line: 1, column: 1)))"},
        HeaderCase{"ArrayAfterSpaces", "  [{\"a\": 1}]"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: sequence, expected struct TensorIndex", line: 1, column: 3)))"},
        HeaderCase{"Number", "5 "sv, 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: integer `5`, expected struct TensorIndex", line: 1, column: 2)))"},
        HeaderCase{"String", "\"x\""sv, 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: string \"x\", expected struct TensorIndex", line: 1, column: 3)))"},
        HeaderCase{"Null", "null"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: null, expected struct TensorIndex", line: 1, column: 4)))"},
        HeaderCase{"ByteOrderMark", "\xEF\xBB\xBF{}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("expected value", line: 1, column: 1)))"},
        HeaderCase{"MissingColonOnLineTwo", "{\n\"a\" 1}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("expected `:`", line: 2, column: 5)))"},
        HeaderCase{"KeyNotAStringOnLineTwo", "{\n  a: 1}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("key must be a string", line: 2, column: 3)))"},
        HeaderCase{"MissingCommaOnLineTwo", "{\"a\": [0, 4]\n \"b\": 1}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("expected `,` or `}`", line: 2, column: 2)))"},
        HeaderCase{"TrailingCommaOnLineTwo", "{\"__metadata__\": null,\n}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("trailing comma", line: 2, column: 1)))"},
        HeaderCase{"UnclosedObject", "{\n"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("EOF while parsing an object", line: 2, column: 0)))"},
        HeaderCase{"MissingValue", "{\"a\":"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("EOF while parsing a value", line: 1, column: 5)))"},
        // Syntax errors inside a tensor's value keep their own position.
        HeaderCase{"TrailingCommaInShape", "{\"a\": {\"dtype\": \"F32\",\n\"shape\": [1,], \"data_offsets\": [0, 4]}}"sv, 4,
                   R"(InvalidHeaderDeserialization(Error("trailing comma", line: 2, column: 13)))"},
        HeaderCase{"BadLiteralInTensor", "{\"a\": {\"x\": tru}}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("expected ident", line: 1, column: 16)))"},
        HeaderCase{"ControlByteInTensorString", "{\"a\": {\"dtype\": \"F\t32\"}}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 19)))"},
        HeaderCase{"NumberOutOfRangeInTensor", "{\"t\": {\"extra\": 1e400, \"dtype\": \"F32\"}}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("number out of range", line: 1, column: 22)))"},
        HeaderCase{"LoneSurrogateInName", "{\"\\udc00\": 1}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("lone leading surrogate in hex escape", line: 1, column: 8)))"},
        HeaderCase{"UnfinishedSurrogatePairInName", "{\"\\ud800x\": 1}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("unexpected end of hex escape", line: 1, column: 9)))"},
        // A tensor's value is read whole, its strings decoded, even under keys that are then ignored.
        HeaderCase{"LoneSurrogateInIgnoredKey", "{\"t\": {\"note\": \"\\udc00\"}}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("lone leading surrogate in hex escape", line: 1, column: 22)))"},
        HeaderCase{"InvalidEscapeInTensor", "{\"t\": [\"\\x\"]}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("invalid escape", line: 1, column: 10)))"},
        // A carriage return is one column like any other byte.
        HeaderCase{"CarriageReturnCounts", "{\r\"a\" 1}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("expected `:`", line: 1, column: 7)))"},
        HeaderCase{"CompactContentFaultBeforeCrLf", "{\"t\":[\"F32\",[1],[0]]\r\n}"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("invalid length 1, expected a tuple of size 2", line: 2, column: 1)))"},
        HeaderCase{"ValueOnTheNextLine", "{\"t\":\n\t[\"F32\", [1], [0, 4]]  ,\"u\":5}"sv, 4,
                   R"(InvalidHeaderDeserialization(Error("invalid type: integer `5`, expected struct TensorEntry", line: 2, column: 30)))"},
        // A bad tensor's content is only looked at once the header object has
        // closed, but before anything after the object is read.
        HeaderCase{"ContentBeforeTrailingCharacters", "{\"t\": {\"dtype\": \"F32\"}} x"sv, 0,
                   R"(InvalidHeaderDeserialization(Error("missing field `shape`", line: 1, column: 23)))"}),
    header_case_name);

// ---- a tensor's content: reported at the header object's closing brace -----

struct ContentCase {
  const char* name;
  std::string_view tensor_value;
  std::string_view message;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class TensorContent : public testing::TestWithParam<ContentCase> {};

// The faulty tensor stands on the first line; the closing brace on the third,
// in column 4. A valid tensor follows the faulty one.
TEST_P(TensorContent, FailsAtTheClosingBrace) {
  const ContentCase& c = GetParam();
  std::string text = "{\"bad\": ";
  text += c.tensor_value;
  text += ",\n \"ok\": {\"dtype\": \"F32\", \"shape\": [1], \"data_offsets\": [0, 4]}\n   }";
  // Four data bytes match the valid tensor, so the only fault left is the one in the case's value.
  EXPECT_EQ(parse_outcome(file_image(text, 4)), deserialization_error(c.message, 3, 4));
}

// The same fault, read from the tensor's array form where it has one.
INSTANTIATE_TEST_SUITE_P(
    Faults, TensorContent,
    testing::Values(
        ContentCase{"MissingDtype", R"({"shape": [1], "data_offsets": [0, 4]})", "missing field `dtype`"},
        ContentCase{"MissingShape", R"({"dtype": "F32", "data_offsets": [0, 4]})", "missing field `shape`"},
        ContentCase{"MissingDataOffsets", R"({"dtype": "F32", "shape": [1]})", "missing field `data_offsets`"},
        ContentCase{"MissingAllNamesTheFirst", R"({})", "missing field `dtype`"},
        ContentCase{"DuplicateDtype", R"({"dtype": "F32", "dtype": "F32", "shape": [1], "data_offsets": [0, 4]})",
                    "duplicate field `dtype`"},
        ContentCase{"DuplicateShape", R"({"dtype": "F32", "shape": [1], "shape": [1], "data_offsets": [0, 4]})",
                    "duplicate field `shape`"},
        ContentCase{"DuplicateDataOffsets", R"({"dtype": "F32", "shape": [1], "data_offsets": [0, 4], "data_offsets": [0, 4]})",
                    "duplicate field `data_offsets`"},
        ContentCase{"LowerCaseDtype", R"({"dtype": "f32", "shape": [1], "data_offsets": [0, 4]})",
                    "unknown variant `f32`, expected one of `BOOL`, `F4`, `F6_E2M3`, `F6_E3M2`, `U8`, `I8`, "
                    "`F8_E5M2`, `F8_E4M3`, `F8_E8M0`, `F8_E4M3FNUZ`, `F8_E5M2FNUZ`, `I16`, `U16`, `F16`, `BF16`, "
                    "`I32`, `U32`, `F32`, `C64`, `F64`, `I64`, `U64`"},
        ContentCase{"AliasDtype", R"(["float32", [1], [0, 4]])",
                    "unknown variant `float32`, expected one of `BOOL`, `F4`, `F6_E2M3`, `F6_E3M2`, `U8`, `I8`, "
                    "`F8_E5M2`, `F8_E4M3`, `F8_E8M0`, `F8_E4M3FNUZ`, `F8_E5M2FNUZ`, `I16`, `U16`, `F16`, `BF16`, "
                    "`I32`, `U32`, `F32`, `C64`, `F64`, `I64`, `U64`"},
        ContentCase{"DtypeNotAString", R"({"dtype": 5, "shape": [1], "data_offsets": [0, 4]})",
                    "invalid type: integer `5`, expected a string"},
        ContentCase{"DtypeNull", R"({"dtype": null, "shape": [1], "data_offsets": [0, 4]})",
                    "invalid type: null, expected a string"},
        ContentCase{"OneOffset", R"({"dtype": "F32", "shape": [1], "data_offsets": [0]})",
                    "invalid length 1, expected a tuple of size 2"},
        ContentCase{"NoOffsets", R"({"dtype": "F32", "shape": [1], "data_offsets": []})",
                    "invalid length 0, expected a tuple of size 2"},
        ContentCase{"ThreeOffsets", R"({"dtype": "F32", "shape": [1], "data_offsets": [0, 4, 8]})",
                    "invalid length 3, expected 2 elements in sequence"},
        ContentCase{"OffsetsNotAnArray", R"({"dtype": "F32", "shape": [1], "data_offsets": "0-4"})",
                    R"(invalid type: string \"0-4\", expected a tuple of size 2)"},
        ContentCase{"NegativeOffset", R"({"dtype": "F32", "shape": [1], "data_offsets": [-4, 0]})",
                    "invalid value: integer `-4`, expected u64"},
        ContentCase{"NegativeSize", R"({"dtype": "F32", "shape": [-1], "data_offsets": [0, 4]})",
                    "invalid value: integer `-1`, expected u64"},
        ContentCase{"FractionalSize", R"({"dtype": "F32", "shape": [1.5], "data_offsets": [0, 4]})",
                    "invalid type: floating point `1.5`, expected u64"},
        ContentCase{"ExponentSize", R"({"dtype": "F32", "shape": [1e3], "data_offsets": [0, 4]})",
                    "invalid type: floating point `1000.0`, expected u64"},
        ContentCase{"MinusZeroSize", R"({"dtype": "F32", "shape": [-0], "data_offsets": [0, 4]})",
                    "invalid type: floating point `-0.0`, expected u64"},
        ContentCase{"SizeBeyondU64", R"({"dtype": "F32", "shape": [18446744073709551616], "data_offsets": [0, 4]})",
                    "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        ContentCase{"SizeAsString", R"({"dtype": "F32", "shape": ["1"], "data_offsets": [0, 4]})",
                    R"(invalid type: string \"1\", expected u64)"},
        ContentCase{"ShapeNotAnArray", R"({"dtype": "F32", "shape": 4, "data_offsets": [0, 4]})",
                    "invalid type: integer `4`, expected a sequence"},
        ContentCase{"ShapeAnObject", R"({"dtype": "F32", "shape": {}, "data_offsets": [0, 4]})",
                    "invalid type: map, expected a sequence"},
        ContentCase{"ValueNotARecord", R"(5)", "invalid type: integer `5`, expected struct TensorEntry"},
        ContentCase{"ValueNull", R"(null)", "invalid type: null, expected struct TensorEntry"},
        ContentCase{"ArrayFormTooShort", R"(["F32", [1]])", "invalid length 2, expected struct TensorEntry with 3 elements"},
        ContentCase{"ArrayFormEmpty", R"([])", "invalid length 0, expected struct TensorEntry with 3 elements"},
        ContentCase{"ArrayFormTooLong", R"(["F32", [1], [0, 4], null])", "invalid length 4, expected 3 elements in sequence"},
        ContentCase{"ArrayFormBadSize", R"(["F32", [-2], [0, 4]])", "invalid value: integer `-2`, expected u64"}),
    [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

TEST(TensorContent, FailsAtTheBraceOnASingleLine) {
  // The text is 58 bytes long and its last byte is the outer closing brace, so the offsets fault
  // is reported at column 58 rather than inside the tensor.
  EXPECT_EQ(parse_outcome(file_image(R"({"t": {"dtype": "F32", "shape": [2], "data_offsets": [0]}})", 8)),
            R"(InvalidHeaderDeserialization(Error("invalid length 1, expected a tuple of size 2", line: 1, column: 58)))");
}

TEST(TensorContent, FirstFaultyTensorInDocumentOrderWins) {
  // Both b (no dtype) and c (unknown dtype X) are faulty; b comes first in the text.
  const std::string text =
      "{\"a\": {\"dtype\": \"F32\", \"shape\": [1], \"data_offsets\": [0, 4]},\n"
      "  \"b\": {\"shape\": [1], \"data_offsets\": [4, 8]},\n"
      "  \"c\": {\"dtype\": \"X\", \"shape\": [1], \"data_offsets\": [8, 12]}}";
  EXPECT_EQ(parse_outcome(file_image(text, 12)),
            R"(InvalidHeaderDeserialization(Error("missing field `dtype`", line: 3, column: 61)))");
}

// An earlier entry of a repeated name is still read, even though the later one replaces it.
TEST(TensorContent, ReplacedEntryIsStillRead) {
  // The first a lacks shape and data_offsets; the second a is complete and would be the one kept.
  const std::string text = header({{"a", R"({"dtype": "F32"})"}, {"a", tensor("F32", "[1]", 0, 4)}});
  // On one line the closing brace is the text's last byte, so its column equals text.size().
  EXPECT_EQ(parse_outcome(file_image(text, 4)), deserialization_error("missing field `shape`", 1, static_cast<int>(text.size())));
}

// ---- "__metadata__" ---------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Metadata, HeaderText,
    testing::Values(
        HeaderCase{"SecondMetadata", R"({"__metadata__": null, "__metadata__": null})", 0,
                   R"(InvalidHeaderDeserialization(Error("duplicate field `__metadata__`", line: 1, column: 38)))"},
        HeaderCase{"SecondMetadataColonAfterSpaces", "{\"__metadata__\": {},\n\"__metadata__\"  : {}}", 0,
                   R"(InvalidHeaderDeserialization(Error("duplicate field `__metadata__`", line: 2, column: 17)))"},
        // Metadata is read as it comes, so its fault wins over an earlier tensor's.
        HeaderCase{"SecondMetadataBeforeTensorFault", R"({"t": {"dtype": "f32"}, "__metadata__": null, "__metadata__": 1})", 0,
                   R"(InvalidHeaderDeserialization(Error("duplicate field `__metadata__`", line: 1, column: 61)))"},
        HeaderCase{"ValueNotAString", R"({"__metadata__": {"k": 5}})", 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: integer `5`, expected a string", line: 1, column: 25)))"},
        HeaderCase{"ValueNull", R"({"__metadata__": {"k": null}})", 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: null, expected a string", line: 1, column: 27)))"},
        HeaderCase{"ValueArray", R"({"__metadata__": {"a": "b", "k": ["v"]}})", 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: sequence, expected a string", line: 1, column: 34)))"},
        HeaderCase{"NotAnObject", R"({"__metadata__": 5})", 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: integer `5`, expected a map", line: 1, column: 19)))"},
        HeaderCase{"AnArray", R"({"__metadata__": []})", 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: sequence, expected a map", line: 1, column: 18)))"},
        HeaderCase{"AString", R"({"__metadata__": "x"})", 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: string \"x\", expected a map", line: 1, column: 20)))"},
        HeaderCase{"ABoolean", R"({"__metadata__": true})", 0,
                   R"(InvalidHeaderDeserialization(Error("invalid type: boolean `true`, expected a map", line: 1, column: 21)))"},
        // An escaped spelling is the same key.
        HeaderCase{"EscapedMetadataKey", R"({"__metadata__": null, "\u005f_metadata__": null})", 0,
                   R"(InvalidHeaderDeserialization(Error("duplicate field `__metadata__`", line: 1, column: 43)))"}),
    header_case_name);

// A null metadata value counts as no metadata at all.
TEST(Metadata, NullIsAccepted) {
  const Bytes file = file_image(R"({"__metadata__": null})");
  const auto index = TensorIndex::parse(file);
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  EXPECT_TRUE(index->metadata().empty());
  EXPECT_TRUE(index->entries().empty());
}

TEST(Metadata, StringsAreKeptAndAreNoTensor) {
  // The repeated metadata key format keeps its later value np, and the escaped character in note
  // is stored as its UTF-8 bytes.
  const Bytes file = file_image(
      header({{"__metadata__", R"({"format": "pt", "note": "caf\u00e9", "format": "np"})"}, {"w", tensor("U8", "[3]", 0, 3)}}), 3);
  const auto index = TensorIndex::parse(file);
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  const std::map<std::string, std::string> expected = {{"format", "np"}, {"note", "caf\xC3\xA9"}};
  EXPECT_EQ(index->metadata(), expected);
  // Only w is listed: the metadata member adds no tensor entry.
  EXPECT_EQ(index->tensor_names(), std::vector<std::string_view>{"w"});
  // The metadata key goes through the tensor lookup like any other absent name and gets the same
  // TensorNotFound rendering.
  const auto lookup = index->find("__metadata__");
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().to_string(), R"(TensorNotFound("__metadata__"))");
}

// ---- offsets and sizes -------------------------------------------------------

struct LayoutCase {
  // Owned strings rather than views, since layout_cases builds these cases at run time.
  std::string name;
  std::string header;
  std::uint64_t data_length;
  std::string expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class DataLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(DataLayout, IsCheckedEntryByEntry) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(parse_outcome(file_image(c.header, c.data_length)), c.expected);
}

std::vector<LayoutCase> layout_cases() {
  // BOOL takes 8 bits, so 2^61 elements need 2^64 bits, one past the u64 range, while 2^61 - 1
  // elements need 2^64 - 8 bits and fit.
  const std::string two_to_61 = std::to_string(std::uint64_t{1} << 61);
  const std::string two_to_61_less_1 = std::to_string((std::uint64_t{1} << 61) - 1);
  // OffsetBeforeSize pairs the overflowing [2^32, 2^32] shape with a start of 4 and expects
  // InvalidOffset, so offsets are checked before sizes; LargestEndDoesNotWrap uses u64-max U8
  // elements, whose bit count overflows.
  const std::string two_to_32 = std::to_string(kTwoTo32);
  // Worked sizes: F4 [3] and F6_E3M2 [2] are both 12 bits, not whole bytes, hence MisalignedSlice;
  // F32 [2] needs 8 bytes, so 0..7 and 0..9 fail; a scalar F32 still needs 4 bytes; [0, 768] needs
  // none; in CountOverflowBeforeAZero 2^32 × 2^32 overflows before the trailing 0 is reached.
  return {
      {"Gap", header({{"a", tensor("F32", "[2]", 0, 8)}, {"b", tensor("F32", "[2]", 16, 24)}}), 24, R"(InvalidOffset("b"))"},
      {"Overlap", header({{"a", tensor("F32", "[2]", 0, 8)}, {"b", tensor("F32", "[2]", 4, 12)}}), 12, R"(InvalidOffset("b"))"},
      {"DataNotStartingAtZero", header({{"a", tensor("F32", "[2]", 8, 16)}}), 16, R"(InvalidOffset("a"))"},
      {"EndBeforeStart", header({{"a", tensor("F32", "[2]", 0, 8)}, {"b", tensor("F32", "[1]", 8, 4)}}), 8,
       R"(InvalidOffset("b"))"},
      // The offsets are checked in data order, not in the header's order.
      {"GapListedFirst", header({{"b", tensor("F32", "[2]", 16, 24)}, {"a", tensor("F32", "[2]", 0, 8)}}), 24,
       R"(InvalidOffset("b"))"},
      {"OffsetBeforeSize", header({{"a", tensor("F32", "[" + two_to_32 + ", " + two_to_32 + "]", 4, 8)}}), 8,
       R"(InvalidOffset("a"))"},
      {"NameIsQuoted", header({{R"(a\"b\n)", tensor("U8", "[1]", 1, 2)}}), 2, R"(InvalidOffset("a\"b\n"))"},
      {"CountOverflow", header({{"a", tensor("F32", "[" + two_to_32 + ", " + two_to_32 + "]", 0, 0)}}), 0,
       "ValidationOverflow"},
      {"CountOverflowBeforeAZero", header({{"a", tensor("U8", "[" + two_to_32 + ", " + two_to_32 + ", 0]", 0, 0)}}), 0,
       "ValidationOverflow"},
      {"BitsOverflow", header({{"a", tensor("BOOL", "[" + two_to_61 + "]", 0, 0)}}), 0, "ValidationOverflow"},
      {"BitsJustFit", header({{"a", tensor("BOOL", "[" + two_to_61_less_1 + "]", 0, 0)}}), 0, "TensorInvalidInfo"},
      {"F4OddCount", header({{"a", tensor("F4", "[3]", 0, 2)}}), 2, "MisalignedSlice"},
      {"F6OddCount", header({{"a", tensor("F6_E3M2", "[2]", 0, 2)}}), 2, "MisalignedSlice"},
      {"OneByteTooFew", header({{"a", tensor("F32", "[2]", 0, 7)}}), 7, "TensorInvalidInfo"},
      {"OneByteTooMany", header({{"a", tensor("F32", "[2]", 0, 9)}}), 9, "TensorInvalidInfo"},
      {"ScalarNeedsFourBytes", header({{"a", tensor("F32", "[]", 0, 0)}}), 0, "TensorInvalidInfo"},
      {"EmptyShapeNeedsNoBytes", header({{"a", tensor("F32", "[0, 768]", 0, 4)}}), 4, "TensorInvalidInfo"},
      // The first failing entry in data order ends the parse.
      {"FirstFaultInDataOrder", header({{"late", tensor("F32", "[2]", 24, 32)}, {"early", tensor("F32", "[2]", 0, 9)}}), 32,
       "TensorInvalidInfo"},
      {"DataOneByteTooLong", header({{"a", tensor("F32", "[2]", 0, 8)}}), 9, "MetadataIncompleteBuffer"},
      {"DataOneByteTooShort", header({{"a", tensor("F32", "[2]", 0, 8)}}), 7, "MetadataIncompleteBuffer"},
      {"NoTensorsButData", "{}", 1, "MetadataIncompleteBuffer"},
      // A tensor that passes its own checks but ends far beyond the file.
      {"HugeEndDoesNotWrap", header({{"a", tensor("BOOL", "[" + two_to_61_less_1 + "]", 0, (std::uint64_t{1} << 61) - 1)}}), 8,
       "MetadataIncompleteBuffer"},
      {"LargestEndDoesNotWrap",
       header({{"a", tensor("U8", "[" + std::to_string(~std::uint64_t{0}) + "]", 0, ~std::uint64_t{0})}}), 8,
       "ValidationOverflow"},
      // A later entry of a repeated name replaces the earlier one, whose bytes
      // are then covered by no tensor.
      {"ReplacedEntryLeavesAGap",
       header({{"a", tensor("F32", "[2]", 0, 8)}, {"b", tensor("F32", "[1]", 8, 12)}, {"a", tensor("F32", "[1]", 0, 4)}}), 12,
       R"(InvalidOffset("b"))"},
      {"ReplacedEntryLeavesTheEnd",
       header({{"a", tensor("F32", "[1]", 0, 4)}, {"b", tensor("F32", "[1]", 4, 8)}, {"b", tensor("F32", "[0]", 4, 4)}}), 8,
       "MetadataIncompleteBuffer"},
      // A faulty tensor that no one would ever look up still fails the parse.
      {"UnusedTensorIsChecked",
       header({{"vision_model.head.probe", tensor("F32", "[1, 1, 2]", 0, 8)},
               {"text_model.embeddings.token_embedding.weight", tensor("F16", "[2, 2]", 8, 15)}}),
       15, "TensorInvalidInfo"},
  };
}

// The cases come from layout_cases at registration time, each named by its own name field.
INSTANTIATE_TEST_SUITE_P(Offsets, DataLayout, testing::ValuesIn(layout_cases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Two tensors with the same offsets: which one is reported depends on the
// order of equal entries, which is not fixed.
TEST(DataLayout, IdenticalOffsetsAreAnOverlap) {
  // The two entries have equal starts, so neither comes before the other in data order.
  const auto index =
      TensorIndex::parse(file_image(header({{"a", tensor("F32", "[1]", 0, 4)}, {"b", tensor("F32", "[1]", 0, 4)}}), 4));
  ASSERT_FALSE(index.has_value());
  const std::string rendering = index.error().to_string();
  // Either name is accepted; the test only fixes that an overlap is found.
  EXPECT_TRUE(rendering == R"(InvalidOffset("a"))" || rendering == R"(InvalidOffset("b"))") << rendering;
}

// ---- accepted files ----------------------------------------------------------

// Parses `file`, which must be accepted.
TensorIndex parse_ok(const Bytes& file) {
  auto index = TensorIndex::parse(file);
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  // The failure is already recorded; an index of no tensors is returned so the caller's later
  // checks run and fail instead of crashing.
  if (!index) return *TensorIndex::parse(file_image("{}"));
  return std::move(*index);
}

// Gathers tensor_names into a set so tests compare names without depending on the order they are
// listed in.
std::set<std::string_view> name_set(const TensorIndex& index) {
  const std::vector<std::string_view> names = index.tensor_names();
  return {names.begin(), names.end()};
}

// Checks that `name` is found with this type and shape, and that its bytes are
// the data-section bytes [start, start + length) of `file`.
void expect_tensor(const TensorIndex& index, const Bytes& file, std::string_view name, ElementType dtype,
                   std::vector<std::uint64_t> shape, std::uint64_t start, std::uint64_t length) {
  // Tags every failure below with the tensor's name.
  SCOPED_TRACE(std::string(name));
  const auto found = index.find(name);
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  EXPECT_EQ(found->dtype, dtype);
  EXPECT_EQ(found->shape, shape);
  // The data section is the file's tail, so its first byte lies data_section().size() bytes before
  // the end of the file.
  const std::uint8_t* data_start = file.data() + file.size() - index.data_section().size();
  // Compares addresses, not values: the lookup must view the file's own bytes at the tensor's
  // start offset.
  EXPECT_EQ(found->data.data(), data_start + start);
  EXPECT_EQ(found->data.size(), length);
  // Each byte must equal the pattern at its data-section offset, which catches a view shifted by
  // any amount.
  for (std::uint64_t i = 0; i < found->data.size(); ++i) EXPECT_EQ(found->data[i], data_byte(start + i));
  // The entry lookup finds the same tensor, in place.
  const TensorEntry* entry = index.find_entry(name);
  ASSERT_NE(entry, nullptr);
  // find_entry must point into the index's own entry array.
  EXPECT_GE(entry, index.entries().data());
  EXPECT_LT(entry, index.entries().data() + index.entries().size());
  EXPECT_EQ(index.name(*entry), name);
  EXPECT_EQ(entry->dtype, dtype);
  // shape(entry) yields a range of sizes, copied here into a vector to compare with the expected
  // shape.
  EXPECT_EQ(std::vector<std::uint64_t>(index.shape(*entry).begin(), index.shape(*entry).end()), shape);
  // Entry offsets are relative to the data section, and their difference is the byte length.
  EXPECT_EQ(entry->end - entry->start, length);
}

TEST(Accepted, EmptyHeaderHasNoTensors) {
  const Bytes file = file_image("{}");
  const TensorIndex index = parse_ok(file);
  EXPECT_TRUE(index.entries().empty());
  EXPECT_TRUE(index.tensor_names().empty());
  EXPECT_TRUE(index.data_section().empty());
  // Any name is absent from an empty index; both the error kind and its rendering are checked.
  const auto lookup = index.find("vision_model.embeddings.patch_embedding.weight");
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().kind(), TensorFileError::Kind::TensorNotFound);
  EXPECT_EQ(lookup.error().to_string(), R"(TensorNotFound("vision_model.embeddings.patch_embedding.weight"))");
  // find_entry signals absence with a null pointer rather than an error value.
  EXPECT_EQ(index.find_entry("vision_model.embeddings.patch_embedding.weight"), nullptr);
}

TEST(Accepted, WhitespaceAroundTheObject) {
  // Space, tab, carriage return and line feed are all allowed before and after the object.
  const Bytes file = file_image(" \t\r\n {\"a\": " + tensor("U8", "[1]", 0, 1) + "} \n\r\t  ", 1);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "a", ElementType::U8, {1}, 0, 1);
}

TEST(Accepted, CompactAndSpreadOutMembers) {
  // Mixes a compact array form, an object form after CRLF and tab, and an array form with spaces
  // inside every bracket; c has an empty shape, a scalar taking the one byte 3..4.
  const Bytes file = file_image("{\"a\":[\"U8\",[1],[0,1]],\"b\":\r\n\t{\"dtype\":\"U8\",\"shape\":[2],\"data_offsets\":[1,3]}\n,\"c\" :\n[ \"U8\" , [ ] , [ 3 , 4 ] ]}", 4);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "a", ElementType::U8, {1}, 0, 1);
  expect_tensor(index, file, "b", ElementType::U8, {2}, 1, 2);
  expect_tensor(index, file, "c", ElementType::U8, {}, 3, 1);
}

TEST(Accepted, ScalarTakesOneElement) {
  const Bytes file = file_image(header({{"s", tensor("F32", "[]", 0, 4)}}), 4);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "s", ElementType::F32, {}, 0, 4);
}

TEST(Accepted, EmptyTensorsShareOffsetsWithTheirNeighbours) {
  // The empty tensors sit at 0..0 and 8..8, the same starts as w and v; they cover no bytes, so
  // they are not overlaps.
  const Bytes file = file_image(header({{"w", tensor("F32", "[2]", 0, 8)},
                                        {"empty_before", tensor("F32", "[0, 768]", 0, 0)},
                                        {"empty_after", tensor("BF16", "[768, 0]", 8, 8)},
                                        {"also_before", tensor("U8", "[0]", 0, 0)},
                                        {"v", tensor("U8", "[2]", 8, 10)}}),
                                10);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "w", ElementType::F32, {2}, 0, 8);
  expect_tensor(index, file, "empty_before", ElementType::F32, {0, 768}, 0, 0);
  expect_tensor(index, file, "also_before", ElementType::U8, {0}, 0, 0);
  expect_tensor(index, file, "empty_after", ElementType::BF16, {768, 0}, 8, 0);
  expect_tensor(index, file, "v", ElementType::U8, {2}, 8, 2);
  // All five entries are kept, none merged into its neighbour.
  EXPECT_EQ(index.entries().size(), 5u);
}

TEST(Accepted, SubByteTypesPackTheirBits) {
  // F4 [2, 3] is 6 × 4 = 24 bits, F6_E2M3 [4] is 4 × 6 = 24 bits and F6_E3M2 [2, 2] the same, so
  // each takes three bytes.
  const Bytes file = file_image(header({{"f4", tensor("F4", "[2, 3]", 0, 3)},
                                        {"e2m3", tensor("F6_E2M3", "[4]", 3, 6)},
                                        {"e3m2", tensor("F6_E3M2", "[2, 2]", 6, 9)}}),
                                9);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "f4", ElementType::F4, {2, 3}, 0, 3);
  expect_tensor(index, file, "e2m3", ElementType::F6_E2M3, {4}, 3, 3);
  expect_tensor(index, file, "e3m2", ElementType::F6_E3M2, {2, 2}, 6, 3);
}

// Eight elements of every type take exactly its bits in bytes.
TEST(Accepted, EveryElementTypeWithItsSize) {
  for (std::size_t i = 0; i < std::size(kNamedElementTypes); ++i) {
    const NamedElementType& t = kNamedElementTypes[i];
    SCOPED_TRACE(std::string(t.name));
    // Row i of the table must name enumerator i, so the table's order matches the enumeration.
    EXPECT_EQ(static_cast<std::size_t>(t.type), i);
    // Eight elements of b bits take 8 × b bits, which is b bytes: for F6_E2M3, 48 bits make 6
    // bytes.
    const Bytes file = file_image(header({{"t", tensor(t.name, "[8]", 0, t.bits)}}), t.bits);
    const TensorIndex index = parse_ok(file);
    expect_tensor(index, file, "t", t.type, {8}, 0, t.bits);
    // One byte less is the wrong length.
    EXPECT_EQ(parse_outcome(file_image(header({{"t", tensor(t.name, "[8]", 0, t.bits - 1)}}), t.bits - 1)),
              "TensorInvalidInfo");
  }
}

TEST(Accepted, ArrayFormOfATensor) {
  // a uses the three-element array form, with dtype, shape and offsets in that order, and b the
  // object form, in the same header.
  const Bytes file = file_image(R"({"a": ["F32", [2], [0, 8]], "b": {"dtype": "U8", "shape": [1], "data_offsets": [8, 9]}})", 9);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "a", ElementType::F32, {2}, 0, 8);
  expect_tensor(index, file, "b", ElementType::U8, {1}, 8, 1);
}

TEST(Accepted, KeysInAnyOrderAndUnknownKeysIgnored) {
  // The known keys come in a shuffled order, the unknown key note appears twice with different
  // values, and the dtype is spelled with escapes that the test expects to read as F16.
  const Bytes file = file_image(
      R"({"a": {"data_offsets": [0, 2], "note": {"x": [1, -2.5e-3, {"y": null}], "z": "\u00e9"},)"
      R"( "shape": [1], "": true, "note": 1, "dtype": "F\u0031\u0036"}})",
      2);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "a", ElementType::F16, {1}, 0, 2);
}

TEST(Accepted, LaterEntryOfARepeatedNameWins) {
  // Both entries for a start at 0, yet only the later one, 0..4, is kept, and it alone covers the
  // four data bytes.
  const Bytes file = file_image(header({{"a", tensor("F32", "[2]", 0, 8)}, {"a", tensor("U8", "[2, 2]", 0, 4)}}), 4);
  const TensorIndex index = parse_ok(file);
  EXPECT_EQ(index.entries().size(), 1u);
  EXPECT_EQ(index.tensor_names(), std::vector<std::string_view>{"a"});
  expect_tensor(index, file, "a", ElementType::U8, {2, 2}, 0, 4);
}

TEST(Accepted, EscapedNamesAreDecoded) {
  const Bytes file = file_image(
      R"({"a\u005fb": ["U8", [1], [0, 1]], "\ud83d\ude00": ["U8", [1], [1, 2]], "q\"\\\/\n": ["U8", [1], [2, 3]],)"
      R"( "": ["U8", [1], [3, 4]], "caf)"
      "\xC3\xA9"
      R"(": ["U8", [1], [4, 5]]})",
      5);
  TensorIndex parsed = parse_ok(file);
  // Names must survive the index being moved.
  const TensorIndex index = std::move(parsed);
  expect_tensor(index, file, "a_b", ElementType::U8, {1}, 0, 1);
  expect_tensor(index, file, "\xF0\x9F\x98\x80", ElementType::U8, {1}, 1, 1);
  expect_tensor(index, file, "q\"\\/\n", ElementType::U8, {1}, 2, 1);
  expect_tensor(index, file, "", ElementType::U8, {1}, 3, 1);
  expect_tensor(index, file, "caf\xC3\xA9", ElementType::U8, {1}, 4, 1);
  // The raw spelling is not the name, and names match byte for byte.
  EXPECT_EQ(index.find(R"(a\u005fb)").error().to_string(), R"(TensorNotFound("a\\u005fb"))");
  EXPECT_EQ(index.find("A_B").error().to_string(), R"(TensorNotFound("A_B"))");
  EXPECT_EQ(index.find("a_b ").error().to_string(), R"(TensorNotFound("a_b "))");
  EXPECT_EQ(index.find("x\ty").error().to_string(), R"(TensorNotFound("x\ty"))");
  EXPECT_EQ(name_set(index), (std::set<std::string_view>{"a_b", "\xF0\x9F\x98\x80", "q\"\\/\n", "", "caf\xC3\xA9"}));
}

// Decoded names live in the index itself: a copy would view the original's
// storage, so the index can only be moved, and a move keeps the names valid.
static_assert(!std::is_copy_constructible_v<TensorIndex> && !std::is_copy_assignable_v<TensorIndex>);
static_assert(std::is_move_constructible_v<TensorIndex> && std::is_move_assignable_v<TensorIndex>);

TEST(Accepted, DecodedNamesSurviveMoveAssignment) {
  const Bytes file = file_image(R"({"a\u005fb": ["U8", [1], [0, 1]], "\u0063": ["U8", [1], [1, 2]]})", 2);
  // kept starts as an index already holding a parse, so the move assignment overwrites an existing
  // one.
  TensorIndex kept = parse_ok(file_image("{}"));
  {
    TensorIndex source = parse_ok(file);
    // source is destroyed when this block ends, so the checks below read names that must now live
    // in kept.
    kept = std::move(source);
  }
  expect_tensor(kept, file, "a_b", ElementType::U8, {1}, 0, 1);
  expect_tensor(kept, file, "c", ElementType::U8, {1}, 1, 1);
  EXPECT_EQ(name_set(kept), (std::set<std::string_view>{"a_b", "c"}));
}

TEST(Accepted, DataOrderIsIndependentOfMemberOrder) {
  // Members are listed c, a, b while the data runs a, b, c.
  const Bytes file = file_image(header({{"c", tensor("U8", "[4]", 12, 16)},
                                        {"a", tensor("F32", "[2]", 0, 8)},
                                        {"b", tensor("I16", "[2]", 8, 12)}}),
                                16);
  const TensorIndex index = parse_ok(file);
  expect_tensor(index, file, "a", ElementType::F32, {2}, 0, 8);
  expect_tensor(index, file, "b", ElementType::I16, {2}, 8, 4);
  expect_tensor(index, file, "c", ElementType::U8, {4}, 12, 4);
  ASSERT_EQ(index.entries().size(), 3u);
  // entries() is ordered by start offset, whatever the member order in the header.
  for (std::size_t i = 1; i < index.entries().size(); ++i) {
    EXPECT_LE(index.entries()[i - 1].start, index.entries()[i].start);
  }
  EXPECT_EQ(name_set(index), (std::set<std::string_view>{"a", "b", "c"}));
  // The data section is exactly the 16 bytes the three tensors tile.
  EXPECT_EQ(index.data_section().size(), 16u);
}

TEST(Accepted, LookupsCopyTheShape) {
  const Bytes file = file_image(header({{"m", tensor("U8", "[1, 2, 3]", 0, 6)}}), 6);
  const TensorIndex index = parse_ok(file);
  auto first = index.find("m");
  ASSERT_TRUE(first.has_value());
  // Changing the returned shape must not reach the index, since each find call gives its own
  // vector.
  first->shape[0] = 99;
  const auto second = index.find("m");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->shape, (std::vector<std::uint64_t>{1, 2, 3}));
}

// ---- robustness --------------------------------------------------------------

TEST(Robustness, DeepNestingInATensorStopsAtTheLimit) {
  // The header object is the first container, so the 127th bracket is the 128th.
  const std::string value(100'000, '[');
  // The text before the brackets is 6 bytes, so the 127th bracket sits at column 6 + 127 = 133.
  EXPECT_EQ(parse_outcome(file_image("{\"t\": " + value)), deserialization_error("recursion limit exceeded", 1, 133));
  // Here the tensor object is the second container, so the 126th bracket is the 128th, at column
  // 16 + 126 = 142.
  EXPECT_EQ(parse_outcome(file_image("{\"t\": {\"extra\": " + value + "}}")),
            deserialization_error("recursion limit exceeded", 1, 142));
  const std::string closed = std::string(50'000, '[') + std::string(50'000, ']');
  // Closing brackets follow, but the depth is exceeded while opening, so the position is the same
  // 133.
  EXPECT_EQ(parse_outcome(file_image("{\"t\": " + closed + "}")), deserialization_error("recursion limit exceeded", 1, 133));
}

TEST(Robustness, NestingJustBelowTheLimitIsRead) {
  // 126 brackets with the header object give a depth of 127, one under the limit, so the nesting
  // is read whole.
  const std::string text = "{\"t\": " + std::string(126, '[') + std::string(126, ']') + "}";
  // The nested array is then read as a tensor's array form whose first element should be the dtype
  // string, and that fault is reported at the closing brace, the text's last byte.
  EXPECT_EQ(parse_outcome(file_image(text)),
            deserialization_error("invalid type: sequence, expected a string", 1, static_cast<int>(text.size())));
}

// The line and column of the end of `text`.
std::pair<int, int> end_position(std::string_view text) {
  const std::size_t last_line_feed = text.rfind('\n');
  const int line = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  const int column = static_cast<int>(last_line_feed == std::string_view::npos ? text.size() : text.size() - last_line_feed - 1);
  return {line, column};
}

// A header that uses every JSON form the reader meets, with its data length.
const std::string& sample_header() {
  // Covers metadata with escapes, both tensor forms, a name with an escape and raw UTF-8, and an
  // ignored value holding every JSON type.
  static const std::string text =
      "{\"__metadata__\": {\"format\": \"pt\", \"n\\u00e9\": \"\\\"x\\\"\"},\n"
      " \"caf\xC3\xA9\": {\"dtype\": \"F32\", \"shape\": [2, 1], \"data_offsets\": [0, 8]},\n"
      " \"w\\u005f\xF0\x9F\x98\x80\": [\"U8\", [], [8, 9]],\n"
      " \"x\": {\"extra\": [true, false, null, -1.5e-3, 0, \"\\ud83d\\ude00\\n\", {}], \"dtype\": \"F4\",\n"
      "        \"shape\": [4], \"data_offsets\": [9, 11]}\n"
      "}";
  return text;
}
// F32 [2, 1] takes 8 bytes, the U8 scalar 1 and F4 [4] (16 bits) 2, so the data is 8 + 1 + 2 = 11
// bytes.
constexpr std::uint64_t kSampleDataLength = 11;

TEST(Robustness, SampleHeaderIsAccepted) {
  const Bytes file = file_image(sample_header(), kSampleDataLength);
  const TensorIndex index = parse_ok(file);
  // The escaped name in the sample decodes to w_ followed by the raw four-byte character.
  EXPECT_EQ(name_set(index), (std::set<std::string_view>{"caf\xC3\xA9", "w_\xF0\x9F\x98\x80", "x"}));
  expect_tensor(index, file, "x", ElementType::F4, {4}, 9, 2);
  // The metadata value's escaped quotes come back as plain quote characters.
  EXPECT_EQ(index.metadata().at("n\xC3\xA9"), "\"x\"");
}

// Every proper prefix of a valid header fails: inside a multi-byte character
// as cut UTF-8, elsewhere with an end-of-input error at the end of the text.
TEST(Robustness, EveryTruncatedHeaderFailsAtItsEnd) {
  const std::string& text = sample_header();
  // cut = 0 includes the empty header text; the full text is left out because it parses.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    const std::string_view prefix = std::string_view(text).substr(0, cut);
    SCOPED_TRACE(testing::Message() << "cut at " << cut << ": " << prefix);
    const std::string outcome = parse_outcome(file_image(prefix));
    // When check_utf8 reports a fault, the cut fell inside a multi-byte character and the parse
    // must report the same split point with error_len None.
    if (const auto utf8 = check_utf8(prefix)) {
      EXPECT_FALSE(utf8->error_len.has_value());
      EXPECT_EQ(outcome, "InvalidHeader(Utf8Error { valid_up_to: " + std::to_string(utf8->valid_up_to) + ", error_len: None })");
      continue;
    }
    // Otherwise the JSON reader ran out of text, so its error must sit at the prefix's end
    // position.
    const auto [line, column] = end_position(prefix);
    const std::string position = ", line: " + std::to_string(line) + ", column: " + std::to_string(column) + "))";
    // Which end-of-input message appears depends on what the cut interrupts, so any of the four is
    // accepted.
    const bool eof_error = outcome == deserialization_error("EOF while parsing a value", line, column) ||
                           outcome == deserialization_error("EOF while parsing an object", line, column) ||
                           outcome == deserialization_error("EOF while parsing a list", line, column) ||
                           outcome == deserialization_error("EOF while parsing a string", line, column);
    EXPECT_TRUE(eof_error) << outcome << " (wanted an end-of-input error" << position << ")";
  }
}

// Every cut of a whole file fails, with the kind for the part that is cut.
TEST(Robustness, EveryTruncatedFileFails) {
  const Bytes file = file_image(sample_header(), kSampleDataLength);
  // Offset just past the header text: cuts before it shorten the header, cuts after it the data.
  const std::size_t header_end = 8 + sample_header().size();
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    // The first `cut` bytes of the file, so the length prefix still claims the full header.
    const Bytes shorter(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string outcome = parse_outcome(shorter);
    // Fewer than 8 bytes leave no complete prefix; a cut inside the header leaves the declared
    // length longer than the file; a cut in the data leaves tensors reaching past the end.
    if (cut < 8) {
      EXPECT_EQ(outcome, "HeaderTooSmall");
    } else if (cut < header_end) {
      EXPECT_EQ(outcome, "InvalidHeaderLength");
    } else {
      EXPECT_EQ(outcome, "MetadataIncompleteBuffer");
    }
  }
}

// Headers with a few bytes changed must never crash the parse; when one is
// still accepted, every lookup must stay inside the data section.
TEST(Robustness, RandomlyChangedHeadersFailCleanly) {
  const std::string& text = sample_header();
  // Each replacement byte is drawn from this set; the sv suffix keeps the final NUL byte in the
  // view, which a plain C string would drop.
  constexpr std::string_view kReplacements = "{}[]\":, \n\\u0123456789-.eE+tfnul\"\xC3\xA9\xFF\x00"sv;
  // A fixed seed makes every run draw the same changes, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string changed = text;
    // One to three edits per round, each a replacement, an insertion or a removal at a random
    // position.
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at = random() % changed.size();
      const char replacement = kReplacements[random() % kReplacements.size()];
      switch (random() % 3) {
        case 0: changed[at] = replacement; break;
        case 1: changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), replacement); break;
        default: changed.erase(at, 1); break;
      }
    }
    // Half the rounds keep the right data length; the rest use 0 to 15 bytes.
    const Bytes file = file_image(changed, random() % 2 == 0 ? kSampleDataLength : random() % 16);
    const auto index = TensorIndex::parse(file);
    if (!index) {
      // A rejected header must still yield a non-empty rendering.
      EXPECT_FALSE(index.error().to_string().empty());
      continue;
    }
    ++accepted;
    // For an accepted header every listed name must be found, and its bytes must lie inside the
    // data section.
    for (std::string_view name : index->tensor_names()) {
      const auto found = index->find(name);
      ASSERT_TRUE(found.has_value()) << found.error().to_string();
      EXPECT_GE(found->data.data(), index->data_section().data());
      EXPECT_LE(found->data.data() + found->data.size(), index->data_section().data() + index->data_section().size());
    }
  }
  // Most changes break the header; some (a digit, a space) do not.
  EXPECT_LT(accepted, 4000);
}

TEST(Robustness, HundredThousandTensors) {
  constexpr std::uint64_t kCount = 100'000;
  std::string text = "{";
  // Listed from the last to the first, so the index has to sort them.
  for (std::uint64_t i = kCount; i-- > 0;) {
    // The first member follows the brace directly; later ones get a comma and line feed.
    if (text.size() > 1) text += ",\n";
    // Tensor i covers bytes 4i..4i+4, so together they tile 4 × kCount bytes.
    text += "\"layer." + std::to_string(i) + ".weight\": " + tensor("F32", "[1]", 4 * i, 4 * i + 4);
  }
  text += "}";
  const Bytes file = file_image(text, 4 * kCount);
  const TensorIndex index = parse_ok(file);
  EXPECT_EQ(index.entries().size(), kCount);
  EXPECT_EQ(index.tensor_names().size(), kCount);
  EXPECT_EQ(name_set(index).size(), kCount);
  // The first, the last and one in the middle are checked by offset; layer.54321 starts at 4 ×
  // 54321.
  expect_tensor(index, file, "layer.0.weight", ElementType::F32, {1}, 0, 4);
  expect_tensor(index, file, "layer.99999.weight", ElementType::F32, {1}, 4 * (kCount - 1), 4);
  expect_tensor(index, file, "layer.54321.weight", ElementType::F32, {1}, 4 * 54321, 4);
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

// A name given again: by default the later entry replaces the earlier one and
// the gap it leaves fails the parse; kept, both entries tile the data section,
// lookups find the later one and the repetition is listed once.
TEST(RepeatedNames, KeptEntriesTileTheDataAndLookupsFindTheLaterOne) {
  // In data order: a at 0..8, b at 8..12, a at 12..16, a at 16..20.
  const Bytes file = file_image(header({{"a", tensor("F32", "[2]", 0, 8)},
                                        {"b", tensor("F32", "[1]", 8, 12)},
                                        {"a", tensor("F32", "[1]", 12, 16)},
                                        {"a", tensor("U8", "[4]", 16, 20)}}),
                                20);
  // By default only the last a, at 16..20, stays, so the data begins with b at 8 and the bytes
  // 0..8 are covered by no tensor.
  EXPECT_EQ(parse_outcome(file), R"(InvalidOffset("b"))");

  // keep_replaced_entries keeps every entry and marks each earlier entry of a repeated name as
  // replaced.
  const auto index = TensorIndex::parse(file, HeaderParseOptions{.keep_replaced_entries = true});
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  ASSERT_EQ(index->entries().size(), 4u);
  std::vector<bool> replaced;
  for (const TensorEntry& entry : index->entries()) replaced.push_back(entry.replaced);
  // The flags follow the entries in data order: only b and the final a are unreplaced.
  EXPECT_EQ(replaced, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(index->repeated_names(), (std::vector<std::string_view>{"a"}));
  const auto a = index->find("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->dtype, ElementType::U8);
  EXPECT_EQ(a->data.size(), 4u);
  // find_entry returns the final a, at 16..20, not a replaced one.
  EXPECT_EQ(index->find_entry("a"), &index->entries()[3]);
}

// A name given twice over the same bytes: read as the later entry alone by
// default; kept, the earlier entry is there but the data section is checked
// without it, so the file parses and the other tensors stay checkable.
TEST(RepeatedNames, AnEntryRepeatedOverTheSameBytesParsesEitherWay) {
  // The second a covers exactly 0..8, the bytes of the first.
  const Bytes file = file_image(header({{"a", tensor("F32", "[2]", 0, 8)},
                                        {"b", tensor("F32", "[1]", 8, 12)},
                                        {"a", tensor("F16", "[4]", 0, 8)},
                                        {"c", tensor("U8", "[2]", 12, 14)}}),
                                14);
  // By default the later F16 entry replaces the earlier one over the same bytes, so no gap is
  // left.
  const auto read = TensorIndex::parse(file);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->entries().size(), 3u);
  EXPECT_EQ(read->find("a")->dtype, ElementType::F16);

  const auto kept = TensorIndex::parse(file, HeaderParseOptions{.keep_replaced_entries = true});
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  ASSERT_EQ(kept->entries().size(), 4u);
  EXPECT_EQ(kept->repeated_names(), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(kept->find("a")->dtype, ElementType::F16);
  // Exactly one entry is marked replaced: the earlier a.
  EXPECT_EQ(std::count_if(kept->entries().begin(), kept->entries().end(), [](const TensorEntry& e) { return e.replaced; }), 1);

  // Overlapping only in part, or over the bytes of another tensor, is still an offset fault.
  for (const auto& [start, end] : {std::pair<std::uint64_t, std::uint64_t>{0, 4}, {8, 12}}) {
    const Bytes overlapping = file_image(header({{"a", tensor("F32", "[2]", 0, 8)},
                                                 {"b", tensor("F32", "[1]", 8, 12)},
                                                 {"a", tensor("U8", "[" + std::to_string(end - start) + "]", start, end)}}),
                                         12);
    EXPECT_FALSE(TensorIndex::parse(overlapping, HeaderParseOptions{.keep_replaced_entries = true}).has_value())
        << start << ".." << end;
  }
}

// Elements come from an entry's bytes where they fit its shape, and from the
// shape where they do not: a kept earlier entry over the bytes of the one
// that replaced it is not held to them.
TEST(RepeatedNames, ElementsOfAnEntryWhoseBytesDoNotFitItsShapeComeFromItsShape) {
  // The earlier a claims three F32 elements, 12 bytes, over only 8 bytes 0..8; kept and replaced,
  // it is not held to that size.
  const Bytes file = file_image(header({{"a", tensor("F32", "[3]", 0, 8)},
                                        {"b", tensor("F32", "[1, 1]", 8, 12)},
                                        {"a", tensor("F16", "[2, 2]", 0, 8)}}),
                                12);
  const auto kept = TensorIndex::parse(file, HeaderParseOptions{.keep_replaced_entries = true});
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  std::vector<std::optional<std::uint64_t>> elements;
  // shape_elements gives each entry's element count as an optional value.
  for (const TensorEntry& entry : kept->entries()) elements.push_back(kept->shape_elements(entry));
  // In data order: the replaced "a", the later "a" (over the same bytes), "b".
  ASSERT_EQ(kept->entries().size(), 3u);
  EXPECT_TRUE(kept->entries()[0].replaced);
  // 3 comes from the shape [3], since 8 bytes cannot hold three F32 elements; 4 is F16 [2, 2] and
  // 1 is F32 [1, 1].
  EXPECT_EQ(elements, (std::vector<std::optional<std::uint64_t>>{3, 4, 1}));
}

TEST(RepeatedNames, ListedInOrderOfFirstRepetitionAlsoWhenNotKept) {
  // The index views the file's bytes: they must outlive it.
  const Bytes file = file_image(header({{"x", tensor("F32", "[0]", 0, 0)},
                                        {"y", tensor("F32", "[0]", 0, 0)},
                                        {"y", tensor("F32", "[0]", 0, 0)},
                                        {"x", tensor("F32", "[0]", 0, 0)},
                                        {"y", tensor("F32", "[0]", 0, 0)}}));
  const auto index = TensorIndex::parse(file);
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  // y repeats at the third member, before x repeats at the fourth, so y is listed first; each name
  // appears once however often it repeats.
  EXPECT_EQ(index->repeated_names(), (std::vector<std::string_view>{"y", "x"}));
  // Without the option only one entry per name remains.
  EXPECT_EQ(index->entries().size(), 2u);
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

// ---- the one-pass reader of common headers against the exact reader --------

// Whether the one-pass reader takes the header text.
bool fast_reader_takes(std::string_view text) {
  // The scratch index and hash vector are thrown away; only whether the reader took the text is
  // returned.
  TensorIndex scratch;
  std::vector<std::uint64_t> hashes;
  return FastHeaderReader::read(text, scratch, hashes);
}

// What a parse gives without the data section: the error, or the entries,
// metadata and repeated names.
std::string header_summary(const std::expected<TensorIndex, TensorFileError>& parsed) {
  // index_summary covers the whole parse; on failure it is returned as it stands.
  const std::string whole = index_summary(parsed);
  if (!parsed) return whole;
  std::string out;
  // On success a summary is built from the entries alone, leaving out the data bytes, which a
  // header-only parse does not have.
  for (const TensorEntry& entry : parsed->entries()) {
    out += std::string(parsed->name(entry)) + " " + std::string(element_type_name(entry.dtype)) + " " +
           std::to_string(entry.start) + ".." + std::to_string(entry.end) + (entry.replaced ? " replaced" : "") + " [";
    for (std::uint64_t size : parsed->shape(entry)) out += std::to_string(size) + ",";
    // found is 1 when looking up the entry's name returns this very entry, and 0 for a kept entry
    // replaced by a later one.
    out += "] found " + std::to_string(parsed->find_entry(parsed->name(entry)) == &entry) + "\n";
  }
  for (const auto& [key, value] : parsed->metadata()) out += "metadata " + key + "=" + value + "\n";
  for (std::string_view name : parsed->repeated_names()) out += "repeated " + std::string(name) + "\n";
  return out;
}

// The parse must give exactly what the exact reader alone gives, with and
// without kept repetitions; and from the header alone what it gives from
// the whole file, with no data.
void expect_readers_agree(const Bytes& file) {
  for (const bool keep : {false, true}) {
    const HeaderParseOptions options{.keep_replaced_entries = keep};
    const auto whole = TensorIndex::parse(file, options);
    // TensorIndex::parse may use the one-pass reader; its result must match a parse forced to the
    // exact reader.
    EXPECT_EQ(index_summary(whole), index_summary(parse_tensor_index(file, options, ReaderChoice::exact_only)))
        << (keep ? "keeping replaced entries" : "");
    // No eight-byte prefix, so there is no header-only comparison.
    if (file.size() < 8) continue;
    // head is the byte count header_bytes asks for, which can be less than the file when data
    // follows.
    const std::uint64_t head = TensorIndex::header_bytes(std::span<const std::uint8_t, 8>(file.data(), 8), file.size());
    const auto from_header = TensorIndex::parse_header(std::span(file).first(head), file.size(), options);
    EXPECT_EQ(header_summary(from_header), header_summary(whole)) << (keep ? "keeping replaced entries" : "");
    // When the header was parsed without its data, every current tensor's lookup must return empty
    // data.
    if (from_header && head < file.size()) {
      EXPECT_TRUE(from_header->data_section().empty());
      for (const TensorEntry& entry : from_header->entries()) {
        // Replaced entries are skipped, since looking up their name finds the later entry.
        if (!entry.replaced) {
          EXPECT_TRUE(from_header->find(from_header->name(entry))->data.empty());
        }
      }
    }
  }
}

struct ReaderCase {
  const char* name;
  std::string header;
  std::uint64_t data_length;
  bool fast;  // taken by the one-pass reader
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderReaders : public testing::TestWithParam<ReaderCase> {};

// The one-pass reader must take exactly the cases marked fast, and the two readers must agree on
// every case.
TEST_P(HeaderReaders, AgreeAndTheFastOneTakesOnlyCommonHeaders) {
  const ReaderCase& c = GetParam();
  EXPECT_EQ(fast_reader_takes(c.header), c.fast);
  expect_readers_agree(file_image(c.header, c.data_length));
}

// Writer-style members, compact.
std::string compact(std::string_view name, std::string_view dtype, std::string_view shape, std::uint64_t start,
                    std::uint64_t end) {
  // Writes one member with no spaces and keys in dtype, shape, data_offsets order.
  return "\"" + std::string(name) + "\":{\"dtype\":\"" + std::string(dtype) + "\",\"shape\":" + std::string(shape) +
         ",\"data_offsets\":[" + std::to_string(start) + "," + std::to_string(end) + "]}";
}

std::vector<ReaderCase> reader_cases() {
  // Thirteen 1s then a 2: fourteen sizes whose product is 2, matching the two data bytes 0..2.
  const std::string ones_then_two = "[" + [] {
    std::string out;
    for (int i = 0; i < 13; ++i) out += "1,";
    return out;
  }() + "2]";
  // The largest u64 in decimal, twenty digits.
  const std::string u64_max = std::to_string(~std::uint64_t{0});
  // NineteenNines and TwentyDigits fit a u64 while TwentyNines and TwentyOneDigits do not;
  // LeadingZero is declined because JSON forbids a leading zero before other digits.
  return {
      // Taken: what writers produce, and the freedom JSON leaves them.
      {"Empty", "{}", 0, true},
      {"EmptyWithSpace", " \t\r\n{ \n } \r\n", 0, true},
      {"Compact", "{" + compact("a", "F32", "[2,3]", 0, 24) + "," + compact("b", "U8", "[]", 24, 25) + "}", 25, true},
      {"MetadataFirst", "{\"__metadata__\":{\"format\":\"pt\",\"k\":\"\"}," + compact("a", "F16", "[4]", 0, 8) + "}", 8, true},
      {"MetadataLastAndNull", "{" + compact("a", "F16", "[4]", 0, 8) + ",\"__metadata__\":null}", 8, true},
      {"MetadataEmpty", "{\"__metadata__\" : { } }", 0, true},
      {"MetadataKeyRepeated", R"({"__metadata__":{"k":"1","k":"2"}})", 0, true},
      {"SpacesEverywhere",
       " {\n\t\"a\" :\r\n {\n  \"dtype\" : \"F32\" ,\n  \"shape\" : [ 2 , 3 ] ,\n  \"data_offsets\" : [ 0 , 24 ]\n } \n}\n ", 24, true},
      {"KeysDtypeOffsetsShape", R"({"a":{"dtype":"U8","data_offsets":[0,2],"shape":[2]}})", 2, true},
      {"KeysShapeDtypeOffsets", R"({"a":{"shape":[2],"dtype":"U8","data_offsets":[0,2]}})", 2, true},
      {"KeysShapeOffsetsDtype", R"({"a":{"shape":[2],"data_offsets":[0,2],"dtype":"U8"}})", 2, true},
      {"KeysOffsetsDtypeShape", R"({"a":{"data_offsets":[0,2],"dtype":"U8","shape":[2]}})", 2, true},
      {"KeysOffsetsShapeDtype", R"({"a":{"data_offsets":[0,2],"shape":[2],"dtype":"U8"}})", 2, true},
      // Compact until a late token: the member is read again in full.
      {"CompactUntilTheClosingBrace", R"({"a":{"dtype":"U8","shape":[2],"data_offsets":[0,2] },"b":{"dtype":"U8","shape":[],"data_offsets":[2,3]}})", 3, true},
      {"CompactUntilTheOffsets", R"({"a":{"dtype":"U8","shape":[2,1], "data_offsets":[0,2]}})", 2, true},
      {"SpaceInsideCompactOffsets", R"({"a":{"dtype":"U8","shape":[ 2 ],"data_offsets":[0, 2]}})", 2, true},
      {"OutOfDataOrder", "{" + compact("b", "U8", "[1]", 1, 2) + "," + compact("a", "U8", "[1]", 0, 1) + "}", 2, true},
      {"EqualOffsets", "{" + compact("z", "U8", "[0]", 0, 0) + "," + compact("y", "U8", "[0]", 0, 0) + "}", 0, true},
      {"RepeatedName",
       "{" + compact("a", "U8", "[1]", 0, 1) + "," + compact("b", "U8", "[1]", 1, 2) + "," + compact("a", "U8", "[1]", 2, 3) +
           "," + compact("a", "U8", "[0]", 3, 3) + "}",
       3, true},
      {"Utf8Names", "{" + compact("caf\xC3\xA9", "U8", "[1]", 0, 1) + "," + compact("\xF0\x9F\x98\x80", "U8", "[1]", 1, 2) + "}",
       2, true},
      {"EmptyName", "{" + compact("", "U8", "[1]", 0, 1) + "}", 1, true},
      {"OnesPadding", "{" + compact("a", "U8", ones_then_two, 0, 2) + "}", 2, true},
      {"LargestSize", "{" + compact("a", "U8", "[" + u64_max + "]", 0, 0) + "}", 0, true},
      {"NineteenNines", "{" + compact("a", "U8", "[9999999999999999999]", 0, 0) + "}", 0, true},
      {"TwentyDigits", "{" + compact("a", "U8", "[10000000000000000000]", 0, 0) + "}", 0, true},
      {"LargestOffset", "{" + compact("a", "U8", "[0]", ~std::uint64_t{0}, ~std::uint64_t{0}) + "}", 0, true},
      // Taken, then failed by the size checks exactly as the exact reader's entries are.
      {"CountOverflow", "{" + compact("a", "U8", "[4294967296,1,1,1,1,1,1,1,1,1,4294967296,0]", 0, 0) + "}", 0, true},
      {"Misaligned", "{" + compact("a", "F4", "[3]", 0, 2) + "}", 2, true},
      {"WrongLength", "{" + compact("a", "F32", "[3]", 0, 8) + "}", 8, true},
      {"Gap", "{" + compact("a", "U8", "[1]", 1, 2) + "}", 2, true},
      {"ShortData", "{" + compact("a", "U8", "[1]", 0, 1) + "}", 0, true},
      // Declined: another form, or a fault, which the exact reader then finds.
      {"EscapedName", "{" + compact("a\\u0062", "U8", "[1]", 0, 1) + "}", 1, false},
      {"EscapedMetadataKey", R"({"\u005f_metadata__":null})", 0, false},
      {"EscapedMetadataValue", R"({"__metadata__":{"k":"\n"}})", 0, false},
      {"EscapedDtype", R"({"a":{"dtype":"U\u0038","shape":[1],"data_offsets":[0,1]}})", 1, false},
      {"EscapedKeyInTensor", R"({"a":{"dtyp\u0065":"U8","shape":[1],"data_offsets":[0,1]}})", 1, false},
      {"UnknownKey", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1],"note":null}})", 1, false},
      {"ArrayForm", R"({"a":["U8",[1],[0,1]]})", 1, false},
      {"MissingKey", R"({"a":{"dtype":"U8","shape":[1]}})", 0, false},
      {"RepeatedKey", R"({"a":{"dtype":"U8","shape":[1],"shape":[1],"data_offsets":[0,1]}})", 1, false},
      {"UnknownDtype", "{" + compact("a", "f32", "[1]", 0, 4) + "}", 4, false},
      {"SecondMetadata", R"({"__metadata__":null,"__metadata__":null})", 0, false},
      {"MetadataNotStrings", R"({"__metadata__":{"k":1}})", 0, false},
      {"LeadingZero", "{" + compact("a", "U8", "[01]", 0, 1) + "}", 1, false},
      {"ZeroThenDigitInOffsets", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[00,1]}})", 1, false},
      {"NegativeSize", "{" + compact("a", "U8", "[-1]", 0, 1) + "}", 1, false},
      {"FractionalSize", "{" + compact("a", "U8", "[1.0]", 0, 1) + "}", 1, false},
      {"ExponentSize", "{" + compact("a", "U8", "[1e0]", 0, 1) + "}", 1, false},
      {"SizeBeyondU64", "{" + compact("a", "U8", "[18446744073709551616]", 0, 1) + "}", 1, false},
      {"TwentyNines", "{" + compact("a", "U8", "[99999999999999999999]", 0, 1) + "}", 1, false},
      {"TwentyOneDigits", "{" + compact("a", "U8", "[100000000000000000000]", 0, 1) + "}", 1, false},
      {"OffsetBeyondU64", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,18446744073709551616]}})", 1, false},
      {"OnesThenFraction", "{" + compact("a", "U8", "[1,1,1,1,1,1,1,1,1.5]", 0, 1) + "}", 1, false},
      {"OnesThenTrailingComma", "{" + compact("a", "U8", "[1,1,1,1,1,1,1,1,]", 0, 1) + "}", 1, false},
      {"OnesUnclosed", "{\"a\":{\"dtype\":\"U8\",\"shape\":[1,1,1,1,1,1,1,1,1,1,1,1", 0, false},
      {"ThreeOffsets", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1,2]}})", 1, false},
      {"TrailingCommaInTensor", R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1],}})", 1, false},
      {"TrailingCommaInHeader", "{" + compact("a", "U8", "[1]", 0, 1) + ",}", 1, false},
      {"TrailingCharacters", "{" + compact("a", "U8", "[1]", 0, 1) + "}x", 1, false},
      {"ZeroPadding", std::string("{}\0", 3), 0, false},
      {"ControlByteInName", "{" + compact("a\tb", "U8", "[1]", 0, 1) + "}", 1, false},
      {"NotAnObject", "[]", 0, false},
      // A syntax error after a content fault: the syntax error wins.
      {"SyntaxAfterContentFault", R"({"a":{"dtype":"U8"},"b":{"dtype":"U8","shape":[1],"data_offsets":[0,1]})", 1, false},
  };
}

// Each case is named by its own name field.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderReaders, testing::ValuesIn(reader_cases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// Kept hashes follow the entries through repetitions and reordering, from either reader.
TEST(HeaderReaders, KeptNameHashesFollowTheEntries) {
  // Reuses the reader cases to cover both readers, with and without kept repetitions.
  for (const ReaderCase& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = file_image(c.header, c.data_length);
    for (const bool keep_replaced : {false, true}) {
      for (const ReaderChoice reading : {ReaderChoice::fast_where_it_can, ReaderChoice::exact_only}) {
        const auto parsed = parse_tensor_index(
            file, HeaderParseOptions{.keep_replaced_entries = keep_replaced, .keep_name_hashes = true}, reading);
        // A failed parse has no hashes to compare.
        if (!parsed) continue;
        // keep_name_hashes keeps one hash per entry, parallel to entries().
        ASSERT_EQ(parsed->name_hashes().size(), parsed->entries().size());
        for (std::size_t i = 0; i < parsed->entries().size(); ++i) {
          // Each stored hash must equal NameTable::hash of its entry's name, even after the
          // entries are put in data order.
          EXPECT_EQ(parsed->name_hashes()[i], NameTable::hash(parsed->name(parsed->entries()[i])));
        }
      }
    }
    // The default parse keeps no hashes.
    const auto without = TensorIndex::parse(file);
    if (without) {
      EXPECT_TRUE(without->name_hashes().empty());
    }
  }
}

// A header the one-pass reader takes, with every kind of token and spacing.
const std::string& common_header() {
  // a is given twice, keys come in three different orders across the members, spaces appear in
  // only parts of a shape, one name is raw UTF-8, and white space follows the object.
  static const std::string text =
      "{\"__metadata__\":{\"format\":\"pt\"},\n"
      "  \"a\": {\"dtype\": \"F32\", \"shape\": [2, 1,1,1,1,1,1,1,1, 3], \"data_offsets\": [0, 24]},\r\n"
      "\t\"b\":{\"data_offsets\":[24,25],\"dtype\":\"U8\",\"shape\":[]},\"a\" : {\"shape\":[0],\"dtype\":\"BF16\","
      "\"data_offsets\":[25,25]},\"\xC3\xA9\":{\"dtype\":\"F4\",\"shape\":[2],\"data_offsets\":[25,26]} }  ";
  return text;
}
// a's shape has 2 × 3 = 6 F32 elements, 24 bytes; b one U8 byte; the later a none; the last tensor
// F4 [2], 8 bits: 24 + 1 + 0 + 1 = 26.
constexpr std::uint64_t kCommonDataLength = 26;

TEST(HeaderReaders, TakeTheCommonHeader) {
  EXPECT_TRUE(fast_reader_takes(common_header()));
  expect_readers_agree(file_image(common_header(), kCommonDataLength));
}

// Numbers of every length from 1 to 21 digits, read eight digits at a time
// where they can be: the same values, or the same overflow, as the exact reader.
TEST(HeaderReaders, AgreeOnNumbersOfEveryLength) {
  // The patterns give prefixes of one to 21 digits: mixed digits, all nines, a one and zeros, and
  // the u64 maximum followed by digits that stay within range or go one past it.
  const std::string digit_patterns[] = {"12345678901234567890123", "99999999999999999999999", "10000000000000000000000",
                                        "18446744073709551615999", "18446744073709551616000"};
  for (const std::string& pattern : digit_patterns) {
    for (std::size_t length = 1; length <= 21; ++length) {
      const std::string number = pattern.substr(0, length);
      SCOPED_TRACE(number);
      // As a size of a one-element shape with matching offsets, and as an end offset.
      const std::string as_size = "{\"t\":{\"dtype\":\"U8\",\"shape\":[" + number + "],\"data_offsets\":[0," + number + "]}}";
      expect_readers_agree(file_image(as_size, 0));
      // Numbers under 20 digits always fit a u64; at 20 digits both strings have equal length, so
      // comparing them as strings compares their values.
      const bool fits = length < 20 || (length == 20 && number <= "18446744073709551615");
      EXPECT_EQ(fast_reader_takes(as_size), fits);
      // Capped at 2^62 so the header size plus the number still fits the file size below.
      if (fits && std::stoull(number) <= (std::uint64_t{1} << 62)) {
        // Read from the header alone, as from a file that long: the value itself, from both readers.
        const Bytes head = file_image(as_size, 0);
        // The file size claims the data follows the header, though only the header bytes are
        // passed.
        const std::uint64_t file_size = head.size() + std::stoull(number);
        const auto fast = parse_tensor_index(head, file_size, {}, ReaderChoice::fast_where_it_can);
        ASSERT_TRUE(fast.has_value()) << fast.error().to_string();
        EXPECT_EQ(fast->entries().front().end, std::stoull(number));
        EXPECT_EQ(header_summary(fast), header_summary(parse_tensor_index(head, file_size, {}, ReaderChoice::exact_only)));
      }
      // Here the number is both offsets of an empty tensor, while u covers the one real data byte
      // at 0..1.
      expect_readers_agree(file_image("{\"t\":{\"dtype\":\"U8\",\"shape\":[0],\"data_offsets\":[" + number + "," +
                                          number + "]},\"u\":{\"dtype\":\"U8\",\"shape\":[1,1],\"data_offsets\":[0,1]}}",
                                      1));
      // A number followed by more digits than fit in the word it is read by.
      expect_readers_agree(file_image("{\"t\":{\"dtype\":\"U8\",\"shape\":[" + number + "1234567],\"data_offsets\":[0,0]}}", 0));
    }
  }
}

// Every cut of the header falls back to the exact reader, whose error stands.
TEST(HeaderReaders, AgreeOnEveryTruncation) {
  const std::string& text = common_header();
  // Every prefix from the empty text to one byte short.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    const std::string_view prefix = std::string_view(text).substr(0, cut);
    // Cutting only the trailing white space leaves a complete header.
    EXPECT_EQ(fast_reader_takes(prefix), cut > text.rfind('}'));
    // The data length stays 26, so even an accepted prefix is compared against the whole data.
    expect_readers_agree(file_image(prefix, kCommonDataLength));
  }
}

// Each byte changed to each of a set of bytes, inserted before, or removed.
TEST(HeaderReaders, AgreeOnEverySmallChange) {
  const std::string& text = common_header();
  // Each byte of this set is tried at every position, as a replacement and as an insertion; the sv
  // suffix keeps the final NUL byte in the set.
  constexpr std::string_view kBytes = "{}[]\":, \n\\01289-.eEu\xC3\x00"sv;
  for (std::size_t at = 0; at < text.size(); ++at) {
    SCOPED_TRACE(testing::Message() << "at " << at);
    for (char byte : kBytes) {
      std::string changed = text;
      changed[at] = byte;
      expect_readers_agree(file_image(changed, kCommonDataLength));
      // changed is reset from text so each edit is tested alone.
      changed = text;
      changed.insert(at, 1, byte);
      expect_readers_agree(file_image(changed, kCommonDataLength));
    }
    std::string shorter = text;
    // Then the byte at `at` is removed.
    shorter.erase(at, 1);
    expect_readers_agree(file_image(shorter, kCommonDataLength));
  }
}

// ---- shapes, read from the header text -------------------------------------

TEST(TensorShapeRange, ReadsTheSizesInEitherReadersSpelling) {
  // a uses the array form with spaces and a line break inside its shape; b has an empty shape; c
  // has eleven sizes with spaces among them.
  const Bytes file = file_image(
      "{\"a\": [\"U8\", [ 2 ,\n 3\t], [0, 6]], \"b\":{\"dtype\":\"U8\",\"shape\":[],\"data_offsets\":[6,7]},"
      "\"c\":{\"dtype\":\"U8\",\"shape\":[ 1 , 1,1,1,1,1,1,1,1,1 ,7 ],\"data_offsets\":[7,14]}}",
      14);
  const TensorIndex index = parse_ok(file);
  ASSERT_EQ(index.entries().size(), 3u);
  // shape reads the sizes from the header text, whichever spelling the member used.
  const TensorShape a = index.shape(index.entries()[0]);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(std::vector<std::uint64_t>(a.begin(), a.end()), (std::vector<std::uint64_t>{2, 3}));
  // A forward range: an iterator can be copied and read again.
  auto it = a.begin();
  // Post-increment returns the old position, which must still read 2 after the iterator has moved
  // on.
  const auto copy = it++;
  EXPECT_EQ(*copy, 2u);
  EXPECT_EQ(*it, 3u);
  EXPECT_EQ(++it, a.end());
  const TensorShape b = index.shape(index.entries()[1]);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.size(), 0u);
  const TensorShape c = index.shape(index.entries()[2]);
  EXPECT_EQ(c.size(), 11u);
  EXPECT_EQ(*std::next(c.begin(), 10), 7u);
  // element_count multiplies the sizes: ten ones and a 7 give 7, and 2 × 3 gives 6.
  EXPECT_EQ(TensorIndex::element_count(index.entries()[2]), 7u);
  EXPECT_EQ(TensorIndex::element_count(index.entries()[0]), 6u);
}

// A shape of a hundred thousand sizes, kept as its text: read back whole.
TEST(TensorShapeRange, ReadsALongShape) {
  std::string shape = "[";
  // Every thousandth size is followed by a space, so the shape is not entirely compact.
  for (int i = 0; i < 100'000; ++i) shape += i % 1000 == 999 ? "1, " : "1,";
  shape += "3]";
  // 100,000 ones and a 3 make three F32 elements, 12 bytes.
  const Bytes file = file_image(header({{"ones", tensor("F32", shape, 0, 12)}}), 12);
  // The header text is the file less its 8-byte prefix and its 12 data bytes.
  EXPECT_TRUE(fast_reader_takes(std::string_view(reinterpret_cast<const char*>(file.data()) + 8, file.size() - 20)));
  expect_readers_agree(file);
  const TensorIndex index = parse_ok(file);
  const TensorShape sizes = index.shape(index.entries().at(0));
  EXPECT_EQ(sizes.size(), 100'001u);
  // Multiplying every size gives 3 and counting the ones gives 100,000, so each size was read once
  // and in full.
  std::uint64_t product = 1;
  std::uint64_t count = 0;
  for (std::uint64_t size : sizes) {
    product *= size;
    count += size == 1 ? 1 : 0;
  }
  EXPECT_EQ(product, 3u);
  EXPECT_EQ(count, 100'000u);
  EXPECT_EQ(TensorIndex::element_count(index.entries()[0]), 3u);
  // find copies all 100,001 sizes into its shape vector.
  EXPECT_EQ(index.find("ones")->shape.size(), 100'001u);
}

}  // namespace
}  // namespace tolva
