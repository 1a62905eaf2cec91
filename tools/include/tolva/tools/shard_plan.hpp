#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolva/tools/planned_tensor.hpp"

namespace tolva {

inline constexpr std::string_view single_weights_file = "model.safetensors";
inline constexpr std::string_view shard_index_file = "model.safetensors.index.json";

// How the weights are split, and the faults to build into a sharded set so
// that a checker can be tested against them.
struct ShardOptions {
  // 0: one model.safetensors; K >= 1: K files model-0000i-of-0000K.safetensors
  // and model.safetensors.index.json.
  std::uint32_t count = 0;
  // Also write model.safetensors with every tensor next to the shards.
  bool single_file_too = false;
  std::vector<std::uint32_t> drop{};          // shard numbers (from 1) whose file is not written
  std::vector<std::string> misplace{};        // tensors the index maps to the next shard
  std::vector<std::string> duplicate{};       // tensors written into the next shard as well
  std::vector<std::string> unlist{};          // tensors left out of the weight map
  std::optional<std::uint64_t> total_size{};  // "total_size" to write instead of the true one
  std::vector<std::string> stray_files{};     // further *.safetensors files (holding no tensors)
};

// One weight file of a checkpoint.
struct WeightFile {
  std::string name;                    // file name within the model directory
  std::vector<PlannedTensor> tensors;  // in data order
  bool written = true;                 // false for a dropped shard
};

// The weight files and the index of a checkpoint.
struct ShardedWeights {
  std::vector<WeightFile> files;
  std::optional<std::string> index;  // model.safetensors.index.json, when sharded
};

// "model-00002-of-00004.safetensors".
std::string shard_file_name(std::uint32_t number, std::uint32_t count);

// Splits the tensors, in data order, into `count` runs of about equal bytes,
// each at least one tensor long; byte_lengths are the tensors' own.
std::expected<std::vector<std::vector<PlannedTensor>>, std::string> split_tensors(
    std::span<const PlannedTensor> tensors, std::span<const std::uint64_t> byte_lengths,
    std::uint32_t count);

// The files to write for the tensors: the single file, or the shards (with
// the faults built in), the index, the single file too and the stray files.
// total_size is the sum of the tensors' byte lengths, each tensor counted
// once. Refuses faults that need shards when there are none, names that are
// not tensors, shard numbers out of range and more shards than tensors.
std::expected<ShardedWeights, std::string> plan_weight_files(
    std::span<const PlannedTensor> tensors, std::span<const std::uint64_t> byte_lengths,
    const ShardOptions& options);

}  // namespace tolva
