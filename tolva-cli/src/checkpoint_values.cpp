/*
 * Scans the tensor values in each weight file of a checked report and turns the resulting
 * statistics into findings. scan_checkpoint_values gives all the file indexes to scan_values
 * together, then walks each file's entries beside its per-tensor results. It keeps one
 * TensorValues per distinct scanned tensor and sums the scanned bytes and skipped counts across
 * files. value_findings maps each tensor's statistics to nan, inf, huge-values and all-zero
 * findings, and add_value_findings appends these to the report and re-sorts it.
 */
#include "tolva/cli/checkpoint_values.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace tolva::cli {
namespace {

// "3 NaN values", "1 infinite value".
std::string values_counted(std::uint64_t count, std::string_view what) {
  // For example, (3, "NaN") gives "3 NaN values" and (1, "infinite") gives "1 infinite value".
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? " value" : " values");
}

Finding tensor_finding(const TensorValues& tensor, Severity severity, std::string_view code, std::string message) {
  Finding finding;
  finding.severity = severity;
  finding.code = std::string(code);
  finding.message = std::move(message);
  finding.tensor = tensor.name;
  finding.file = tensor.file;
  return finding;
}

}  // namespace

std::expected<CheckpointValues, ValueScanCancelled> scan_checkpoint_values(const CheckReport& report,
                                                                          const ValueScanOptions& options) {
  std::vector<const TensorIndex*> indexes;
  for (const CheckedWeightFile& file : report.weight_files) indexes.push_back(&file.index);
  auto scans = scan_values(indexes, options);
  // A cancelled scan returns its error unchanged, and no partial CheckpointValues is built.
  if (!scans) return std::unexpected(scans.error());

  CheckpointValues values;
  std::unordered_set<std::string_view> seen;
  for (std::size_t f = 0; f < indexes.size(); ++f) {
    const TensorIndex& index = *indexes[f];
    const FileValueScan& scan = (*scans)[f];
    values.scanned_bytes += scan.scanned_bytes;
    values.skipped_tensors += scan.skipped_tensors;
    const auto& entries = index.entries();
    // Bounded by both sizes, so a file whose scan lists fewer tensors than its index is read only
    // as far as both go.
    for (std::size_t t = 0; t < entries.size() && t < scan.tensors.size(); ++t) {
      const TensorEntry& entry = entries[t];
      // Names repeat only across the files of a sharded set.
      if (entry.replaced || !scan.tensors[t].scanned || (indexes.size() > 1 && !seen.insert(index.name(entry)).second)) {
        continue;
      }
      values.tensors.push_back(TensorValues{std::string(index.name(entry)), report.weight_files[f].name,
                                            static_cast<std::uint32_t>(index.shape(entry).size()), scan.tensors[t]});
    }
  }
  return values;
}

std::vector<Finding> value_findings(const CheckpointValues& values) {
  std::vector<Finding> findings;
  for (const TensorValues& tensor : values.tensors) {
    const TensorStatistics& s = tensor.statistics;
    // For example, " of 1024" is appended to each count message for a 1024-element tensor.
    const std::string of = " of " + std::to_string(s.elements);
    if (s.nan > 0) {
      findings.push_back(
          tensor_finding(tensor, Severity::error, "nan", tensor.name + " holds " + values_counted(s.nan, "NaN") + of));
    }
    // For example, 2 +inf and 1 -inf give "w holds 3 infinite values of 3 (2 +inf, 1 -inf)" for a
    // three-element tensor named w.
    if (const std::uint64_t inf = s.pos_inf + s.neg_inf; inf > 0) {
      findings.push_back(tensor_finding(tensor, Severity::error, "inf",
                                        tensor.name + " holds " + values_counted(inf, "infinite") + of + " (" +
                                            std::to_string(s.pos_inf) + " +inf, " + std::to_string(s.neg_inf) +
                                            " -inf)"));
    }
    if (s.huge > 0) {
      findings.push_back(tensor_finding(tensor, Severity::warning, "huge-values",
                                        tensor.name + " holds " + values_counted(s.huge, "finite") + of +
                                            " with a magnitude above 1e30"));
    }
    // The elements > 0 guard stops an empty tensor from matching, since its 0 zeros would equal
    // its 0 elements. A tensor of rank 2 or more is a warning; lower ranks are only a note.
    if (s.elements > 0 && s.zeros == s.elements) {
      findings.push_back(tensor_finding(tensor, tensor.rank >= 2 ? Severity::warning : Severity::note, "all-zero",
                                        tensor.name + " is all zeros (" + std::to_string(s.elements) +
                                            (s.elements == 1 ? " value)" : " values)")));
    }
  }
  return findings;
}

void add_value_findings(CheckReport& report, const CheckpointValues& values) {
  std::vector<Finding> found = value_findings(values);
  report.findings.insert(report.findings.end(), std::make_move_iterator(found.begin()),
                         std::make_move_iterator(found.end()));
  // Re-sorted after appending, so value findings take their place among existing findings of the
  // same severity.
  sort_by_severity(report.findings);
}

}  // namespace tolva::cli
