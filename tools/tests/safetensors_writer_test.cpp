/*
 * Tests the safetensors writer, from planned tensors to bytes. safetensors_layout and
 * safetensors_header must produce an exact JSON header with data offsets, padding to eight bytes
 * and escaped names. They must also refuse each impossible plan with an exact message before
 * anything is written. write_safetensors is then checked on disk: the data section is left as a
 * hole unless zeros are asked for, an existing file is replaced whole, and a file that cannot be
 * finished is removed. Files are read back through the 8-byte little-endian header length that
 * opens each file.
 */
#include "tolva/tools/safetensors_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tolva/tools/siglip_inventory.hpp"

namespace tolva {
namespace {

using test::read_file;
using test::TempDir;

constexpr auto max64 = std::numeric_limits<std::uint64_t>::max();

// Decodes the first eight bytes as a little-endian length, with byte 7 the most significant: the
// bytes 08 00 00 00 00 00 00 00 give 8. The string must hold at least eight bytes.
std::uint64_t header_length_field(const std::string& file) {
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(file[i]);
  return length;
}

// Each tensor's offsets start where the previous one ends. a is 2 × 4 = 8 bytes at [0,8]; six
// 4-bit elements are 24 bits, or 3 bytes, at [8,11]; the scalar BF16 takes 2 bytes at [11,13]. So
// the data section is 13 bytes.
TEST(SafetensorsHeader, SmallCaseExactBytes) {
  const std::vector<PlannedTensor> tensors = {
      {"a", "F32", {2}},        // 8 bytes
      {"b\"c", "F4", {6}},      // 6 elements of 4 bits: 3 bytes
      {"s", "BF16", {}},        // a scalar: 2 bytes
  };
  // 196 bytes of JSON, padded with 4 spaces to 8 + 200 = 208.
  const std::string expected =
      R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
      R"("b\"c":{"dtype":"F4","shape":[6],"data_offsets":[8,11]},)"
      R"("s":{"dtype":"BF16","shape":[],"data_offsets":[11,13]}}    )";
  const auto layout = safetensors_layout(tensors);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->header, expected);
  EXPECT_EQ(layout->data_size, 13u);
  EXPECT_EQ(layout->file_size(), 8u + 200u + 13u);
  EXPECT_EQ(safetensors_header(tensors).value(), expected);

  // Without metadata, the one-tensor header is 54 bytes, padded with 2 spaces to 56 so that 8 + 56
  // = 64.
  const std::string bare = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}}  )";
  EXPECT_EQ(safetensors_header(std::span(tensors).first(1), {.metadata = false}).value(), bare);
}

TEST(SafetensorsHeader, PaddingMakesTheDataStartOnEightBytes) {
  // "{}" is 2 bytes and gets 6 spaces, giving 8 + 8 = 16. The metadata-only header is already 32
  // bytes, giving 8 + 32 = 40, so it gets no padding.
  EXPECT_EQ(safetensors_header({}, {.metadata = false}).value(), "{}      ");
  EXPECT_EQ(safetensors_header({}).value(), R"({"__metadata__":{"format":"pt"}})");
  // Names of 0 to 15 bytes move the header length through every remainder modulo 8, so each
  // padding amount is reached. The trailing spaces must always number fewer than 8.
  for (std::size_t length = 0; length < 16; ++length) {
    const std::vector<PlannedTensor> tensors = {{std::string(length, 'n'), "U8", {length}}};
    const auto header = safetensors_header(tensors).value();
    EXPECT_EQ((8 + header.size()) % 8, 0u) << length;
    EXPECT_LT(header.size() - header.find_last_not_of(' ') - 1, 8u) << length;
  }
}

// The zero-element tensor occupies [0,0], so the next tensor also starts at 0. Four F6_E2M3
// elements are 24 bits, or 3 bytes, at [3,6].
TEST(SafetensorsHeader, EmptyTensorsShareTheirOffsetWithTheNext) {
  const std::vector<PlannedTensor> tensors = {
      {"empty", "F32", {0, 768}}, {"next", "U8", {3}}, {"F6", "F6_E2M3", {4}}};
  EXPECT_EQ(safetensors_header(tensors, {.metadata = false}).value(),
            R"({"empty":{"dtype":"F32","shape":[0,768],"data_offsets":[0,0]},)"
            R"("next":{"dtype":"U8","shape":[3],"data_offsets":[0,3]},)"
            R"("F6":{"dtype":"F6_E2M3","shape":[4],"data_offsets":[3,6]}} )");
}

TEST(SafetensorsHeader, NamesAreEscapedAsJsonStrings) {
  const std::vector<PlannedTensor> tensors = {{"q\"b\\n\nt\tc\x01\x1f é", "U8", {}}};
  EXPECT_EQ(safetensors_header(tensors, {.metadata = false}).value(),
            "{\"q\\\"b\\\\n\\nt\\tc\\u0001\\u001f \xc3\xa9\":"
            "{\"dtype\":\"U8\",\"shape\":[],\"data_offsets\":[0,1]}} ");
}

TEST(SafetensorsHeader, RefusesWhatNoReaderAccepts) {
  struct Case {
    const char* what;
    std::vector<PlannedTensor> tensors;
    std::string error;
  };
  // The most bytes one tensor can have: its bits must fit in 64 bits.
  constexpr std::uint64_t largest = (1ull << 61) - 1;
  // Some worked cases. [1ull << 62] of F32 has few enough elements, but 2^62 × 32 = 2^67 bits.
  // [2^32, 2^32, 0] multiplies to zero yet is refused, because the product overflows before the
  // zero is reached. Nine tensors of 2^61 − 1 bytes pass 2^64 only at t8. Four of them sum to 2^63
  // − 4 = 9223372036854775804, which fits in 64 bits yet is refused as a file's data.
  const std::vector<Case> cases = {
      {"unknown element type", {{"t", "f32", {1}}}, R"(tensor "t": unknown element type "f32")"},
      {"odd count of four-bit elements",
       {{"t", "F4", {3}}},
       R"(tensor "t": shape [3] of F4 is 12 bits, not a whole number of bytes)"},
      {"six-bit elements not filling bytes",
       {{"t", "F6_E3M2", {2, 1}}},
       R"(tensor "t": shape [2, 1] of F6_E3M2 is 12 bits, not a whole number of bytes)"},
      {"element count overflows",
       {{"t", "U8", {1ull << 32, 1ull << 32}}},
       R"(tensor "t": shape [4294967296, 4294967296] of U8 overflows 64 bits)"},
      {"an intermediate product overflows even if a later size is zero",
       {{"t", "U8", {1ull << 32, 1ull << 32, 0}}},
       R"(tensor "t": shape [4294967296, 4294967296, 0] of U8 overflows 64 bits)"},
      {"bits overflow", {{"t", "F32", {1ull << 62}}},
       R"(tensor "t": shape [4611686018427387904] of F32 overflows 64 bits)"},
      {"saturated size", {{"t", "U8", {max64, 2}}},
       R"(tensor "t": shape [18446744073709551615, 2] of U8 overflows 64 bits)"},
      {"bits overflow one past the largest byte tensor", {{"t", "U8", {1ull << 61}}},
       R"(tensor "t": shape [2305843009213693952] of U8 overflows 64 bits)"},
      {"data section overflows",
       {{"t0", "U8", {largest}}, {"t1", "U8", {largest}}, {"t2", "U8", {largest}},
        {"t3", "U8", {largest}}, {"t4", "U8", {largest}}, {"t5", "U8", {largest}},
        {"t6", "U8", {largest}}, {"t7", "U8", {largest}}, {"t8", "U8", {largest}}},
       R"(tensor "t8": the data section overflows 64 bits)"},
      {"data section too large for a file",
       {{"t0", "U8", {largest}}, {"t1", "U8", {largest}}, {"t2", "U8", {largest}},
        {"t3", "U8", {largest}}},
       "data section of 9223372036854775804 bytes is too large for a file"},
      {"duplicate name",
       {{"t", "U8", {1}}, {"u", "U8", {1}}, {"t", "U8", {1}}},
       R"(tensor "t": the name occurs twice)"},
      {"reserved name",
       {{"__metadata__", "U8", {1}}},
       R"(tensor "__metadata__": the name is reserved for the header's metadata)"},
      {"invalid UTF-8", {{"bad\xff", "U8", {1}}}, "tensor \"bad\xff\": the name is not valid UTF-8"},
      {"encoded surrogate", {{"\xed\xa0\x80", "U8", {1}}},
       "tensor \"\xed\xa0\x80\": the name is not valid UTF-8"},
      {"overlong encoding", {{"\xc0\xaf", "U8", {1}}},
       "tensor \"\xc0\xaf\": the name is not valid UTF-8"},
      {"truncated sequence", {{"\xe2\x82", "U8", {1}}},
       "tensor \"\xe2\x82\": the name is not valid UTF-8"},
  };
  // Each case must fail in safetensors_layout itself, with its exact message.
  for (const Case& c : cases) {
    const auto layout = safetensors_layout(c.tensors);
    ASSERT_FALSE(layout.has_value()) << c.what;
    EXPECT_EQ(layout.error(), c.error) << c.what;
  }
}

TEST(SafetensorsHeader, AcceptsTheLargestSizesThatFit) {
  // Three tensors of 2^61 − 1 bytes each are accepted, one fewer than the refused four. b holds 2
  // × (2^61 − 1) four-bit elements, the same byte count as the others. The first name ends in a
  // valid four-byte UTF-8 sequence.
  constexpr std::uint64_t largest = (1ull << 61) - 1;
  const std::vector<PlannedTensor> tensors = {{"valid \xf4\x8f\xbf\xbf", "U8", {largest}},
                                           {"b", "F4", {2, largest}},
                                           {"c", "U8", {largest}}};
  const auto layout = safetensors_layout(tensors);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->data_size, 3 * largest);
}

TEST(SafetensorsHeader, HeaderLengthLimitOfReaders) {
  // With metadata, this one-tensor header is 83 bytes besides the name.
  const auto header_of = [](std::size_t name_length) {
    return safetensors_layout(std::vector<PlannedTensor>{{std::string(name_length, 'n'), "U8", {1}}});
  };
  // With a name of 100000000 − 83 bytes the header is exactly 100000000 bytes, a multiple of 8, so
  // it needs no padding. One more byte makes 100000001, padded to 100000008 so that the data
  // starts on eight bytes, and the limit refuses that.
  const auto at_limit = header_of(100000000 - 83);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->header.size(), 100000000u);
  const auto over = header_of(100000000 - 82);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "header of 100000008 bytes exceeds the 100000000-byte limit of readers");
}

struct FileStat {
  std::uint64_t size;
  std::uint64_t allocated;
};

// st_blocks counts 512-byte units, so allocated is the disk space actually used. For a sparse file
// it stays far below size.
FileStat stat_file(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_blocks) * 512};
}

TEST(WriteSafetensors, BaseGeometryDataSectionIsAHole) {
  TempDir dir;
  // 92884224 F16 elements at 2 bytes each make 185768448 bytes of data. Less than 1 MiB allocated
  // shows the data section was left as a hole, and zeros_from confirms it still reads back as
  // zeros.
  const auto tensors = siglip_vision_tensors(Geometry::base(), "F16");
  const auto path = dir / "model.safetensors";
  const auto written = write_safetensors(path, tensors);
  ASSERT_TRUE(written.has_value()) << written.error();

  const std::string header = safetensors_header(tensors).value();
  const std::uint64_t data_size = 92884224ull * 2;
  const FileStat st = stat_file(path);
  EXPECT_EQ(st.size, 8 + header.size() + data_size);
  EXPECT_LT(st.allocated, 1u << 20);  // the header's pages only, not 186 MB

  const std::string start = read_file(path, 8 + header.size());
  EXPECT_EQ(header_length_field(start), header.size());
  EXPECT_EQ(start.substr(8), header);
  EXPECT_TRUE(test::zeros_from(path, 8 + header.size()));
}

TEST(WriteSafetensors, ZerosAreWrittenWhenAsked) {
  TempDir dir;
  // 3 × 70000 = 210000 F32 elements make 840000 bytes. At least that much allocated space shows
  // the zeros reached the disk rather than being left as a hole.
  const std::vector<PlannedTensor> tensors = {{"w", "F32", {3, 70000}}};
  const auto path = dir / "model.safetensors";
  ASSERT_TRUE(write_safetensors(path, tensors, {.header = {.metadata = false},
                                                .fill = DataFill::zeros}));
  const std::string header = safetensors_header(tensors, {.metadata = false}).value();
  const FileStat st = stat_file(path);
  EXPECT_EQ(st.size, 8 + header.size() + 840000);
  EXPECT_GE(st.allocated, 840000u);
  const std::string file = read_file(path);
  EXPECT_EQ(header_length_field(file), header.size());
  EXPECT_EQ(file.substr(8, header.size()), header);
  EXPECT_EQ(file.find_first_not_of('\0', 8 + header.size()), std::string::npos);
}

TEST(WriteSafetensors, ReplacesAnExistingFileWhole) {
  TempDir dir;
  const auto path = dir / "model.safetensors";
  ASSERT_TRUE(write_safetensors(path, std::vector<PlannedTensor>{{"big", "U8", {100000}}}));
  ASSERT_TRUE(write_safetensors(path, std::vector<PlannedTensor>{}, {.header = {.metadata = false}}));
  // The 16 expected bytes are the length 8, then "{}" and 6 spaces; nothing of the earlier
  // 100000-byte data may remain. The explicit length is needed because the literal holds NUL
  // bytes.
  EXPECT_EQ(read_file(path), std::string("\x08\0\0\0\0\0\0\0{}      ", 16));
}

TEST(WriteSafetensors, ErrorsNameThePathAndTheCause) {
  TempDir dir;
  const auto missing = dir / "no-such-directory" / "model.safetensors";
  const auto written = write_safetensors(missing, std::vector<PlannedTensor>{});
  ASSERT_FALSE(written.has_value());
  // The message carries both the path and the system's error text.
  EXPECT_EQ(written.error(), "cannot create " + missing.string() + ": No such file or directory");

  // Bad tensors are refused before the file is created.
  const auto path = dir / "model.safetensors";
  // One F4 element is 4 bits, not a whole byte, so the plan is refused and no file appears at
  // path.
  const auto refused = write_safetensors(path, std::vector<PlannedTensor>{{"t", "F4", {1}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Runs in a child process: a file size limit makes extending the file fail
// with EFBIG, and neither fill may leave a file behind.
[[noreturn]] void write_beyond_file_size_limit(const std::filesystem::path& path) {
  // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of ending the process,
  // so write_safetensors sees the error. The limit is 1 MiB and the tensor 2 << 20 bytes, 2 MiB,
  // so the data cannot fit with either fill.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1 << 20, 1 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::vector<PlannedTensor> tensors = {{"t", "U8", {2 << 20}}};
  const auto hole = write_safetensors(path, tensors);
  const bool hole_ok = !hole && hole.error() == "cannot write " + path.string() +
                                                    ": File too large" &&
                       !std::filesystem::exists(path);
  const auto zeros = write_safetensors(path, tensors, {.fill = DataFill::zeros});
  const bool zeros_ok = !zeros && !std::filesystem::exists(path);
  // The exit status reports both checks to EXPECT_EXIT, which expects 0.
  std::exit(hole_ok && zeros_ok ? 0 : 1);
}

TEST(WriteSafetensors, FileThatCannotBeCompletedIsRemoved) {
  TempDir dir;
  // EXPECT_EXIT runs the function in a child process, so the file size limit and the ignored
  // signal do not carry over to the other tests.
  EXPECT_EXIT(write_beyond_file_size_limit(dir / "model.safetensors"),
              testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolva
