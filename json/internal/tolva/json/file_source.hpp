#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "tolva/json/unique_fd.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {

// Bytes of an open file, read sequentially in blocks. Owns the descriptor and
// closes it when the source is destroyed.
class FileSource {
 public:
  static constexpr std::size_t kBlockSize = 16 * 1024;

  explicit FileSource(UniqueFd fd);

  // The next block of the file; an empty block at the end of the file.
  std::expected<std::span<const std::uint8_t>, IoError> refill();

 private:
  UniqueFd fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace tolva
