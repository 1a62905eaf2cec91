#include "tolva/models/checkpoint_source.hpp"

#include "tolva/text/io_error.hpp"

namespace tolva {

std::string source_failure_message(const SourceFailure& failure, std::string_view name) {
  switch (failure.kind) {
    case SourceFailure::Kind::not_regular:
      return std::string(name) + " is not a regular file";
    case SourceFailure::Kind::remote:
      return failure.message;
    case SourceFailure::Kind::absent:
      // A server's 404 names the URL; a file missing on disk, the system's error.
      if (!failure.message.empty()) return failure.message;
      break;
    case SourceFailure::Kind::io:
      break;
  }
  std::string message(failure.what.empty() ? std::string_view("cannot open") : failure.what);
  message += ' ';
  message += name;
  message += ": ";
  IoError(failure.error_number).render_short(message);
  return message;
}

}  // namespace tolva
