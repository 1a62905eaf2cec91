#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/models/file_mapping.hpp"

namespace tolva {

// The most a check reads of a configuration and of a shard index: a larger
// one is refused by a remote source rather than downloaded.
inline constexpr std::uint64_t kConfigFileCap = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kIndexFileCap = std::uint64_t{64} << 20;

// Why a file of a checkpoint could not be read.
struct SourceFailure {
  enum class Kind : std::uint8_t {
    absent,       // no such file (ENOENT, an HTTP 404)
    not_regular,  // a directory, a FIFO, a device
    io,           // the system refused: error_number and what say why
    remote,       // a server or the network failed: message says so
  };
  Kind kind = Kind::io;
  int error_number = 0;   // absent and io
  std::string_view what;  // io: "cannot open", "cannot read", "cannot map"
  std::string message;    // remote, and absent from a server: the whole text of the finding
};

// Bytes of a file of a checkpoint, valid while the source lives.
struct SourceBytes {
  std::span<const std::uint8_t> bytes;
  std::uint64_t file_size = 0;
  // The bytes are a mapping of the file: a reader may let its pages go
  // (release_file_pages) once read, and read them again.
  bool file_pages = false;
};

// Receives a file's bytes in order, piece by piece; false stops the reading.
using ByteConsumer = std::function<bool(std::span<const std::uint8_t> bytes)>;

// What a check is about to read of a file, so that a source that pays a
// round trip per file can ask for them all at once.
struct FileWant {
  enum class Kind : std::uint8_t { whole, header, presence };
  std::string_view name;
  Kind kind = Kind::whole;
  std::uint64_t cap = 0;  // whole: the most that is read
};

// Where a check reads a checkpoint's files: a model directory, a base URL.
// Names are relative to it ("config.json", a shard's name).
class CheckpointSource {
 public:
  virtual ~CheckpointSource() = default;

  // The directory or URL, as reports show it.
  virtual std::string_view location() const = 0;

  // Files the check reads next; a source may fetch them now, all at once.
  virtual void prefetch(std::span<const FileWant> wants) { (void)wants; }

  // The whole file. A remote source refuses one larger than `cap`; a local
  // one reads it all the same (it costs no download).
  virtual std::expected<SourceBytes, SourceFailure> read_whole(std::string_view name, std::uint64_t cap) = 0;

  // The first bytes of a safetensors file, as many as its header needs
  // (TensorIndex::header_bytes), and the file's size.
  virtual std::expected<SourceBytes, SourceFailure> read_header(std::string_view name) = 0;

  // Every byte of a weight file, mapped, for a report that keeps its files
  // or reads their values: only a local source can.
  virtual std::expected<FileMapping, SourceFailure> map_whole(std::string_view name) = 0;

  // Whether a check reads the values of weight files through stream_whole
  // (a source over the network, which cannot map them) rather than by
  // mapping them (map_whole), which lets the scan read on every core.
  virtual bool streams_values() const { return false; }

  // Hands every byte of a file to `consumer`, in order, once: the file's
  // size, or why its bytes stopped (after a false from the consumer among
  // others). Here through map_whole, in one piece.
  virtual std::expected<std::uint64_t, SourceFailure> stream_whole(std::string_view name,
                                                                   const ByteConsumer& consumer);

  // Whether a file of that name is surely there (one that cannot be looked
  // at is not: reading it says why).
  virtual bool exists(std::string_view name) = 0;

  // The regular files whose names end in `suffix`, in name order; nothing
  // when the source cannot be listed (a plain web server).
  virtual std::optional<std::vector<std::string>> list_files(std::string_view suffix) = 0;
};

// "cannot open NAME: No such file or directory (os error 2)", "NAME is not a
// regular file", or the server's message (a 404 too): what a finding says of
// the failure.
std::string source_failure_message(const SourceFailure& failure, std::string_view name);

}  // namespace tolva
