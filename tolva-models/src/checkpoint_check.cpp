#include "tolva/models/checkpoint_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <expected>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tolva/json/unique_fd.hpp"
#include "tolva/models/model_config_check.hpp"
#include "tolva/models/model_config_file.hpp"
#include "tolva/models/model_error.hpp"
#include "tolva/models/safetensors_index_file.hpp"
#include "tolva/models/tensor_inventory.hpp"
#include "tolva/models/tensor_shape_text.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfigFile = "config.json";
constexpr std::string_view kSingleFile = "model.safetensors";
constexpr std::string_view kIndexFile = SafetensorsIndexFile::kFileName;
constexpr std::string_view kShardSuffix = ".safetensors";

// Why a file could not be opened: the error number (-1 for a file that is
// there but is not a regular file) and a message naming the file.
struct OpenFailure {
  int code = 0;
  std::string message;
};

std::string io_message(std::string_view what, std::string_view name, IoError error) {
  std::string message(what);
  message += ' ';
  message += name;
  message += ": ";
  error.render_short(message);
  return message;
}

// Opens a file of the model directory for reading. O_NONBLOCK keeps a FIFO
// from blocking the open; anything but a regular file is refused.
std::expected<UniqueFd, OpenFailure> open_regular_file(const fs::path& directory, std::string_view name) {
  const fs::path path = directory / name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const IoError error = IoError::last();
    return std::unexpected(OpenFailure{error.code(), io_message("cannot open", name, error)});
  }
  UniqueFd file(fd);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    const IoError error = IoError::last();
    return std::unexpected(OpenFailure{error.code(), io_message("cannot read", name, error)});
  }
  if (!S_ISREG(status.st_mode)) return std::unexpected(OpenFailure{-1, std::string(name) + " is not a regular file"});
  return file;
}

bool path_exists(const fs::path& directory, std::string_view name) {
  struct stat status {};
  return ::stat((directory / name).c_str(), &status) == 0;
}

bool is_floating(ElementType type) {
  switch (type) {
    case ElementType::BOOL:
    case ElementType::U8:
    case ElementType::I8:
    case ElementType::I16:
    case ElementType::U16:
    case ElementType::I32:
    case ElementType::U32:
    case ElementType::I64:
    case ElementType::U64:
      return false;
    default:
      return true;
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
}

// One tensor of a weight file, copied out of its index.
struct TensorRecord {
  std::string_view name;  // viewed in the index, which outlives the check
  std::span<const std::uint64_t> shape;  // viewed in the file's `sizes`
  ElementType dtype = ElementType::BOOL;
  std::uint64_t bytes = 0;
  bool replaced = false;  // an earlier entry of a name the header repeats
};

struct WeightFile {
  std::string name;
  std::optional<MemoryMapping> mapping;
  std::optional<TensorIndex> index;  // set when the header parsed
  std::vector<TensorRecord> tensors;
  std::vector<std::uint64_t> sizes;  // every tensor's shape, one after the other
};

// Where a tensor of the checkpoint is: the first file holding it, in check order.
struct PresentTensor {
  std::size_t file = 0;
  const TensorRecord* record = nullptr;
  bool in_inventory = false;  // set as the inventory is compared
};

class CheckpointChecker {
 public:
  CheckpointChecker(const fs::path& directory, const CheckOptions& options)
      : directory_(directory), options_(options) {
    report_.path = directory.string();
  }

  CheckReport run() {
    read_config();
    read_weights();
    check_inventory();
    check_element_types();
    count_tensors();
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
    if (options_.keep_weight_files) keep_weight_files();
    return std::move(report_);
  }

 private:
  Finding& add(Severity severity, std::string_view code, std::string message) {
    Finding finding;
    finding.severity = severity;
    finding.code = std::string(code);
    finding.message = std::move(message);
    return report_.findings.emplace_back(std::move(finding));
  }

  Finding& add_about_file(Severity severity, std::string_view code, std::string message, std::string_view file) {
    Finding& finding = add(severity, code, std::move(message));
    finding.file = std::string(file);
    return finding;
  }

  // ---- config.json ---------------------------------------------------------

  void read_config() {
    auto file = open_regular_file(directory_, kConfigFile);
    if (!file) {
      add_about_file(Severity::error, "io", std::move(file.error().message), kConfigFile);
      return;
    }
    auto read = read_model_config(std::move(*file));
    if (!read) {
      report_.findings.push_back(model_config_finding(read.error()));
      return;
    }
    report_.config = read->config;
    report_.vision_sequence_length = vision_sequence_length(read->config.vision);
    for (Finding& finding : invalid_config_findings(*read)) report_.findings.push_back(std::move(finding));
    auto inventory = tensor_inventory(read->config);
    if (inventory) {
      inventory_ = std::move(*inventory);
    } else {
      Finding& finding =
          add_about_file(Severity::error, "config-invalid", std::move(inventory.error().message), kConfigFile);
      if (inventory.error().text_tower) {
        finding.key = "text_config";
      } else if (read->config.text) {
        finding.key = "vision_config";
      }
    }
    for (const DefaultedKey& defaulted : read->defaults) {
      Finding& finding = add_about_file(Severity::note, "config-default",
                                        defaulted.key + " is not set; the default " + defaulted.value + " is used",
                                        kConfigFile);
      finding.key = defaulted.key;
    }
  }

  // ---- weight files --------------------------------------------------------

  void read_weights() {
    auto single = open_regular_file(directory_, kSingleFile);
    if (single || single.error().code != ENOENT) {
      weights_known_ = load_weight_file(kSingleFile, std::move(single), false);
      if (path_exists(directory_, kIndexFile)) {
        add_about_file(Severity::warning, "index-ignored",
                       "model.safetensors is present, so it is checked and model.safetensors.index.json is ignored",
                       kIndexFile);
      }
      return;
    }
    auto index_file = open_regular_file(directory_, kIndexFile);
    if (!index_file) {
      if (index_file.error().code == ENOENT) {
        add_about_file(Severity::error, "io", std::move(single.error().message) + ", and there is no " +
                                                  std::string(kIndexFile) + " of shards either",
                       kSingleFile);
      } else {
        add_about_file(Severity::error, "io", std::move(index_file.error().message), kIndexFile);
      }
      return;
    }
    report_.sharded = true;
    auto index = read_safetensors_index(std::move(*index_file));
    if (!index) {
      if (const auto* io = std::get_if<IoError>(&index.error())) {
        add_about_file(Severity::error, "io", io_message("cannot read", kIndexFile, *io), kIndexFile);
      } else {
        add_about_file(Severity::error, "index-json", std::get<JsonError>(index.error()).to_string(), kIndexFile);
      }
      return;
    }
    read_shards(*index);
  }

  // Opens, maps and parses one weight file; false when its tensors cannot be known.
  bool load_weight_file(std::string_view name, std::expected<UniqueFd, OpenFailure> opened, bool shard) {
    if (!opened) {
      if (shard && opened.error().code == ENOENT) {
        const std::uint64_t tensors = mapped_count(name);
        add_about_file(Severity::error, "shard-missing",
                       "the index maps " + std::to_string(tensors) + (tensors == 1 ? " tensor" : " tensors") +
                           " to " + std::string(name) + ", which is not in the directory",
                       name);
      } else {
        add_about_file(Severity::error, "io", std::move(opened.error().message), name);
      }
      return false;
    }
    auto mapping = MemoryMapping::map(opened->get());
    opened->reset();
    if (!mapping) {
      add_about_file(Severity::error, "io", io_message("cannot map", name, mapping.error()), name);
      return false;
    }
    WeightFileSummary& summary = report_.files.emplace_back();
    summary.name = std::string(name);
    summary.bytes = mapping->bytes().size();
    auto index = TensorIndex::parse(mapping->bytes(), HeaderParseOptions{.keep_replaced_entries = true});
    if (!index) {
      std::string message = ModelError(std::move(index.error())).to_string();
      message += "; the tensors of ";
      message += name;
      message += " cannot be checked";
      add_about_file(Severity::error, "header", std::move(message), name);
      return false;
    }
    WeightFile& file = files_.emplace_back();
    file.name = std::string(name);
    file.mapping.emplace(std::move(*mapping));
    file.index.emplace(std::move(*index));
    std::vector<std::size_t> shape_ends;
    for (const auto& entry : file.index->entries()) {
      TensorRecord& record = file.tensors.emplace_back();
      record.name = file.index->name(entry);
      for (std::uint64_t size : file.index->shape(entry)) file.sizes.push_back(size);
      shape_ends.push_back(file.sizes.size());
      record.dtype = entry.dtype;
      record.bytes = entry.end - entry.start;
      record.replaced = entry.replaced;
    }
    // The sizes are all in place now: the shapes can view them.
    std::size_t shape_begin = 0;
    for (std::size_t i = 0; i < file.tensors.size(); ++i) {
      TensorRecord& record = file.tensors[i];
      record.shape = std::span<const std::uint64_t>(file.sizes).subspan(shape_begin, shape_ends[i] - shape_begin);
      shape_begin = shape_ends[i];
      if (!record.replaced) ++summary.tensors;
    }
    for (std::string_view repeated : file.index->repeated_names()) {
      Finding& finding = add_about_file(Severity::error, "duplicate-tensor",
                                        std::string(repeated) + " occurs more than once in the header of " +
                                            std::string(name) + "; only its last entry is read",
                                        name);
      finding.tensor = std::string(repeated);
    }
    note_present(files_.size() - 1);
    return true;
  }

  // Records the tensors of a loaded file; a name that an earlier file holds is a duplicate.
  void note_present(std::size_t file_number) {
    const WeightFile& file = files_[file_number];
    present_.reserve(present_.size() + file.tensors.size());
    for (const TensorRecord& record : file.tensors) {
      if (record.replaced) continue;
      const auto [at, inserted] = present_.try_emplace(record.name, PresentTensor{file_number, &record});
      if (inserted) continue;
      held_again_.emplace(record.name, file_number);
      Finding& finding = add_about_file(Severity::error, "duplicate-tensor",
                                        std::string(record.name) + " is in both " + files_[at->second.file].name +
                                            " and " + file.name,
                                        file.name);
      finding.tensor = std::string(record.name);
    }
  }

  std::uint64_t mapped_count(std::string_view shard) const {
    std::uint64_t count = 0;
    for (const auto& [tensor, mapped] : mapped_shard_) count += mapped == shard ? 1 : 0;
    return count;
  }

  void read_shards(const SafetensorsIndexFile& index) {
    for (const WeightMapEntry& entry : index.weight_map) mapped_shard_.emplace(entry.tensor, entry.shard);
    std::set<std::string_view> shard_names;
    for (const WeightMapEntry& entry : index.weight_map) shard_names.insert(entry.shard);
    bool all_read = true;
    for (std::string_view shard : shard_names) {
      if (load_weight_file(shard, open_regular_file(directory_, shard), true)) {
        loaded_shards_.emplace(shard);
      } else {
        all_read = false;
      }
    }
    weights_known_ = true;

    for (const WeightMapEntry& entry : index.weight_map) {
      if (!loaded_shards_.contains(entry.shard)) continue;
      if (holds(file_number(entry.shard), entry.tensor)) continue;
      std::string message = "the index maps " + entry.tensor + " to " + entry.shard + ", whose header lacks it";
      if (const auto at = present_.find(entry.tensor); at != present_.end()) {
        message += " (it is in " + files_[at->second.file].name + ")";
      }
      Finding& finding = add_about_file(Severity::error, "index-tensor-missing", std::move(message), entry.shard);
      finding.tensor = entry.tensor;
    }

    for (const WeightFile& file : files_) {
      for (const TensorRecord& record : file.tensors) {
        if (record.replaced || mapped_shard_.contains(std::string(record.name))) continue;
        Finding& finding = add_about_file(Severity::warning, "index-unlisted",
                                          std::string(record.name) + " is in " + file.name +
                                              " but model.safetensors.index.json does not list it",
                                          file.name);
        finding.tensor = std::string(record.name);
      }
    }

    report_unreferenced_shards(shard_names);

    if (index.total_size && all_read) {
      // Each tensor once, as the index's writer counts it, wherever else a copy lies.
      std::uint64_t total = 0;
      for (const auto& [name, where] : present_) total = saturating_add(total, where.record->bytes);
      if (total != *index.total_size) {
        Finding& finding = add_about_file(Severity::warning, "index-total-size",
                                          "metadata.total_size is " + std::to_string(*index.total_size) +
                                              " but the tensors of the shards hold " + std::to_string(total) +
                                              " bytes",
                                          kIndexFile);
        finding.key = "metadata.total_size";
      }
    }
  }

  void report_unreferenced_shards(const std::set<std::string_view>& shard_names) {
    std::error_code error;
    std::set<std::string> unreferenced;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(kShardSuffix) || shard_names.contains(name)) continue;
      std::error_code type_error;
      if (it->is_regular_file(type_error)) unreferenced.insert(name);
    }
    for (const std::string& name : unreferenced) {
      add_about_file(Severity::warning, "shard-unreferenced",
                     name + " is in the directory but model.safetensors.index.json does not name it", name);
    }
  }

  std::size_t file_number(std::string_view name) const {
    const auto at = std::find_if(files_.begin(), files_.end(), [&](const WeightFile& file) { return file.name == name; });
    return static_cast<std::size_t>(at - files_.begin());
  }

  // Whether the loaded file holds the tensor (as its first holder or again).
  bool holds(std::size_t file, std::string_view tensor) const {
    const auto at = present_.find(tensor);
    if (at == present_.end()) return false;
    if (at->second.file == file) return true;
    const auto [begin, end] = held_again_.equal_range(tensor);
    return std::any_of(begin, end, [&](const auto& again) { return again.second == file; });
  }

  // ---- the inventory -------------------------------------------------------

  // Whether a tensor that no readable file holds may still be in a file that
  // could not be read (a missing shard, a damaged header).
  bool whereabouts_unknown(std::string_view name) const {
    if (!report_.sharded) return false;
    const auto mapped = mapped_shard_.find(std::string(name));
    return mapped != mapped_shard_.end() && !loaded_shards_.contains(mapped->second);
  }

  void check_inventory() {
    if (!inventory_ || !weights_known_) return;
    for (const InventoryTensor& tensor : inventory_->parameters) {
      const auto at = present_.find(tensor.name);
      if (at == present_.end()) {
        if (whereabouts_unknown(tensor.name)) continue;
        std::string message = tensor.name + " " + tensor_shape_text(tensor.shape) + " is missing";
        Finding& finding = add(Severity::error, "missing-tensor", std::move(message));
        finding.tensor = tensor.name;
        finding.expected = tensor.shape;
        if (!report_.sharded) {
          finding.file = std::string(kSingleFile);
        } else if (const auto mapped = mapped_shard_.find(tensor.name); mapped != mapped_shard_.end()) {
          finding.file = mapped->second;
        }
        continue;
      }
      at->second.in_inventory = true;
      const TensorRecord& record = *at->second.record;
      const std::string& file = files_[at->second.file].name;
      if (!std::ranges::equal(record.shape, tensor.shape)) {
        Finding& finding =
            add_about_file(Severity::error, "wrong-shape",
                           tensor.name + " has shape " + tensor_shape_text(record.shape) + ", expected " +
                               tensor_shape_text(tensor.shape),
                           file);
        finding.tensor = tensor.name;
        finding.expected = tensor.shape;
        finding.found = std::vector<std::uint64_t>(record.shape.begin(), record.shape.end());
      }
      if (!is_floating(record.dtype)) {
        Finding& finding = add_about_file(Severity::error, "non-float",
                                          tensor.name + " has element type " +
                                              std::string(element_type_name(record.dtype)) +
                                              "; a parameter must be floating point",
                                          file);
        finding.tensor = tensor.name;
      }
    }

    std::vector<std::pair<std::string_view, PresentTensor>> unexpected;
    for (const auto& [name, where] : present_) {
      if (!where.in_inventory && !is_known_buffer(*where.record)) unexpected.emplace_back(name, where);
    }
    std::sort(unexpected.begin(), unexpected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, where] : unexpected) {
      const TensorRecord& record = *where.record;
      std::string message = std::string(name) + " " + tensor_shape_text(record.shape);
      const InventoryTensor* buffer = known_buffer_named(name);
      if (buffer != nullptr) {
        message += " of " + std::string(element_type_name(record.dtype)) + " is not the known buffer " +
                   tensor_shape_text(buffer->shape) + " of integers";
      } else {
        message += " is not a tensor of this architecture";
      }
      Finding& finding = add_about_file(Severity::warning, "unexpected-tensor", std::move(message),
                                        files_[where.file].name);
      finding.tensor = std::string(name);
      if (buffer != nullptr) finding.expected = buffer->shape;
      finding.found = std::vector<std::uint64_t>(record.shape.begin(), record.shape.end());
    }
  }

  const InventoryTensor* known_buffer_named(std::string_view name) const {
    if (!inventory_) return nullptr;
    for (const InventoryTensor& buffer : inventory_->buffers) {
      if (buffer.name == name) return &buffer;
    }
    return nullptr;
  }

  // A buffer that older saves include: its name, an integer type and, when
  // the configuration is known, its shape.
  bool is_known_buffer(const TensorRecord& record) const {
    if (is_floating(record.dtype)) return false;
    if (inventory_) {
      const InventoryTensor* buffer = known_buffer_named(record.name);
      return buffer != nullptr && std::ranges::equal(buffer->shape, record.shape);
    }
    return record.name == "vision_model.embeddings.position_ids" || record.name == "text_model.embeddings.position_ids";
  }

  // ---- element types and counts --------------------------------------------

  void check_element_types() {
    std::array<std::uint64_t, kElementTypeCount> tensors_by_type{};
    for (const auto& [name, where] : present_) {
      if (is_floating(where.record->dtype)) ++tensors_by_type[static_cast<std::size_t>(where.record->dtype)];
    }
    std::map<std::string_view, std::uint64_t> floating;  // type name → tensors, in name order
    for (std::size_t type = 0; type < kElementTypeCount; ++type) {
      if (tensors_by_type[type] != 0) floating.emplace(element_type_name(static_cast<ElementType>(type)), tensors_by_type[type]);
    }
    if (floating.size() < 2) return;
    std::string message = "parameters are in " + std::to_string(floating.size()) + " floating-point types:";
    bool first = true;
    for (const auto& [type, tensors] : floating) {
      message += first ? " " : ", ";
      first = false;
      message += std::string(type) + " (" + std::to_string(tensors) + (tensors == 1 ? " tensor)" : " tensors)");
    }
    add(Severity::warning, "mixed-dtype", std::move(message));
  }

  void count_tensors() {
    ParameterCounts& counts = report_.parameters;
    for (const auto& [name, where] : present_) {
      const TensorRecord& record = *where.record;
      if (is_known_buffer(record)) continue;
      std::uint64_t elements = 1;
      // The header parse proved that every element count fits in 64 bits.
      for (std::uint64_t size : record.shape) elements *= size;
      std::uint64_t& tower = name.starts_with("vision_model.") ? counts.vision
                             : name.starts_with("text_model.") ? counts.text
                                                               : counts.other;
      tower = saturating_add(tower, elements);
      counts.total = saturating_add(counts.total, elements);
    }
    std::array<std::optional<std::uint64_t>, kElementTypeCount> bytes_by_type{};
    for (const WeightFile& file : files_) {
      for (const TensorRecord& record : file.tensors) {
        std::optional<std::uint64_t>& bytes = bytes_by_type[static_cast<std::size_t>(record.dtype)];
        bytes = saturating_add(bytes.value_or(0), record.bytes);
      }
    }
    for (std::size_t type = 0; type < kElementTypeCount; ++type) {
      if (bytes_by_type[type]) {
        report_.bytes_by_dtype.emplace(element_type_name(static_cast<ElementType>(type)), *bytes_by_type[type]);
      }
    }
  }

  void keep_weight_files() {
    for (WeightFile& file : files_) {
      report_.weight_files.push_back(
          CheckedWeightFile{std::move(file.name), std::move(*file.mapping), std::move(*file.index)});
    }
  }

  const fs::path& directory_;
  const CheckOptions& options_;
  CheckReport report_;
  std::optional<TensorInventory> inventory_;
  // Files whose headers parsed, in check order. A deque: records point into its elements.
  std::deque<WeightFile> files_;
  std::unordered_map<std::string_view, PresentTensor> present_;
  std::unordered_multimap<std::string_view, std::size_t> held_again_;  // tensors that a later file holds again
  std::unordered_map<std::string, std::string> mapped_shard_;  // tensor → shard, from the index
  std::set<std::string, std::less<>> loaded_shards_;
  // Whether the weight files' tensors are known (false when the single file
  // or the index cannot be read: no tensor can then be called missing).
  bool weights_known_ = false;
};

}  // namespace

std::uint64_t CheckReport::count(Severity severity) const {
  return static_cast<std::uint64_t>(std::count_if(findings.begin(), findings.end(),
                                                  [&](const Finding& f) { return f.severity == severity; }));
}

bool CheckReport::ok(bool strict) const {
  return count(Severity::error) == 0 && (!strict || count(Severity::warning) == 0);
}

CheckReport check_checkpoint(const std::filesystem::path& directory, const CheckOptions& options) {
  return CheckpointChecker(directory, options).run();
}

}  // namespace tolva
