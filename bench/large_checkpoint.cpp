// tolva_bench_large_checkpoint OUTPUT_DIRECTORY [HEADER_BYTES]
// Writes a complete base-geometry F32 checkpoint (data section a hole) whose
// header also lists as many extra scalars "text_model.extra.N" as fit in
// HEADER_BYTES (default 99900000, just under the readers' 10^8 limit), and
// prints the header length and the tensor count.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/safetensors_writer.hpp"

namespace {

using namespace tolva;

std::vector<PlannedTensor> extras(std::uint64_t count) {
  std::vector<PlannedTensor> tensors;
  tensors.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) tensors.push_back({"text_model.extra." + std::to_string(i), "F32", {}});
  return tensors;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tolva_bench_large_checkpoint OUTPUT_DIRECTORY [HEADER_BYTES]\n");
    return 2;
  }
  std::uint64_t limit = 99'900'000;
  if (argc == 3) {
    const std::string_view text = argv[2];
    if (std::from_chars(text.data(), text.data() + text.size(), limit).ec != std::errc{}) {
      std::fprintf(stderr, "HEADER_BYTES must be a number\n");
      return 2;
    }
  }

  const Geometry geometry = Geometry::base();
  CheckpointOptions options{.dtype = "F32"};
  const auto vision = checkpoint_tensors(geometry, options);
  const auto base_layout = vision ? safetensors_layout(*vision) : std::unexpected(vision.error());
  if (!base_layout) {
    std::fprintf(stderr, "%s\n", base_layout.error().c_str());
    return 1;
  }
  // Each extra scalar takes about 100 header bytes. Start below the limit and
  // move towards it with the measured bytes per tensor.
  const std::uint64_t base_length = base_layout->header.size();
  if (limit <= base_length + 1000) {
    std::fprintf(stderr, "HEADER_BYTES must exceed %llu\n", static_cast<unsigned long long>(base_length + 1000));
    return 2;
  }
  std::uint64_t count = (limit - base_length) / 110;
  std::uint64_t header_length = 0;
  for (;;) {
    options.extra = extras(count);
    const auto tensors = checkpoint_tensors(geometry, options);
    const auto layout = tensors ? safetensors_layout(*tensors) : std::unexpected(tensors.error());
    if (!layout) {
      std::fprintf(stderr, "%s\n", layout.error().c_str());
      return 1;
    }
    header_length = layout->header.size();
    // Later tensors have longer names and offsets than the average: 2 bytes of slack.
    const std::uint64_t per_tensor = (header_length - base_length) / count + 2;
    if (header_length > limit) {
      count -= (header_length - limit) / per_tensor + 1;
    } else if (limit - header_length > 2 * per_tensor) {
      count += (limit - header_length) / per_tensor - 1;
    } else {
      break;
    }
  }
  const auto written = write_model_directory(argv[1], geometry, options);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(header_length),
              static_cast<unsigned long long>(count + vision->size()));
  return 0;
}
