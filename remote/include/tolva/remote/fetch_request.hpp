#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tolva {

// What is read of a remote file.
enum class FetchKind : std::uint8_t {
  whole,   // the whole file, up to a cap (a configuration, an index)
  head,    // the first bytes of a weight file: its header
  stream,  // every byte, handed on in chunks as it arrives
};

// The bytes of a weight file that its header needs, from the file's first 8
// bytes and its size (TensorIndex::header_bytes for safetensors).
using HeadLength = std::function<std::uint64_t(std::span<const std::uint8_t, 8> first_bytes, std::uint64_t file_size)>;

// Receives a stream's bytes in order: `offset` is the first one's place in
// the file of `file_size` bytes. Returning false stops the transfer.
using ChunkConsumer =
    std::function<bool(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t file_size)>;

inline constexpr std::uint64_t kMiB = 1024 * 1024;
// The first range of a header read: most headers fit, and a second request
// fetches the rest of those that do not.
inline constexpr std::uint64_t kFirstHeadRange = 256 * 1024;
// No header read goes beyond this, whatever the file's first bytes say.
inline constexpr std::uint64_t kLongestHead = 128 * kMiB;
// The caps of the whole files a check reads: a configuration, an index of shards.
inline constexpr std::uint64_t kConfigCap = 16 * kMiB;
inline constexpr std::uint64_t kIndexCap = 64 * kMiB;

struct FetchRequest {
  std::string url;
  FetchKind kind = FetchKind::whole;
  // What is read, for errors: "config.json", "the header of model.safetensors".
  std::string reading;
  // whole: a file larger than this is an error, and is not downloaded.
  std::uint64_t cap = kConfigCap;
  // whole: an HTML page is then an error of its own.
  bool expect_json = false;
  HeadLength head_length{};  // head
  ChunkConsumer consumer{};  // stream
};

struct FetchedFile {
  // whole: the file; head: its first min(head_length, file_size) bytes
  // (at least those; a few more may follow); stream: nothing.
  std::string bytes;
  std::uint64_t file_size = 0;
};

}  // namespace tolva
