/*
 * Reads a file descriptor one block at a time into one reused buffer, so each returned span is
 * only valid until the next refill; an empty span means end of file.
 */
#include "tolva/json/file_source.hpp"

#include <unistd.h>

#include <cerrno>

namespace tolva {

FileSource::FileSource(UniqueFd fd) : fd_(std::move(fd)), buffer_(new std::uint8_t[kBlockSize]) {}

std::expected<std::span<const std::uint8_t>, IoError> FileSource::refill() {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer_.get(), kBlockSize);
    if (got >= 0) return std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(got));
    // A read interrupted by a signal is retried; any other failure becomes an IoError.
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

}  // namespace tolva
