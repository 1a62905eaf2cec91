#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tolva/json/json_error.hpp"
#include "tolva/text/quoted_text.hpp"

namespace tolva::fuzz {

// The input as an open regular file: one memory file, rewritten for each
// input; the caller gets a duplicate descriptor, which the reader must close.
inline int memory_file_of(std::string_view input, const char* name) {
  static const int memory_file = ::memfd_create(name, MFD_CLOEXEC);
  FUZZ_CHECK(memory_file >= 0, "memfd_create failed");
  FUZZ_CHECK(::ftruncate(memory_file, 0) == 0, "ftruncate failed");
  FUZZ_CHECK(::pwrite(memory_file, input.data(), input.size(), 0) == static_cast<ssize_t>(input.size()), "pwrite");
  const int fd = ::dup(memory_file);
  FUZZ_CHECK(fd >= 0, "dup failed");
  return fd;
}

inline bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// A reader's error with a message: one line, `Error("<message quoted>", line: L,
// column: C)`, at a position inside the input.
inline void check_positioned_error(const JsonError& error, std::string_view input) {
  const auto* message = std::get_if<std::string>(&error.cause());
  FUZZ_CHECK(message != nullptr, "an I/O error from bytes in memory");
  const std::string rendered = error.to_string();
  FUZZ_CHECK(rendered.find('\n') == std::string::npos && rendered.find('\r') == std::string::npos,
             "the rendering is not one line: " + rendered);
  FUZZ_CHECK(rendered == "Error(" + quoted(*message) + ", line: " + std::to_string(error.line()) +
                             ", column: " + std::to_string(error.column()) + ")",
             "unexpected rendering: " + rendered);
  FUZZ_CHECK(!message->empty(), rendered);
  FUZZ_CHECK(error.line() >= 1, "no position: " + rendered);
  std::size_t line_start = 0;
  for (std::uint64_t line = 1; line < error.line(); ++line) {
    const std::size_t feed = input.find('\n', line_start);
    FUZZ_CHECK(feed != std::string_view::npos, "line beyond the input: " + rendered);
    line_start = feed + 1;
  }
  FUZZ_CHECK(line_start + error.column() <= input.size(), "column beyond the input: " + rendered);
  const std::size_t next_feed = input.find('\n', line_start);
  FUZZ_CHECK(next_feed == std::string_view::npos || line_start + error.column() <= next_feed + 1,
             "column past the end of its line: " + rendered);
}

}  // namespace tolva::fuzz
