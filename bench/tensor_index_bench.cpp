// The header parse on the headers that the checkpoint writer makes for real
// geometries: base (patch 16, 224 pixels, 12 layers) and so400m (patch 14,
// 384 pixels, 27 layers), each with its text tower, F32. Reported in MB/s of
// header text (10^6 bytes per second) as "header_MB/s".
//
// The data section behind the header is mapped but never touched, as in a real
// run: the parse reads only the length and the header.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/text/utf8.hpp"
#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/safetensors_writer.hpp"

namespace {

using namespace tolva;

// A whole weight file in memory: 8-byte length, header, untouched zero pages.
class MappedCheckpoint {
 public:
  MappedCheckpoint(const Geometry& geometry, std::uint64_t extra_scalars) {
    CheckpointOptions options{.dtype = "F32", .text_tower = true};
    for (std::uint64_t i = 0; i < extra_scalars; ++i) {
      options.extra.push_back({"text_model.extra." + std::to_string(i), "F32", {}});
    }
    const auto tensors = checkpoint_tensors(geometry, options);
    if (!tensors) die(tensors.error());
    const auto layout = safetensors_layout(*tensors);
    if (!layout) die(layout.error());
    header_length_ = layout->header.size();
    tensor_count_ = tensors->size();
    length_ = layout->file_size();
    void* memory = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) die("cannot map the data section");
    bytes_ = static_cast<std::uint8_t*>(memory);
    for (int i = 0; i < 8; ++i) bytes_[i] = static_cast<std::uint8_t>(header_length_ >> (8 * i));
    std::memcpy(bytes_ + 8, layout->header.data(), header_length_);
  }
  ~MappedCheckpoint() { ::munmap(bytes_, length_); }
  MappedCheckpoint(const MappedCheckpoint&) = delete;
  MappedCheckpoint& operator=(const MappedCheckpoint&) = delete;

  std::span<const std::uint8_t> file() const { return {bytes_, length_}; }
  std::string_view header() const { return {reinterpret_cast<const char*>(bytes_ + 8), header_length_}; }
  std::uint64_t tensor_count() const { return tensor_count_; }

 private:
  [[noreturn]] static void die(const std::string& message) {
    std::fprintf(stderr, "tensor_index_bench: %s\n", message.c_str());
    std::exit(1);
  }

  std::uint8_t* bytes_ = nullptr;
  std::uint64_t length_ = 0;
  std::uint64_t header_length_ = 0;
  std::uint64_t tensor_count_ = 0;
};

const MappedCheckpoint& base() {
  static const MappedCheckpoint checkpoint(Geometry::base(), 0);
  return checkpoint;
}
const MappedCheckpoint& so400m() {
  static const MappedCheckpoint checkpoint(Geometry::so400m(), 0);
  return checkpoint;
}
// About 100000 small tensors: how the parse scales past real checkpoints.
const MappedCheckpoint& many_scalars() {
  static const MappedCheckpoint checkpoint(Geometry::base(), 100'000);
  return checkpoint;
}

void report(benchmark::State& state, const MappedCheckpoint& checkpoint) {
  const double bytes = static_cast<double>(checkpoint.header().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * checkpoint.header().size()));
  state.counters["header_MB/s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6,
                                                     benchmark::Counter::kIsRate);
  state.counters["header_bytes"] = bytes;
  state.counters["tensors"] = static_cast<double>(checkpoint.tensor_count());
}

void parse(benchmark::State& state, const MappedCheckpoint& checkpoint) {
  for (auto _ : state) {
    auto index = TensorIndex::parse(checkpoint.file());
    if (!index) {
      state.SkipWithError(index.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(index->entries().data());
  }
  report(state, checkpoint);
}

void BM_ParseBaseWithTextTower(benchmark::State& state) { parse(state, base()); }
void BM_ParseSo400mWithTextTower(benchmark::State& state) { parse(state, so400m()); }
void BM_ParseManySmallTensors(benchmark::State& state) { parse(state, many_scalars()); }

// The UTF-8 check alone, the first pass over the text: part of the parse's cost.
void BM_Utf8CheckSo400mHeader(benchmark::State& state) {
  for (auto _ : state) {
    auto error = check_utf8(so400m().header());
    benchmark::DoNotOptimize(error);
  }
  report(state, so400m());
}

// A lookup in a parsed index: what validation does per required tensor.
void BM_FindInSo400m(benchmark::State& state) {
  const auto index = TensorIndex::parse(so400m().file());
  if (!index) {
    state.SkipWithError(index.error().to_string().c_str());
    return;
  }
  for (auto _ : state) {
    auto tensor = index->find("vision_model.encoder.layers.13.mlp.fc2.weight");
    benchmark::DoNotOptimize(tensor);
  }
}

BENCHMARK(BM_ParseBaseWithTextTower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSo400mWithTextTower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseManySmallTensors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8CheckSo400mHeader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindInSo400m);

}  // namespace

BENCHMARK_MAIN();
