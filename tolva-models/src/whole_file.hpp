#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "tolva/json/unique_fd.hpp"
#include "tolva/platform/memory_mapping.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {

// The bytes of a whole file: read into memory when it is small (a read costs
// less than mapping and unmapping), mapped read-only otherwise, so that no
// file size can exhaust memory. Every fresh page of memory a process touches
// costs about as much as mapping a file: beyond a few pages the mapping,
// whose pages the page cache already holds, is the cheaper.
class WholeFile {
 public:
  static constexpr std::uint64_t kReadLimit = 16 * 1024;
  static constexpr std::uint64_t kMappedAtOnceLimit = 16 * 1024 * 1024;

  // Takes the open file and closes it before returning.
  static std::expected<WholeFile, IoError> load(UniqueFd file);
  // The same for a file whose size its opener has just looked up.
  static std::expected<WholeFile, IoError> load(UniqueFd file, std::uint64_t size);
  // The first `length` bytes of an open file (fewer if it ends before), read:
  // for a length within kReadLimit, where reading is the cheaper.
  static std::expected<WholeFile, IoError> read_head(int file, std::uint64_t length);

  bool mapped() const { return mapping_.has_value(); }
  std::span<const std::uint8_t> bytes() const {
    if (mapping_) return mapping_->bytes();
    return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
  }

 private:
  std::string text_;
  std::optional<MemoryMapping> mapping_;
};

}  // namespace tolva
