#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tolva/models/file_mapping.hpp"
#include "tolva/models/finding.hpp"
#include "tolva/models/model_config.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

// A weight file whose header parsed: its read-only mapping and the index over
// it (the index views the mapping, so the two live and move together).
struct CheckedWeightFile {
  std::string name;  // relative to the model directory
  FileMapping mapping;
  TensorIndex index;
};

struct WeightFileSummary {
  std::string name;
  std::uint64_t bytes = 0;    // the file's size
  std::uint64_t tensors = 0;  // 0 when its header cannot be read
};

// Elements of the tensors present; known buffers are not parameters.
struct ParameterCounts {
  std::uint64_t vision = 0;  // "vision_model.…"
  std::uint64_t text = 0;    // "text_model.…"
  std::uint64_t other = 0;
  std::uint64_t total = 0;
};

// Everything `check_checkpoint` learnt of one model directory. Never throws,
// never ends the process: every failure is a finding.
struct CheckReport {
  std::string path;                   // the directory as given
  std::optional<ModelConfig> config;  // empty when config.json cannot be read
  std::optional<std::uint64_t> vision_sequence_length;  // (image/patch)² or num_patches
  std::vector<WeightFileSummary> files;  // in the order they were checked
  bool sharded = false;
  ParameterCounts parameters;
  std::map<std::string, std::uint64_t> bytes_by_dtype;  // "F32" → bytes of tensors
  std::vector<Finding> findings;  // errors, then warnings, then notes; each group in check order

  // Files whose headers parsed, kept open for a caller that reads values.
  std::vector<CheckedWeightFile> weight_files;

  std::uint64_t count(Severity severity) const;
  // No error finding (with `strict`, no warning either).
  bool ok(bool strict = false) const;
};

struct CheckOptions {
  // Keep the mappings and indexes of the weight files in the report.
  bool keep_weight_files = false;
};

CheckReport check_checkpoint(const std::string& directory, const CheckOptions& options = {});

}  // namespace tolva
