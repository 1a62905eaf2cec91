#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolva/models/checkpoint_source.hpp"
#include "tolva/models/checkpoint_values.hpp"
#include "tolva/models/file_mapping.hpp"
#include "tolva/models/finding_list.hpp"
#include "tolva/models/model_config.hpp"
#include "tolva/models/weight_geometry.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

// A weight file whose header parsed: its read-only mapping and the index over
// it (the index views the mapping, so the two live and move together). With
// CheckOptions::headers_only the mapping is empty and the index views
// `header` instead: the file's first bytes, as far as its header goes.
struct CheckedWeightFile {
  std::string name;  // relative to the model directory
  FileMapping mapping;
  TensorIndex index;
  std::vector<std::uint8_t> header;
  std::uint64_t file_size = 0;
  // When the check compared the names of all the files (a sharded set), per
  // entry of the index: kHeldEarlier if a file before this one holds its
  // name too, kHeldLater if one after it does (other bits are the check's
  // own). Empty when the names were not compared.
  std::vector<std::uint8_t> shared_names;
  static constexpr std::uint8_t kHeldEarlier = 1;
  static constexpr std::uint8_t kHeldLater = 2;

  // The bytes the index views: the mapping, or the header alone.
  std::span<const std::uint8_t> indexed_bytes() const {
    return header.empty() ? mapping.bytes() : std::span<const std::uint8_t>(header);
  }
};

struct WeightFileSummary {
  std::string name;
  std::uint64_t bytes = 0;    // the file's size
  std::uint64_t tensors = 0;  // 0 when its header cannot be read
};

// Elements of the tensors present; known buffers are not parameters.
struct ParameterCounts {
  std::uint64_t vision = 0;  // "vision_model.…", open_clip's "visual.…", every tensor of timm's
  std::uint64_t text = 0;    // "text_model.…", open_clip's "text.…"
  std::uint64_t other = 0;
  std::uint64_t total = 0;
};

// Everything `check_checkpoint` learnt of one model directory. Never throws,
// never ends the process: every failure is a finding.
struct CheckReport {
  std::string path;                   // the directory as given
  CheckpointLayout layout = CheckpointLayout::transformers;  // the library whose files were read
  std::optional<ModelConfig> config;  // empty when config.json cannot be read
  std::optional<std::uint64_t> vision_sequence_length;  // (image/patch)² or num_patches
  // The geometry the weights imply, whatever the configuration says (empty
  // when no weight file could be read).
  std::optional<WeightGeometry> inferred;
  std::vector<WeightFileSummary> files;  // in the order they were checked
  bool sharded = false;
  ParameterCounts parameters;
  std::map<std::string, std::uint64_t> bytes_by_dtype;  // "F32" → bytes of tensors
  FindingList findings;  // errors, then warnings, then notes; each group in check order

  // What the value scan read, with CheckOptions::values (empty when it was cancelled).
  std::optional<CheckpointValues> values;
  // CheckOptions::cancel stopped the value scan: `values` and its findings are
  // missing, so the report is not the whole answer and is best not shown.
  bool cancelled = false;

  // Files whose headers parsed, with CheckOptions::keep_weight_files.
  std::vector<CheckedWeightFile> weight_files;

  std::uint64_t count(Severity severity) const;
  // No error finding (with `strict`, no warning either).
  bool ok(bool strict = false) const;
};

struct CheckOptions {
  // Keep the mappings and indexes of the weight files in the report.
  bool keep_weight_files = false;

  // Also read every tensor's values (as `tolva check --values` does): the
  // statistics go to CheckReport::values and the findings nan, inf (errors),
  // huge-values (warning) and all-zero (warning from two dimensions on, note
  // below) join the others. A weight file that changes while it is read (a
  // copy still being written, a truncation) gives an `io` error and the scan
  // goes on with the other files.
  bool values = false;
  // Called with the bytes of values read so far and their total, from the
  // calling thread: after the first chunk, then at most every 100 ms, and
  // once at the end with done == total (not when cancelled). May be empty;
  // an exception it throws stops the scan and leaves check_checkpoint.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress{};
  // Set from anywhere (a signal handler) to stop the value scan at once; the
  // report then comes back with `cancelled`. May be null.
  const std::atomic<bool>* cancel = nullptr;
  // Threads of the value scan; 0: one per CPU this process may run on.
  unsigned threads = 0;
  // Read the weight files alone (for a listing): the configuration, the
  // inventory, the element types and the counts are not checked.
  bool weight_files_only = false;
  // With keep_weight_files and without values: keep each file's header
  // alone, not a mapping of it (all a source over the network can give).
  bool headers_only = false;
};

// Checks the model directory (config.json, then model.safetensors or the
// shards of model.safetensors.index.json) and, with `options.values`, reads
// every tensor's values too. One call gives a front end the whole report of
// `tolva check`. Never throws (but what `progress` throws, and bad_alloc),
// never ends the process (a weight file that shrinks while its values are
// read included): every failure is a finding.
// The directory's files decide the layout: config.json and model.safetensors
// (or shards) are transformers' or timm's, open_clip_config.json and
// open_clip_model.safetensors open_clip's. This checks the first of those
// present (see check_checkpoint_layouts for all).
CheckReport check_checkpoint(const std::string& directory, const CheckOptions& options = {});

// One report per layout whose files are in the directory: transformers' or
// timm's first, then open_clip's (some repositories ship both). At least one:
// with no files at all, the report of the missing transformers files. A
// cancelled value scan ends the list at its report.
std::vector<CheckReport> check_checkpoint_layouts(const std::string& directory, const CheckOptions& options = {});

// The same from any source of files (the directory is its location). The
// source must outlive the call only.
CheckReport check_checkpoint(CheckpointSource& source, const CheckOptions& options = {});
std::vector<CheckReport> check_checkpoint_layouts(CheckpointSource& source, const CheckOptions& options = {});

}  // namespace tolva
