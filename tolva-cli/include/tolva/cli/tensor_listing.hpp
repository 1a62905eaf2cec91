#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/models/checkpoint_check.hpp"
#include "tolva/tensor-file/element_type.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva::cli {

// One tensor of a weight file as `tolva list` shows it.
struct ListedTensor {
  // Both copied out of the file's header into the listing's storage: the
  // header is not read again once the listing is made.
  std::string_view name;
  ElementType dtype = ElementType::F32;
  std::span<const std::uint64_t> shape;
  std::uint64_t elements = 0;
  std::uint64_t bytes = 0;
  std::size_t file = 0;      // into TensorListing::files
  std::uint64_t offset = 0;  // where its data begins in its file
  std::size_t entry = 0;     // its position in that file's index
};

struct DtypeTotals {
  std::uint64_t tensors = 0;
  std::uint64_t elements = 0;
  std::uint64_t bytes = 0;
};

// The tensors of a model directory (one weight file or a sharded set) or of
// one weight file, read from the headers alone. Files on disk stay mapped, so
// that their values can be scanned next.
struct TensorListing {
  std::string path;  // as given
  bool directory = false;  // a model directory, not one weight file
  bool sharded = false;
  std::vector<CheckedWeightFile> files;  // in the order a loader reads them
  std::vector<ListedTensor> tensors;     // each file's tensors in data order, file after file
  std::vector<std::string> errors;       // files that cannot be read, each message naming its file
  // What the tensors' names and shapes view, per file.
  std::vector<std::unique_ptr<char[]>> name_storage;
  std::vector<std::unique_ptr<std::uint64_t[]>> shape_storage;

  // Totals per element type (by name) and over all tensors.
  std::map<std::string, DtypeTotals> totals_by_dtype() const;
  DtypeTotals totals() const;
};

// Lists `path`: a directory is read as a model directory (model.safetensors,
// or the shards its index names), anything else as one weight file. An entry
// that a later one of the same name replaces is not listed (readers never
// see it); everything that can be read is listed whatever else fails. A file
// that shrinks before its tensors are listed gets an error, and its index is
// emptied (nothing of it is scanned).
TensorListing list_tensors(const std::string& path);

// The same from what is read elsewhere than on disk (a URL): the reports of
// a check of the weight files alone that kept them (CheckOptions
// weight_files_only, keep_weight_files, headers_only), or one file's first
// bytes as far as its header goes and its size (or why they cannot be read).
// No values can be scanned from either.
TensorListing list_checked_weights(const std::string& location, std::vector<CheckReport> reports);
TensorListing list_weight_header(const std::string& location,
                                 std::expected<std::vector<std::uint8_t>, std::string> header,
                                 std::uint64_t file_size);

// Reads the values of every listed file (as `tolva list --stats` does). A file
// that changes while it is read gets an error in the listing and no values;
// the other files keep theirs. Unexpected only when the scan was cancelled.
std::expected<std::vector<FileValueScan>, ValueScanCancelled> scan_listing_values(TensorListing& listing,
                                                                                   const ValueScanOptions& options);

}  // namespace tolva::cli
