#include "whole_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolva {

std::expected<WholeFile, IoError> WholeFile::load(UniqueFd file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(IoError::last());
  return load(std::move(file), static_cast<std::uint64_t>(status.st_size));
}

std::expected<WholeFile, IoError> WholeFile::load(UniqueFd file, std::uint64_t size) {
  WholeFile whole;
  if (size > kReadLimit) {
    // Mapped at once up to a size that files of this kind have; a larger one
    // (surely malformed) is paged in only as far as its reader gets.
    auto mapping = size <= kMappedAtOnceLimit ? MemoryMapping::map_to_read(file.get(), size)
                                              : MemoryMapping::map(file.get(), size);
    if (!mapping) return std::unexpected(mapping.error());
    whole.mapping_.emplace(std::move(*mapping));
    return whole;
  }
  // One byte more than the size, so that the end is seen in one read; a file
  // that grows meanwhile is read to its end all the same.
  std::string& bytes = whole.text_;
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    // From the first byte, wherever the descriptor's offset stands.
    const ssize_t got = ::pread(file.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return whole;
}

}  // namespace tolva
