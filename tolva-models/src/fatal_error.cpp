/*
 * Writes a panic-style report to standard error: process id, source file, line, column and the
 * message. When TOLVA_BACKTRACE is set to anything but empty or "0", a stack backtrace of up to
 * 128 frames follows; otherwise a hint on how to request one does. The process then ends with
 * status 101 through std::_Exit, so no exit handlers run.
 */
#include "tolva/models/fatal_error.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tolva {
namespace {

void write_all(int fd, std::string_view text) {
  // A write may take only part of the text, so the rest is written until none is left.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nothing more can be reported.
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool backtrace_requested() {
  const char* setting = std::getenv("TOLVA_BACKTRACE");
  // "1" or "full" asks for a backtrace; unset, empty or "0" does not.
  return setting != nullptr && std::string_view(setting) != "" && std::string_view(setting) != "0";
}

}  // namespace

void fatal_error(std::string_view message, std::source_location where) {
  std::string report = "\nthread 'main' (";
  report += std::to_string(::getpid());
  report += ") panicked at ";
  report += where.file_name();
  report += ':';
  report += std::to_string(where.line());
  report += ':';
  report += std::to_string(where.column());
  report += ":\n";
  report += message;
  report += '\n';
  if (!backtrace_requested()) {
    report += "note: run with `TOLVA_BACKTRACE=1` environment variable to display a backtrace\n";
    write_all(STDERR_FILENO, report);
  } else {
    report += "stack backtrace:\n";
    // The report goes out first, so the frames follow the message in the output.
    write_all(STDERR_FILENO, report);
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  }
  std::_Exit(101);
}

}  // namespace tolva
