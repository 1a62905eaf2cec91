#include "checkpoint_value_scan.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva {
namespace {

// "3 NaN values", "1 infinite value".
std::string values_counted(std::uint64_t count, std::string_view what) {
  return std::to_string(count) + " " + std::string(what) + (count == 1 ? " value" : " values");
}

Finding& add_tensor_finding(std::vector<Finding>& findings, const ScannedTensor& tensor, FindingCode code,
                            std::string message) {
  Finding& finding = findings.emplace_back(Finding::of(code, std::move(message)));
  finding.tensor = tensor.name;
  finding.file = tensor.file;
  return finding;
}

void add_value_findings(std::vector<Finding>& findings, const ScannedTensor& tensor) {
  const TensorStatistics& s = tensor.statistics;
  const std::string of = " of " + std::to_string(s.elements);
  if (s.nan > 0) {
    add_tensor_finding(findings, tensor, FindingCode::nan, tensor.name + " holds " + values_counted(s.nan, "NaN") + of);
  }
  if (const std::uint64_t inf = s.pos_inf + s.neg_inf; inf > 0) {
    add_tensor_finding(findings, tensor, FindingCode::inf,
                       tensor.name + " holds " + values_counted(inf, "infinite") + of + " (" +
                           std::to_string(s.pos_inf) + " +inf, " + std::to_string(s.neg_inf) + " -inf)");
  }
  if (s.huge > 0) {
    add_tensor_finding(findings, tensor, FindingCode::huge_values,
                       tensor.name + " holds " + values_counted(s.huge, "finite") + of + " with a magnitude above 1e30");
  }
  if (s.elements > 0 && s.zeros == s.elements) {
    Finding& finding = add_tensor_finding(findings, tensor, FindingCode::all_zero,
                                          tensor.name + " is all zeros (" + std::to_string(s.elements) +
                                              (s.elements == 1 ? " value)" : " values)"));
    // A zero vector is often a bias that was initialised so; a zero matrix is a layer never trained.
    if (tensor.rank < 2) finding.severity = Severity::note;
  }
}

}  // namespace

void scan_checkpoint_values(CheckReport& report, const CheckOptions& options) {
  std::vector<const TensorIndex*> indexes;
  for (const CheckedWeightFile& file : report.weight_files) indexes.push_back(&file.index);
  auto scans = scan_values(indexes, ValueScanOptions{.threads = options.threads,
                                                     .progress = options.progress,
                                                     .cancel = options.cancel});
  if (!scans) {
    report.cancelled = true;
    return;
  }

  CheckpointValues values;
  std::vector<Finding> findings;
  std::unordered_set<std::string_view> seen;
  for (std::size_t f = 0; f < indexes.size(); ++f) {
    const TensorIndex& index = *indexes[f];
    const FileValueScan& scan = (*scans)[f];
    const std::string& file = report.weight_files[f].name;
    if (scan.changed_while_read) {
      Finding& finding = findings.emplace_back(
          Finding::of(FindingCode::io, file + " changed while being read; its values cannot be checked"));
      finding.file = file;
      continue;
    }
    values.scanned_bytes += scan.scanned_bytes;
    values.skipped_tensors += scan.skipped_tensors;
    const auto& entries = index.entries();
    for (std::size_t t = 0; t < entries.size() && t < scan.tensors.size(); ++t) {
      const TensorEntry& entry = entries[t];
      // Names repeat only across the files of a sharded set.
      if (entry.replaced || !scan.tensors[t].scanned || (indexes.size() > 1 && !seen.insert(index.name(entry)).second)) {
        continue;
      }
      const ScannedTensor& tensor = values.tensors.emplace_back(
          ScannedTensor{std::string(index.name(entry)), file, static_cast<std::uint32_t>(index.shape(entry).size()),
                        scan.tensors[t]});
      add_value_findings(findings, tensor);
    }
  }

  for (Finding& finding : findings) report.findings.push_back(std::move(finding));
  report.findings.sort_by_severity();
  report.values = std::move(values);
}

}  // namespace tolva
