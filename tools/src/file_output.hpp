#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tolva/tools/safetensors_writer.hpp"

namespace tolva {

// Creates or replaces the file, writes `contents`, then extends it to
// `total_size` bytes: a hole, or written zero bytes. A file that fails after
// it was opened is removed again, so no half-written file is left behind.
// Requires total_size >= contents.size() and total_size to fit in an off_t.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view contents,
                                            std::uint64_t total_size, DataFill fill);

}  // namespace tolva
