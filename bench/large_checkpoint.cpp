// tolva_bench_large_checkpoint OUTPUT_DIRECTORY [KIND [HEADER_BYTES | TENSORS]]
// Writes a complete checkpoint (data section a hole) whose header is filled,
// up to HEADER_BYTES (default 99900000, just under the readers' 10^8 limit),
// with one of these kinds of extra text-tower entries, and prints the header
// length and the tensor count:
//   small-tensors  base vision tower, F32 scalars "text_model.extra.N" (the default;
//                  about 1.1 million of them)
//   scalars        tiny vision tower, U8 scalars with the shortest names
//                  (about 1.45 million)
//   long-shape     base vision tower and ONE F32 tensor "text_model.extra.ones"
//                  whose shape lists about 5 x 10^7 ones
// or with a fixed number of extra tensors (TENSORS, default 10^6):
//   million        base vision tower and TENSORS F32 scalars "text_model.extra.N"
//                  (a header of about 97 MB for 10^6)
//   million-shards the same in 4 shards, whose index lists every tensor
//                  (an index of about 60 MB for 10^6)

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

struct HeaderKind {
  std::string_view name;
  Geometry geometry;
  std::uint64_t bytes_per_unit;  // first guess of the header bytes one unit (tensor or size) takes
  std::uint64_t slack;           // later units take this much more than the average
  std::vector<PlannedTensor> (*extras)(std::uint64_t count);
  std::uint32_t shards = 0;  // for the kinds of a fixed tensor count: 0 for one file
  bool fixed_count = false;  // the third argument is the number of extra tensors
};

std::vector<PlannedTensor> small_tensors(std::uint64_t count) {
  std::vector<PlannedTensor> tensors;
  tensors.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) tensors.push_back({"text_model.extra." + std::to_string(i), "F32", {}});
  return tensors;
}

std::vector<PlannedTensor> scalars(std::uint64_t count) {
  std::vector<PlannedTensor> tensors;
  tensors.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) tensors.push_back({std::to_string(i), "U8", {}});
  return tensors;
}

std::vector<PlannedTensor> long_shape(std::uint64_t count) {
  return {{"text_model.extra.ones", "F32", std::vector<std::uint64_t>(count, 1)}};
}

constexpr HeaderKind kKinds[] = {
    {"small-tensors", Geometry::base(), 110, 2, small_tensors},
    {"scalars", Geometry::tiny(), 70, 2, scalars},
    {"long-shape", Geometry::base(), 2, 0, long_shape},
    {"million", Geometry::base(), 0, 0, small_tensors, 0, true},
    {"million-shards", Geometry::base(), 0, 0, small_tensors, 4, true},
};

constexpr const char* kUsage =
    "usage: tolva_bench_large_checkpoint OUTPUT_DIRECTORY [small-tensors|scalars|long-shape [HEADER_BYTES]]\n"
    "       tolva_bench_large_checkpoint OUTPUT_DIRECTORY million|million-shards [TENSORS]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option is not a directory to write into ("./-name" is).
  if (argc < 2 || argc > 4 || argv[1][0] == '-') return usage();
  const HeaderKind* kind = &kKinds[0];
  if (argc >= 3) {
    kind = nullptr;
    for (const HeaderKind& candidate : kKinds) {
      if (candidate.name == argv[2]) kind = &candidate;
    }
    if (kind == nullptr) return usage();
  }
  std::uint64_t limit = 99'900'000;
  if (argc == 4) {
    const std::string_view text = argv[3];
    if (std::from_chars(text.data(), text.data() + text.size(), limit).ec != std::errc{}) {
      std::fprintf(stderr, "HEADER_BYTES must be a number\n");
      return 2;
    }
  }

  CheckpointOptions options{.dtype = "F32"};
  if (kind->fixed_count) {
    const std::uint64_t count = argc == 4 ? limit : 1'000'000;
    options.extra = kind->extras(count);
    options.shards.count = kind->shards;
    const auto tensors = checkpoint_tensors(kind->geometry, options);
    const auto layout = tensors ? safetensors_layout(*tensors) : std::unexpected(tensors.error());
    if (!layout) {
      std::fprintf(stderr, "%s\n", layout.error().c_str());
      return 1;
    }
    const auto written = write_model_directory(argv[1], kind->geometry, options);
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    // The header length of the tensors in one file (of the shards together, for a sharded set).
    std::printf("%llu %llu\n", static_cast<unsigned long long>(layout->header.size()),
                static_cast<unsigned long long>(tensors->size()));
    return 0;
  }
  const auto vision = checkpoint_tensors(kind->geometry, options);
  const auto base_layout = vision ? safetensors_layout(*vision) : std::unexpected(vision.error());
  if (!base_layout) {
    std::fprintf(stderr, "%s\n", base_layout.error().c_str());
    return 1;
  }
  // Start below the limit and move towards it with the measured bytes per unit.
  const std::uint64_t base_length = base_layout->header.size();
  if (limit <= base_length + 1000) {
    std::fprintf(stderr, "HEADER_BYTES must exceed %llu\n", static_cast<unsigned long long>(base_length + 1000));
    return 2;
  }
  std::uint64_t count = (limit - base_length) / kind->bytes_per_unit;
  std::uint64_t header_length = 0;
  std::uint64_t tensor_count = 0;
  for (;;) {
    options.extra = kind->extras(count);
    const auto tensors = checkpoint_tensors(kind->geometry, options);
    const auto layout = tensors ? safetensors_layout(*tensors) : std::unexpected(tensors.error());
    if (!layout) {
      std::fprintf(stderr, "%s\n", layout.error().c_str());
      return 1;
    }
    header_length = layout->header.size();
    tensor_count = tensors->size();
    const std::uint64_t per_unit = (header_length - base_length + count - 1) / count + kind->slack;
    if (header_length > limit) {
      count -= (header_length - limit) / per_unit + 1;
    } else if (limit - header_length > 2 * per_unit) {
      count += (limit - header_length) / per_unit - 1;
    } else {
      break;
    }
  }
  const auto written = write_model_directory(argv[1], kind->geometry, options);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(header_length), static_cast<unsigned long long>(tensor_count));
  return 0;
}
