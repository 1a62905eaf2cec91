#pragma once

#include <string>
#include <vector>

#include "tolva/cli/tensor_listing.hpp"
#include "tolva/cli/text_output.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva::cli {

struct ListingRenderOptions {
  bool pattern = false;  // fold layer numbers: one row per pattern
  // The value scan of the listing's files (parallel to its files), for the
  // value columns; null without them.
  const std::vector<FileValueScan>* values = nullptr;
};

// A table with a heading row: name, element type, shape, elements, bytes,
// the file when the set is sharded, and the data offset (with `pattern`:
// name pattern, count, element type, shape, elements, bytes); the value
// columns when scanned; then the totals per element type and overall.
std::string render_tensor_listing_text(const TensorListing& listing, const ListingRenderOptions& options);
void render_tensor_listing_text(const TensorListing& listing, const ListingRenderOptions& options, TextOutput& out);

// One JSON object on one line: {"path", "sharded", "files", "tensors" (or
// "patterns"), "totals", "errors"}; every key always present.
std::string render_tensor_listing_json(const TensorListing& listing, const ListingRenderOptions& options);
void render_tensor_listing_json(const TensorListing& listing, const ListingRenderOptions& options, TextOutput& out);

// The statistics of a listed tensor, or of a pattern's tensors together.
TensorStatistics listed_statistics(const TensorListing& listing, const std::vector<FileValueScan>& values,
                                   std::span<const std::size_t> tensors);

}  // namespace tolva::cli
