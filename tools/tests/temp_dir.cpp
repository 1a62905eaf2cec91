/*
 * Helpers for file-based tests. TempDir creates a unique directory from a mkdtemp pattern under
 * the system temporary directory and deletes it recursively on destruction. read_file reads up to
 * a byte limit in 64 KiB chunks. zeros_from scans the rest of a file in 1 MiB chunks for any
 * nonzero byte.
 */
#include "temp_dir.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tolva::test {

TempDir::TempDir() {
  std::error_code error;
  // With the error_code overload, a failed lookup yields an empty path instead of throwing, so the
  // pattern then becomes relative to the working directory.
  std::string pattern = (std::filesystem::temp_directory_path(error) / "tolva-tools-XXXXXX").string();
  // mkdtemp rewrites the six X characters in place, so afterwards the buffer holds the name of the
  // created directory.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // The non-throwing overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, error);
}

std::string read_file(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char buffer[65536];
  // A short final read still appends its gcount bytes before the stream state ends the loop. Each
  // request is capped at the bytes still allowed, so the limit is never exceeded.
  while (in && bytes.size() < limit) {
    in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, limit - bytes.size())));
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

bool zeros_from(const std::filesystem::path& path, std::uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(static_cast<std::streamoff>(offset))) return false;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < count; ++i) {
      if (buffer[i] != 0) return false;
    }
  }
  // Returns true only if the loop ended at end of file rather than on some other read failure.
  return in.eof();
}

}  // namespace tolva::test
