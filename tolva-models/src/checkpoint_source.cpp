/*
 * Maps a named checkpoint whole and hands its bytes to a consumer in one call, and renders a
 * source failure as a one-line message.
 */
#include "tolva/models/checkpoint_source.hpp"

#include <cerrno>

#include "tolva/text/io_error.hpp"

namespace tolva {

std::expected<std::uint64_t, SourceFailure> CheckpointSource::stream_whole(std::string_view name,
                                                                          const ByteConsumer& consumer) {
  auto mapping = map_whole(name);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  const std::span<const std::uint8_t> bytes = mapping->bytes();
  // An empty mapping never reaches the consumer; a consumer that returns false is reported as an
  // io failure with ECANCELED.
  if (!bytes.empty() && !consumer(bytes)) {
    return std::unexpected(SourceFailure{SourceFailure::Kind::io, ECANCELED, "cannot read", {}});
  }
  // Zero for an empty source.
  return bytes.size();
}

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
  // Io failures, and absent ones without a message, end here: with `what` empty and name "m.bin",
  // this gives "cannot open m.bin: " and the short error text.
  std::string message(failure.what.empty() ? std::string_view("cannot open") : failure.what);
  message += ' ';
  message += name;
  message += ": ";
  IoError(failure.error_number).render_short(message);
  return message;
}

}  // namespace tolva
