// The value scan of bytes that pass once: any weight file whose header
// parses, fed in pieces of a size the input chooses, gives the figures of the
// scan of the whole file in memory, to the last bit; a file cut short gives
// none. The input: one byte for the chunk size of the plan, one for the size
// of the pieces, then the file.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/tensor-values/streaming_value_scanner.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace {

using namespace tolva;
using namespace tolva::fuzz;

std::uint64_t bits_of(const std::optional<double>& value) {
  return value ? std::bit_cast<std::uint64_t>(*value) : 0x7ff4'dead'beef'0000u;
}

bool same(const TensorStatistics& a, const TensorStatistics& b) {
  return a.scanned == b.scanned && a.elements == b.elements && a.nan == b.nan && a.pos_inf == b.pos_inf &&
         a.neg_inf == b.neg_inf && a.zeros == b.zeros && a.huge == b.huge && bits_of(a.min) == bits_of(b.min) &&
         bits_of(a.max) == bits_of(b.max) && bits_of(a.mean) == bits_of(b.mean) && bits_of(a.std) == bits_of(b.std);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Chunks of 1 to 256 KiB, odd sizes among them; pieces of 1 byte to 64 KiB.
  const std::uint64_t chunk_bytes = std::uint64_t{data[0]} * 1021 + 1;
  const std::size_t piece = std::size_t{data[1]} * 257 + 1;
  const std::span<const std::uint8_t> file(data + 2, size - 2);
  const auto index = TensorIndex::parse(file);
  if (!index) return 0;
  const TensorIndex* indexes[] = {&*index};
  ValueScanOptions options;
  options.threads = 1;
  options.chunk_bytes = chunk_bytes;
  const auto whole = scan_values(indexes, options);
  FUZZ_CHECK(whole.has_value(), "the scan in memory was cancelled");

  const StreamedFile files[] = {{&*index, file.size() - index->data_section().size(), file.size()}};
  for (const bool cut : {false, true}) {
    StreamingValueScanner scanner(files, options);
    // Cut: the last byte never comes.
    const std::size_t fed = cut ? file.size() - 1 : file.size();
    for (std::size_t at = 0; at < fed; at += piece) {
      FUZZ_CHECK(scanner.feed(0, file.subspan(at, std::min(piece, fed - at))), "a feed asked to stop");
    }
    const auto streamed = scanner.finish();
    FUZZ_CHECK(streamed.has_value() && streamed->size() == 1, "no result of the streamed scan");
    const FileValueScan& a = streamed->front();
    const FileValueScan& b = whole->front();
    FUZZ_CHECK(a.tensors.size() == b.tensors.size(), "tensor counts differ");
    FUZZ_CHECK(a.skipped_tensors == b.skipped_tensors, "skipped tensors differ");
    // A file cut short loses its figures unless nothing was left to read.
    if (cut && a.cut_short) {
      FUZZ_CHECK(a.scanned_bytes == 0, "a file cut short kept scanned bytes");
      for (const TensorStatistics& statistics : a.tensors) FUZZ_CHECK(!statistics.scanned, "a cut tensor scanned");
      continue;
    }
    FUZZ_CHECK(!a.cut_short, "a whole file was cut short");
    FUZZ_CHECK(a.scanned_bytes == b.scanned_bytes, "scanned bytes differ");
    for (std::size_t i = 0; i < a.tensors.size(); ++i) {
      FUZZ_CHECK(same(a.tensors[i], b.tensors[i]), "the figures of tensor " + std::to_string(i) + " differ");
    }
  }
  return 0;
}
