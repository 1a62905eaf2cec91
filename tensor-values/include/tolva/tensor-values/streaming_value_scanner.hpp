#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva {

// A weight file whose bytes come in order as a stream (a transfer): the index
// of its header, which need not view the data section.
struct StreamedFile {
  const TensorIndex* index = nullptr;  // null: nothing of the file is read
  std::uint64_t data_offset = 0;       // where the data section starts: 8 + the header's length
  std::uint64_t file_size = 0;
};

// Scans the values of weight files while their bytes pass once, front to
// back, each file fed piece by piece in any sizes: an element split between
// two pieces is carried over, and a tensor's figures close when its last
// byte has passed. The figures are those scan_values gives for the same
// files and options to the last bit (the same chunks, summarised and merged
// in the same order). Tensors may lie anywhere in the data section, gaps
// and all. It keeps at most a piece of a tensor (an element, a block of the
// float loops, a chunk of the 8-bit floats) per tensor whose bytes are
// passing: a few KiB, up to a chunk. One thread at a time.
class StreamingValueScanner {
 public:
  // `options.threads` and `release_read_pages` play no part: the feeding
  // thread summarises. Progress comes from feed: after the first bytes of
  // values, then at most every 100 ms, and from finish with done == total.
  explicit StreamingValueScanner(std::span<const StreamedFile> files, const ValueScanOptions& options = {});
  ~StreamingValueScanner();
  StreamingValueScanner(const StreamingValueScanner&) = delete;
  StreamingValueScanner& operator=(const StreamingValueScanner&) = delete;

  // The bytes of values to read, in every file.
  std::uint64_t total_bytes() const;
  // Whether a file has values to read: one without can go unread.
  bool reads(std::size_t file) const;

  // The next bytes of `file`, following those fed before (from its first
  // byte, header included; bytes past its size are ignored). False when the
  // scan is cancelled: the reading had best stop.
  [[nodiscard]] bool feed(std::size_t file, std::span<const std::uint8_t> bytes);

  // The file's bytes stop before its end (a transfer broke off): none of its
  // tensors counts as scanned, its result says `cut_short`.
  void abandon(std::size_t file);

  // The results in the order of the files; a file not fed to its end counts
  // as abandoned. Cancelled (cancel set before this): no results at all.
  std::expected<std::vector<FileValueScan>, ValueScanCancelled> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolva
