#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tolva/cli/tensor_listing.hpp"
#include "tolva/cli/tensor_listing_render.hpp"

namespace tolva::cli {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Row {
  std::string_view name;
  ElementType dtype;
  std::vector<std::uint64_t> shape;
  std::uint64_t elements;
  std::uint64_t bytes;
  std::size_t file;
  std::uint64_t offset;
};

// Cells of every width a column can take: names escaped or of several bytes a
// character, shapes of any rank, numbers at each count of digits and
// separators, byte sizes in each unit.
const Row kRows[] = {
    {"a", ElementType::F32, {}, 1, 4, 0, 0},
    {"caf\xc3\xa9.\xe2\x82\xac", ElementType::BF16, {0}, 0, 0, 1, 4},
    {"esc\x1b[31m\n", ElementType::F8_E4M3, {3, 4, 5, 6, 7}, 2520, 2520, 0, 999},
    {"c1\xc2\x9b" "bidi\xe2\x80\xae", ElementType::I64, {1, 1000}, 1000, 8000, 1, 1000},
    {"\xff stray", ElementType::U8, {18446744073709551615u}, 999999, 1023, 0, 123456789},
    {"long.name.of.a.tensor.in.a.model.of.many.layers.weight", ElementType::F64, {12345, 67}, 827115, 1048576, 1,
     18446744073709551615u},
    {"a.name.longer.than.the.spaces.a.line.pads.with.at.once.so.that.a.short.one.beside.it.is.padded.by.filling",
     ElementType::F16, {1}, 1, 2, 1, 5},
    {"x", ElementType::BOOL, {10, 100}, 1000000000000000000u, 1125899906842624u, 0, 7},
    {"y", ElementType::I8, {123456789}, 123456789, 123456789, 1, 8},
    {"z", ElementType::I8, {999999999999}, 999999999999, 999999999999, 0, 9},
};

TensorListing listing_of(std::span<const Row> rows, bool sharded) {
  TensorListing listing;
  listing.path = "model";
  listing.directory = true;
  listing.sharded = sharded;
  for (const char* name : {"model-00001-of-00002.safetensors", "mod\xc3\xa8le-2.safetensors"}) {
    listing.files.emplace_back().name = name;
  }
  for (const Row& row : rows) {
    listing.tensors.push_back({row.name, row.dtype, row.shape, row.elements, row.bytes, row.file, row.offset, 0});
  }
  return listing;
}

// The plain listing sizes its columns from the tensors without writing
// their cells; the listing with value columns writes every cell to measure
// it. Each line of the first is the start of the second's line: one reckoning
// of every width agrees with the other, for every kind of cell alone and all
// together.
TEST(TensorListingText, ColumnsAreAsWideAsTheirWidestCellWrittenOut) {
  const std::vector<FileValueScan> no_values;
  for (const bool sharded : {false, true}) {
    std::vector<std::vector<Row>> sets;
    for (const Row& row : kRows) sets.push_back({row});
    sets.emplace_back(std::begin(kRows), std::end(kRows));
    for (const std::vector<Row>& rows : sets) {
      const TensorListing listing = listing_of(rows, sharded);
      const auto plain = lines_of(render_tensor_listing_text(listing, {}));
      const auto measured = lines_of(render_tensor_listing_text(listing, {.values = &no_values}));
      ASSERT_EQ(plain.size(), measured.size());
      for (std::size_t i = 0; i < rows.size() + 1; ++i) {
        EXPECT_TRUE(measured[i].starts_with(plain[i] + "  ")) << "sharded " << sharded << "\n"
                                                              << plain[i] << "\n"
                                                              << measured[i];
      }
    }
  }
}

// Without values, each tensor's object is written whole in one go; with a
// scan that has nothing for it, member by member with "values" null. Names
// that need escapes, every cell above: the two are the same text.
TEST(TensorListingJson, EachTensorWrittenWholeIsWhatTheWriterWritesMemberByMember) {
  const std::vector<FileValueScan> no_values;
  std::vector<Row> rows(std::begin(kRows), std::end(kRows));
  rows.push_back({"quote\"back\\slash\t", ElementType::F16, {2}, 2, 4, 1, 11});
  for (const bool sharded : {false, true}) {
    const TensorListing listing = listing_of(rows, sharded);
    const std::string whole = render_tensor_listing_json(listing, {});
    EXPECT_EQ(whole, render_tensor_listing_json(listing, {.values = &no_values}));
    EXPECT_NE(whole.find(R"({"name":"quote\"back\\slash\t","dtype":"F16","shape":[2],"elements":2,"bytes":4,)"
                         "\"file\":\"mod\xc3\xa8le-2.safetensors\",\"offset\":11,\"values\":null}"),
              std::string::npos)
        << whole;
  }
}

}  // namespace
}  // namespace tolva::cli
