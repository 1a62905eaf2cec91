#include "checkpoint_value_scan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <iterator>
#include <optional>
#include <string_view>

#include "tolva/platform/file_pages_behind.hpp"
#include "tolva/platform/mapped_file_read.hpp"
#include "tolva/platform/memory_advice.hpp"
#include "tolva/tensor-file/name_table.hpp"
#include "tolva/tensor-values/streaming_value_scanner.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva {
namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[20];
  out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

// "3 NaN values", "1 infinite value".
void append_counted(std::string& out, std::uint64_t count, std::string_view what) {
  append_number(out, count);
  out += ' ';
  out += what;
  out += count == 1 ? " value" : " values";
}

// The messages, from the numbers each finding keeps (the count, then the elements).
void nan_message(std::string& out, std::string_view tensor, const std::array<std::uint64_t, 3>& n) {
  out += tensor;
  out += " holds ";
  append_counted(out, n[0], "NaN");
  out += " of ";
  append_number(out, n[1]);
}

// Numbers: +inf, -inf, elements.
void inf_message(std::string& out, std::string_view tensor, const std::array<std::uint64_t, 3>& n) {
  out += tensor;
  out += " holds ";
  append_counted(out, n[0] + n[1], "infinite");
  out += " of ";
  append_number(out, n[2]);
  out += " (";
  append_number(out, n[0]);
  out += " +inf, ";
  append_number(out, n[1]);
  out += " -inf)";
}

void huge_message(std::string& out, std::string_view tensor, const std::array<std::uint64_t, 3>& n) {
  out += tensor;
  out += " holds ";
  append_counted(out, n[0], "finite");
  out += " of ";
  append_number(out, n[1]);
  out += " with a magnitude above 1e30";
}

// Numbers: elements.
void all_zero_message(std::string& out, std::string_view tensor, const std::array<std::uint64_t, 3>& n) {
  out += tensor;
  out += " is all zeros (";
  append_number(out, n[0]);
  out += n[0] == 1 ? " value)" : " values)";
}

// Calls add(code, severity, numbers, message) for each value finding of a tensor, in report order.
template <class Add>
void for_each_value_finding(const TensorCounts& s, std::uint32_t rank, Add&& add) {
  if (s.nan > 0) add(FindingCode::nan, std::array<std::uint64_t, 3>{s.nan, s.elements, 0}, &nan_message, false);
  if (s.pos_inf + s.neg_inf > 0) {
    add(FindingCode::inf, std::array<std::uint64_t, 3>{s.pos_inf, s.neg_inf, s.elements}, &inf_message, false);
  }
  if (s.huge > 0) add(FindingCode::huge_values, std::array<std::uint64_t, 3>{s.huge, s.elements, 0}, &huge_message, false);
  if (s.elements > 0 && s.zeros == s.elements) {
    // A zero vector is often a bias that was initialised so; a zero matrix is a layer never trained.
    add(FindingCode::all_zero, std::array<std::uint64_t, 3>{s.elements, 0, 0}, &all_zero_message, rank < 2);
  }
}

// The files' bytes streamed from the source, each once; `failures` gets the
// message of each file whose bytes stopped short. Nothing when cancelled.
std::optional<std::vector<FileValueScan>> stream_values(const CheckReport& report, const CheckOptions& options,
                                                        CheckpointSource& source,
                                                        std::vector<std::optional<std::string>>& failures) {
  std::vector<StreamedFile> files;
  for (const CheckedWeightFile& file : report.weight_files) {
    // Kept with its header: the index views it, and its length tells where the data starts.
    const std::uint64_t data_offset =
        file.header.size() < 8
            ? file.file_size
            : TensorIndex::header_bytes(std::span<const std::uint8_t, 8>(file.header.data(), 8), file.file_size);
    files.push_back(StreamedFile{&file.index, data_offset, file.file_size});
  }
  StreamingValueScanner scanner(files, ValueScanOptions{.progress = options.progress, .cancel = options.cancel});
  const auto cancelled = [&] { return options.cancel != nullptr && options.cancel->load(); };
  failures.assign(files.size(), std::nullopt);
  for (std::size_t f = 0; f < files.size(); ++f) {
    // A file without values to read is not downloaded for nothing.
    if (!scanner.reads(f) || cancelled()) continue;
    // What the progress callback throws leaves the check, but not through the transfer.
    std::exception_ptr thrown;
    const auto streamed = source.stream_whole(report.weight_files[f].name, [&](std::span<const std::uint8_t> bytes) {
      try {
        return scanner.feed(f, bytes);
      } catch (...) {
        thrown = std::current_exception();
        return false;
      }
    });
    if (thrown) std::rethrow_exception(thrown);
    if (!streamed && !cancelled()) {
      scanner.abandon(f);
      failures[f] = source_failure_message(streamed.error(), report.weight_files[f].name);
    }
  }
  auto scans = scanner.finish();
  if (!scans) return std::nullopt;
  return std::move(*scans);
}

// The files' bytes read from their mappings on every core. Nothing when cancelled.
std::optional<std::vector<FileValueScan>> mapped_values(const CheckReport& report, const CheckOptions& options) {
  std::vector<const TensorIndex*> indexes;
  for (const CheckedWeightFile& file : report.weight_files) indexes.push_back(&file.index);
  // The weight files are mappings of the files: their pages may go once read.
  auto scans = scan_values(indexes, ValueScanOptions{.threads = options.threads,
                                                     .progress = options.progress,
                                                     .cancel = options.cancel,
                                                     .release_read_pages = true});
  if (!scans) return std::nullopt;
  return std::move(*scans);
}

}  // namespace

void scan_checkpoint_values(CheckReport& report, const CheckOptions& options, CheckpointSource& source) {
  std::vector<std::optional<std::string>> failures(report.weight_files.size());
  auto scans = source.streams_values() ? stream_values(report, options, source, failures)
                                       : mapped_values(report, options);
  if (!scans) {
    report.cancelled = true;
    return;
  }
  std::vector<const TensorIndex*> indexes;
  for (const CheckedWeightFile& file : report.weight_files) indexes.push_back(&file.index);

  CheckpointValues values;
  values.scans = std::move(*scans);
  // Room for every name at once: the tensors view them.
  std::size_t all_name_bytes = 0;
  std::size_t all_tensors = 0;
  for (const TensorIndex* index : indexes) {
    for (const TensorEntry& entry : index->entries()) all_name_bytes += index->name(entry).size();
    all_tensors += index->entries().size();
  }
  values.names = std::make_shared_for_overwrite<char[]>(std::max<std::size_t>(all_name_bytes, 1));
  // A million names take tens of megabytes: in huge pages where the system gives them.
  advise_huge_pages(values.names.get(), all_name_bytes);
  values.tensors.reserve(all_tensors);
  char* next_name = values.names.get();
  // The names already taken, when there are several files: a flat table of
  // the tensors' numbers (a set of a million strings took 130 MB and a second).
  // When the check marked the names that several files hold, only those are
  // looked up: a million lookups at random cost a tenth of a second.
  const bool marked =
      indexes.size() > 1 && std::all_of(report.weight_files.begin(), report.weight_files.end(),
                                        [](const CheckedWeightFile& file) {
                                          return file.shared_names.size() == file.index.entries().size();
                                        });
  const auto held_elsewhere = [](std::uint8_t mark) {
    return (mark & (CheckedWeightFile::kHeldEarlier | CheckedWeightFile::kHeldLater)) != 0;
  };
  std::size_t repeatable = all_tensors;
  if (marked) {
    repeatable = 0;
    for (const CheckedWeightFile& file : report.weight_files) {
      repeatable +=
          static_cast<std::size_t>(std::count_if(file.shared_names.begin(), file.shared_names.end(), held_elsewhere));
    }
  }
  NameTable seen;
  if (indexes.size() > 1) seen.reset(repeatable);
  const auto name_of = [&](std::uint32_t number) { return values.tensors.name(number); };
  // The findings are held compactly: a tensor of a million may have one each.
  // They view the names copied here.
  std::optional<std::uint32_t> names_store;
  std::size_t findings = 0;
  for (std::size_t f = 0; f < indexes.size(); ++f) {
    const TensorIndex& index = *indexes[f];
    const FileValueScan& scan = values.scans[f];
    const std::string& file = values.files.emplace_back(report.weight_files[f].name);
    const auto& entries = index.entries();
    const std::vector<std::uint64_t>& hashes = index.name_hashes();  // when the check kept them
    const std::vector<std::uint8_t>& shared_names = report.weight_files[f].shared_names;
    const std::size_t first = values.tensors.size();
    char* const first_name = next_name;
    // Names and ranks are read from the file's header after its values: a
    // file cut meanwhile faults there too, and is then no more readable than
    // one that faulted in the scan.
    // The header's pages go as its names are copied: a header of a million
    // names is tens of megabytes, and a shard's shares its mapping with the
    // other shards' until the check's source goes.
    FilePagesBehind header_pages;
    if (report.weight_files[f].header.empty()) {
      const std::span<const std::uint8_t> mapped = report.weight_files[f].mapping.bytes();
      header_pages = FilePagesBehind(std::string_view(reinterpret_cast<const char*>(mapped.data()), mapped.size()));
    }
    const auto copy_names = [&] {
      for (std::size_t t = 0; t < entries.size() && t < scan.tensors.size(); ++t) {
        const TensorEntry& entry = entries[t];
        if (entry.replaced) continue;
        const TensorCounts counts = scan.tensors.counts(t);
        if (!counts.scanned) continue;
        const std::string_view mapped_name = index.name(entry);
        std::memcpy(next_name, mapped_name.data(), mapped_name.size());
        header_pages.read_to(mapped_name.data());
        const std::string_view name(next_name, mapped_name.size());
        // Names repeat only across the files of a sharded set.
        const bool may_repeat = indexes.size() > 1 && (!marked || held_elsewhere(shared_names[t]));
        if (may_repeat) {
          const std::uint64_t hash = hashes.empty() ? NameTable::hash(name) : hashes[t];
          if (seen.find_or_insert(name, hash, static_cast<std::uint32_t>(values.tensors.size()),
                                  name_of) != NameTable::kAbsent) {
            continue;
          }
        }
        const auto rank = static_cast<std::uint32_t>(index.shape(entry).size());
        values.tensors.add(static_cast<std::uint64_t>(next_name - values.names.get()),
                           static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(f),
                           static_cast<std::uint32_t>(t), rank);
        next_name += name.size();
        for_each_value_finding(counts, rank, [&](auto...) {
          ++findings;
        });
      }
    };
    const bool read = !scan.changed_while_read && !scan.cut_short &&
                      read_mapped_file(report.weight_files[f].indexed_bytes(), copy_names);
    if (!read) {
      values.tensors.truncate(first);
      next_name = first_name;
      findings = 0;
      if (indexes.size() > 1) {
        // The names taken are those of the tensors kept (all of them: the
        // marks of the files before are gone).
        seen.reset(all_tensors);
        for (std::size_t t = 0; t < first; ++t) {
          const std::string_view name = values.tensors.name(t);
          seen.find_or_insert(name, NameTable::hash(name), static_cast<std::uint32_t>(t), name_of);
        }
      }
      Finding& finding = report.findings.push_back(
          scan.cut_short ? Finding::of(FindingCode::remote, failures[f].value_or(file + " was not read to its end"))
                         : Finding::of(FindingCode::io, file + " changed while being read; its values cannot be checked"));
      finding.file = file;
      continue;
    }
    // Nothing here reads the file or its index again: unless the caller keeps
    // them, they go before the findings are made (for a million tensors, tens
    // of megabytes of entries and names). The mapped pages leave the process
    // in any case: a shard's header shares its mapping with the other
    // shards', which is unmapped only when the check's source goes.
    CheckedWeightFile& weight_file = report.weight_files[f];
    if (weight_file.header.empty()) {
      release_file_pages(weight_file.mapping.bytes().data(), weight_file.mapping.bytes().size());
    }
    if (!options.keep_weight_files) weight_file = CheckedWeightFile{};
    values.scanned_bytes += scan.scanned_bytes;
    values.skipped_tensors += scan.skipped_tensors;
    if (first == values.tensors.size()) continue;
    if (findings > 0) report.findings.reserve_tensor_findings(findings, 0);
    findings = 0;
    std::optional<std::uint32_t> file_number;
    for (std::size_t t = first; t < values.tensors.size(); ++t) {
      for_each_value_finding(scan.tensors.counts(values.tensors.entry(t)), values.tensors.rank(t),
                             [&](FindingCode code, const std::array<std::uint64_t, 3>& numbers,
                                 FindingList::TensorMessage message, bool note) {
                               if (!file_number) file_number = report.findings.add_file_name(file);
                               if (!names_store) names_store = report.findings.add_name_store(values.names);
                               const Severity severity = note ? Severity::note : finding_code_info(code).severity;
                               const std::string_view name = values.tensors.name(t);
                               report.findings.push_tensor_finding(
                                   code, severity, *file_number, *names_store,
                                   static_cast<std::uint64_t>(name.data() - values.names.get()),
                                   static_cast<std::uint32_t>(name.size()), numbers, message);
                             });
    }
  }

  report.findings.sort_by_severity();
  report.values = std::move(values);
}

}  // namespace tolva
