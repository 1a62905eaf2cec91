#include "tolva/models/checkpoint_check.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <expected>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "tolva/models/checkpoint_diagnosis.hpp"
#include "tolva/models/checkpoint_source.hpp"
#include "tolva/models/model_config_check.hpp"
#include "tolva/models/model_config_file.hpp"
#include "tolva/models/model_error.hpp"
#include "tolva/models/open_clip_layout.hpp"
#include "tolva/models/safetensors_index_file.hpp"
#include "tolva/models/tensor_inventory.hpp"
#include "tolva/models/tensor_shape_text.hpp"
#include "tolva/models/trunk_architecture.hpp"
#include "tolva/text/quoted_text.hpp"
#include "tolva/platform/file_pages_behind.hpp"
#include "tolva/platform/file_shrink_watch.hpp"
#include "tolva/platform/memory_advice.hpp"
#include "checkpoint_value_scan.hpp"
#include "key_sort.hpp"
#include "local_directory_source.hpp"

namespace tolva {
namespace {

constexpr std::string_view kIndexFile = SafetensorsIndexFile::kFileName;

// The files of a layout in the model directory. transformers and timm share
// theirs (config.json tells them apart); open_clip has its own, unsharded.
struct LayoutFiles {
  std::string_view config;
  std::string_view weights;
  bool shards = false;  // model.safetensors.index.json and its shards may stand for the weights
  CheckpointLayout layout = CheckpointLayout::transformers;  // until the configuration says timm
};
constexpr LayoutFiles kHubFiles = {"config.json", "model.safetensors", true, CheckpointLayout::transformers};
constexpr LayoutFiles kOpenClipFiles = {"open_clip_config.json", "open_clip_model.safetensors", false,
                                        CheckpointLayout::open_clip};
constexpr std::string_view kShardSuffix = ".safetensors";
// Lookups in the shard index that need not build its table.
constexpr std::size_t kFewLookups = 64;

// Parameters are real floating-point numbers: complex ones are not.
bool is_floating(ElementType type) { return element_kind(type) == ElementKind::floating; }

// Known buffers hold integers (or flags): never floating point nor complex.
bool is_whole_numbers(ElementType type) {
  const ElementKind kind = element_kind(type);
  return kind == ElementKind::integer || kind == ElementKind::boolean;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
}

// A weight file whose header parsed, with what the check learns of its tensors.
struct WeightFile {
  std::string name;
  std::optional<FileMapping> mapping;  // the whole file, when the report keeps it
  std::vector<std::uint8_t> header;    // the header alone, when the report keeps that
  std::uint64_t file_size = 0;
  std::optional<TensorIndex> index;
  // Per entry of the index: kInInventory once the inventory names it,
  // kHeldEarlier when a file checked before this one holds its name too,
  // kHeldLater when one checked after it does, kListed when the shard index
  // maps its name to this very file.
  std::vector<std::uint8_t> marks;
  // Whether its names were compared with the other files' (kHeldEarlier and kHeldLater are set).
  bool names_compared = false;
  // Over the mapping the index views, while the check reads it; declared
  // after the mapping, so that it ends first.
  FileShrinkWatch watch;
  // In a sharded set: the entries (replaced ones aside) not kListed.
  std::size_t unlisted = 0;

  static constexpr std::uint8_t kHeldEarlier = CheckedWeightFile::kHeldEarlier;
  static constexpr std::uint8_t kHeldLater = CheckedWeightFile::kHeldLater;
  static constexpr std::uint8_t kInInventory = 4;
  static constexpr std::uint8_t kListed = 8;

  std::span<const TensorEntry> entries() const { return index->entries(); }
  std::size_t number_of(const TensorEntry& entry) const {
    return static_cast<std::size_t>(&entry - index->entries().data());
  }
  // An entry that stands for its name in the checkpoint: not replaced by a
  // later entry of its own header, not held by an earlier file.
  bool is_first_holder(const TensorEntry& entry) const {
    return !entry.replaced && (marks[number_of(entry)] & kHeldEarlier) == 0;
  }
};

// string_view::starts_with, inlined: asked of every tensor of a header that may list a million.
bool begins_with(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && std::memcmp(name.data(), prefix.data(), prefix.size()) == 0;
}

std::vector<std::uint64_t> sizes_of(TensorShape shape) { return {shape.begin(), shape.end()}; }

class CheckpointChecker {
 public:
  CheckpointChecker(CheckpointSource& source, const CheckOptions& options, const LayoutFiles& files)
      : source_(source), options_(options), layout_files_(files) {
    report_.path = std::string(source.location());
    report_.layout = files.layout;
  }

  CheckReport run() {
    prefetch_first_files();
    const std::optional<std::string_view> pickle = options_.weight_files_only ? std::nullopt : only_pickled_weights();
    // open_clip's pickle comes with its own configuration file, not config.json.
    if (!options_.weight_files_only && (!pickle || source_.exists(layout_files_.config))) read_config();
    if (pickle) {
      report_.findings.push_back(pickle_only_finding(*pickle));
    } else {
      read_weights();
    }
    if (!options_.weight_files_only) {
      if (trunk_from_weights_) take_trunk_from_weights();
      check_inventory();
      check_element_types();
      count_tensors();
      diagnose();
    }
    note_files_cut_short();
    report_.findings.sort_by_severity();
    if (options_.keep_weight_files || options_.values) keep_weight_files();
    return std::move(report_);
  }

 private:
  Finding& add(FindingCode code, std::string message) {
    return report_.findings.push_back(Finding::of(code, std::move(message)));
  }

  Finding& add_about_file(FindingCode code, std::string message, std::string_view file) {
    Finding& finding = add(code, std::move(message));
    finding.file = std::string(file);
    return finding;
  }

  static std::string changed_while_read(std::string_view file) {
    return std::string(file) + " changed while being read; its tensors cannot be checked";
  }

  // A file cut short while the check read it (by another process) read as
  // zeros past the cut: what the check found of it goes, and one finding
  // says what happened. The same for the shard index.
  void note_files_cut_short() {
    std::vector<std::string> cut;
    for (const WeightFile& file : files_) {
      if (file.watch.shrank()) cut.push_back(file.name);
    }
    if (index_watch_.shrank()) cut.emplace_back(kIndexFile);
    if (cut.empty()) return;
    report_.findings.erase_if([&](const Finding& finding) {
      return finding.file && std::find(cut.begin(), cut.end(), *finding.file) != cut.end();
    });
    for (const std::string& name : cut) {
      add_about_file(FindingCode::io, changed_while_read(name), name).tensors_unread = true;
    }
  }

  // ---- config.json ---------------------------------------------------------

  void read_config() {
    const std::string_view config_file = layout_files_.config;
    const auto file = source_.read_whole(config_file, kConfigFileCap);
    if (!file) {
      add_about_file(failure_code(file.error()), source_failure_message(file.error(), config_file), config_file);
      return;
    }
    auto read = report_.layout == CheckpointLayout::open_clip ? read_open_clip_config(file->bytes)
                                                              : read_model_config(file->bytes);
    if (!read) {
      // Another model's configuration is told once the weights are known.
      if (const auto* type = std::get_if<ModelTypeError>(&read.error()); type && type->model_type && !type->reason) {
        foreign_model_type_ = type->model_type;
        return;
      }
      report_.findings.push_back(model_config_finding(read.error(), config_file));
      return;
    }
    config_file_ = *read;
    report_.layout = read->config.layout;
    report_.config = read->config;
    report_.vision_sequence_length = vision_sequence_length(read->config.vision);
    for (Finding& finding : invalid_config_findings(*read)) report_.findings.push_back(std::move(finding));
    if (read->trunk_known) {
      build_inventory();
    } else {
      // The weights tell the geometry once they are read.
      trunk_from_weights_ = true;
    }
    for (const DefaultedKey& defaulted : read->defaults) {
      Finding& finding = add_about_file(FindingCode::config_default,
                                        defaulted.key + " is not set; the default " + defaulted.value + " is used",
                                        config_file);
      finding.key = defaulted.key;
    }
  }

  // ---- diagnosis -----------------------------------------------------------

  // The pickled weights when they are the only weights: no safetensors file
  // of any layout beside them.
  std::optional<std::string_view> only_pickled_weights() const {
    for (std::string_view name : {kHubFiles.weights, kIndexFile, kOpenClipFiles.weights}) {
      if (source_.exists(name)) return std::nullopt;
    }
    for (std::string_view pickle : pickled_weight_files()) {
      if (source_.exists(pickle)) return pickle;
    }
    return std::nullopt;
  }

  // The tensors of the weight files, each at its first holder.
  class CheckedShapes final : public WeightShapes {
   public:
    explicit CheckedShapes(CheckpointChecker& checker) : checker_(checker) {}
    std::optional<std::vector<std::uint64_t>> shape(std::string_view name) const override {
      const auto [holder, entry] = checker_.find_first_holder(name);
      if (entry == nullptr) return std::nullopt;
      return sizes_of(holder->index->shape(*entry));
    }
    void for_each_name(const std::function<void(std::string_view)>& visit) const override {
      checker_.for_each_present([&](const WeightFile& file, const TensorEntry& entry) { visit(file.index->name(entry)); });
    }

   private:
    CheckpointChecker& checker_;
  };

  // Where the layout's tensors show the geometry.
  const GeometryProbes& probes(const WeightShapes& weights) const {
    switch (report_.layout) {
      case CheckpointLayout::open_clip:
        return kOpenClipProbes;
      case CheckpointLayout::timm:
        return weights.has(kTimmNaflexProbes.patch_embedding) ? kTimmNaflexProbes : kTimmProbes;
      case CheckpointLayout::transformers:
        break;
    }
    return kTransformersProbes;
  }

  // What the weights themselves say of the model, against the configuration.
  void diagnose() {
    const CheckedShapes shapes(*this);
    const WeightShapes* weights = weights_known_ ? &shapes : nullptr;
    if (weights != nullptr) {
      GeometryHints hints;
      if (config_file_) {
        hints.vision_layers = config_file_->config.vision.num_hidden_layers;
        hints.channels = config_file_->config.vision.num_channels;
        if (config_file_->config.text) hints.text_layers = config_file_->config.text->num_hidden_layers;
      }
      report_.inferred = infer_weight_geometry(*weights, probes(*weights), hints);
    }
    const std::optional<std::string> architecture = report_.config ? report_.config->trunk_architecture : std::nullopt;
    if (auto foreign = foreign_model_finding(foreign_model_type_, weights, architecture)) {
      // A configuration that tells no SigLIP layout or architecture over CLIP weights: the weights tell.
      if (foreign->code == FindingCode::not_siglip) {
        report_.findings.erase_if([](const Finding& f) {
          return f.code == FindingCode::config_model_type || f.code == FindingCode::unknown_architecture;
        });
      }
      replace_tensor_findings(std::move(*foreign), report_.findings);
      return;
    }
    // Only the whole set of weights, under a configuration that can work,
    // tells which keys are wrong. A tensor's own finding is neither.
    const bool whole = !report_.findings.any_besides_tensor_records(
        [](const Finding& f) { return f.tensors_unread || f.code == FindingCode::config_invalid; });
    // A trunk the table does not know took its geometry from these very weights.
    if (config_file_ && config_file_->trunk_known && report_.inferred && whole) {
      diagnose_configuration(*config_file_, *report_.inferred, report_.findings);
    }
  }

  void build_inventory() {
    const ModelConfig& config = *report_.config;
    auto inventory = tensor_inventory(config);
    if (inventory) {
      inventory_ = std::move(*inventory);
      return;
    }
    Finding& finding =
        add_about_file(FindingCode::config_invalid, std::move(inventory.error().message), layout_files_.config);
    if (config.layout == CheckpointLayout::open_clip) {
      finding.key = inventory.error().text_tower ? "model_cfg.text_cfg" : "model_cfg.vision_cfg";
    } else if (inventory.error().text_tower) {
      finding.key = "text_config";
    } else if (config.text) {
      finding.key = "vision_config";
    }
  }

  // ---- a trunk the table does not know -------------------------------------

  // The shape of a tensor of the trunk, when a weight file holds it.
  std::optional<std::vector<std::uint64_t>> trunk_shape(std::string_view name) {
    std::string full(report_.layout == CheckpointLayout::open_clip ? kOpenClipTrunk.name_prefix : kTimmTrunk.name_prefix);
    full += name;
    const auto [holder, entry] = find_first_holder(full);
    if (entry == nullptr) return std::nullopt;
    return sizes_of(holder->index->shape(*entry));
  }

  // Fills the sizes the configuration leaves open from the trunk's tensors,
  // says so, and builds the inventory: every check that needs no
  // configuration is still made.
  void take_trunk_from_weights() {
    ModelConfig& config = *report_.config;
    std::string message = config.layout == CheckpointLayout::open_clip ? "model_cfg.vision_cfg.timm_model_name "
                                                                        : "architecture ";
    message += quoted(config.trunk_architecture.value_or(""));
    message += " is not a timm SigLIP architecture that tolva knows";
    const std::string_view key = config.layout == CheckpointLayout::open_clip ? "model_cfg.vision_cfg.timm_model_name"
                                                                               : "architecture";
    if (!weights_known_) {
      message += ", and the weights that would give its geometry cannot be read";
      add_about_file(FindingCode::unknown_architecture, std::move(message), layout_files_.config).key = key;
      return;
    }
    VisionTowerConfig& v = config.vision;
    const auto fill = [](std::uint64_t& size, std::uint64_t found) {
      if (size == 0) size = found;
    };
    if (const auto patch = trunk_shape("patch_embed.proj.weight"); patch && patch->size() == 4) {
      fill(v.hidden_size, (*patch)[0]);
      v.num_channels = (*patch)[1];
      fill(v.patch_size, (*patch)[2]);
      if (const auto positions = trunk_shape("pos_embed"); positions && positions->size() == 3) {
        std::uint64_t image = 0;
        if (v.image_size.value_or(0) == 0 &&
            !__builtin_mul_overflow(integer_square_root((*positions)[1]), v.patch_size, &image)) {
          v.image_size = image;
        }
      }
    } else if (const auto linear = trunk_shape("embeds.proj.weight"); linear && linear->size() == 2) {
      // NaFlexViT: a patch flattened over three channels.
      fill(v.hidden_size, (*linear)[0]);
      fill(v.patch_size, integer_square_root((*linear)[1] / 3));
      v.image_size.reset();
      v.num_patches = kNaflexPositionGrid * kNaflexPositionGrid;
      std::uint64_t cells = 0;
      if (const auto grid = trunk_shape("embeds.pos_embed");
          grid && grid->size() == 4 && !__builtin_mul_overflow((*grid)[1], (*grid)[2], &cells)) {
        v.num_patches = cells;
      }
      config.architecture = config.text ? Architecture::siglip2 : Architecture::siglip2_vision;
    }
    std::uint64_t layers = 0;
    const std::string blocks(kTimmTrunk.layer_prefix);
    while (layers < kMaxEncoderLayers && trunk_shape(blocks + std::to_string(layers) + ".norm1.weight")) ++layers;
    fill(v.num_hidden_layers, layers);
    if (const auto fc1 = trunk_shape("blocks.0.mlp.fc1.weight"); fc1 && fc1->size() == 2) {
      fill(v.intermediate_size, (*fc1)[0]);
    }
    v.use_head = trunk_shape("attn_pool.latent").has_value();
    if (const auto head = trunk_shape("head.weight"); head && head->size() == 2) v.num_classes = (*head)[0];
    report_.vision_sequence_length = vision_sequence_length(v);

    message += "; the weights give the vision tower: width " + std::to_string(v.hidden_size) + ", " +
               std::to_string(v.num_hidden_layers) + (v.num_hidden_layers == 1 ? " layer" : " layers") + ", MLP " +
               std::to_string(v.intermediate_size) + ", patch " + std::to_string(v.patch_size) + ", " +
               std::to_string(report_.vision_sequence_length.value_or(0)) + " positions, " +
               (v.use_head ? "attention pooling" : "no attention pooling");
    add_about_file(FindingCode::unknown_architecture, std::move(message), layout_files_.config).key = key;
    build_inventory();
  }

  // ---- weight files --------------------------------------------------------

  // The finding about a file that cannot be read.
  static FindingCode failure_code(const SourceFailure& failure) {
    return failure.kind == SourceFailure::Kind::remote ? FindingCode::remote : FindingCode::io;
  }

  // The files a check reads first, asked for at once: a remote source fetches them in one round trip.
  void prefetch_first_files() {
    std::array<FileWant, 3> wants{};
    std::size_t count = 0;
    if (!options_.weight_files_only) wants[count++] = {layout_files_.config, FileWant::Kind::whole, kConfigFileCap};
    wants[count++] = {layout_files_.weights, FileWant::Kind::header, 0};
    if (layout_files_.shards) wants[count++] = {kIndexFile, FileWant::Kind::whole, kIndexFileCap};
    source_.prefetch(std::span(wants.data(), count));
  }

  void read_weights() {
    const std::string_view single_file = layout_files_.weights;
    auto single = read_weight_file(single_file);
    if (!layout_files_.shards) {
      weights_known_ = load_weight_file(single_file, std::move(single));
      return;
    }
    if (single || single.error().kind != SourceFailure::Kind::absent) {
      weights_known_ = load_weight_file(single_file, std::move(single));
      if (source_.exists(kIndexFile)) {
        add_about_file(FindingCode::index_ignored,
                       "model.safetensors is present, so it is checked and model.safetensors.index.json is ignored",
                       kIndexFile);
      }
      return;
    }
    const auto index_file = source_.read_whole(kIndexFile, kIndexFileCap);
    if (!index_file) {
      if (index_file.error().kind == SourceFailure::Kind::absent) {
        add_about_file(failure_code(single.error()),
                       source_failure_message(single.error(), single_file) + ", and there is no " +
                           std::string(kIndexFile) + " of shards either",
                       single_file)
            .tensors_unread = true;
      } else {
        add_about_file(failure_code(index_file.error()), source_failure_message(index_file.error(), kIndexFile),
                       kIndexFile)
            .tensors_unread = true;
      }
      return;
    }
    report_.sharded = true;
    if (index_file->file_pages) index_watch_ = FileShrinkWatch(index_file->bytes);
    // The entries view the bytes in place: the source outlives the check.
    auto index = read_safetensors_index_in_place(index_file->bytes);
    if (!index) {
      add_about_file(FindingCode::index_json, index.error().to_string(), kIndexFile).tensors_unread = true;
      return;
    }
    shard_index_.emplace(std::move(*index));
    if (index_file->file_pages) index_pages_ = FilePagesBehind(shard_index_->text());
    index_pages_.release_all();
    read_shards(*shard_index_);
  }

  // The bytes of a weight file that the check reads: the whole file mapped
  // when its values are to be read from the mapping, else its header (a
  // source that streams values hands them on after the check).
  struct WeightBytes {
    std::optional<FileMapping> mapping;
    std::span<const std::uint8_t> bytes;
    std::uint64_t file_size = 0;
    bool file_pages = false;  // the bytes are a mapping of the file, from its start
  };
  std::expected<WeightBytes, SourceFailure> read_weight_file(std::string_view name) {
    if ((options_.keep_weight_files && !options_.headers_only) || (options_.values && !source_.streams_values())) {
      auto mapping = source_.map_whole(name);
      if (!mapping) return std::unexpected(std::move(mapping.error()));
      const std::span<const std::uint8_t> bytes = mapping->bytes();
      return WeightBytes{std::move(*mapping), bytes, bytes.size(), true};
    }
    const auto header = source_.read_header(name);
    if (!header) return std::unexpected(std::move(header.error()));
    return WeightBytes{std::nullopt, header->bytes, header->file_size, header->file_pages};
  }

  // Parses one weight file as read (`shard`: its number in the shard index,
  // for a shard); false when its tensors cannot be known.
  bool load_weight_file(std::string_view name, std::expected<WeightBytes, SourceFailure> read,
                        std::optional<std::uint32_t> shard = std::nullopt) {
    if (!read) {
      if (shard && read.error().kind == SourceFailure::Kind::absent) {
        const std::uint64_t tensors = mapped_count(name);
        add_about_file(FindingCode::shard_missing,
                       "the index maps " + std::to_string(tensors) + (tensors == 1 ? " tensor" : " tensors") +
                           " to " + std::string(name) + ", which is not in the directory",
                       name)
            .tensors_unread = true;
      } else {
        add_about_file(failure_code(read.error()), source_failure_message(read.error(), name), name).tensors_unread =
            true;
      }
      return false;
    }
    auto& [mapping, bytes, file_size, file_pages] = *read;
    // Another process may cut the file while it is read: past the cut, the
    // mapping then reads as zeros, and the check says the file changed.
    FileShrinkWatch watch(file_pages ? bytes : std::span<const std::uint8_t>());
    // A kept header is copied out of the source, which the report outlives.
    std::vector<std::uint8_t> header;
    if ((options_.keep_weight_files || options_.values) && !mapping) {
      header.assign(bytes.begin(), bytes.end());
      bytes = header;
    }
    WeightFileSummary& summary = report_.files.emplace_back();
    summary.name = std::string(name);
    summary.bytes = file_size;
    auto index =
        TensorIndex::parse_header(bytes, file_size,
                                  HeaderParseOptions{.keep_replaced_entries = true,
                                                     .keep_name_hashes = shard && options_.values});
    if (!index) {
      if (watch.shrank()) {
        add_about_file(FindingCode::io, changed_while_read(name), name).tensors_unread = true;
        return false;
      }
      std::string message = ModelError(std::move(index.error())).to_string();
      message += "; the tensors of ";
      message += name;
      message += " cannot be checked";
      add_about_file(FindingCode::header, std::move(message), name).tensors_unread = true;
      return false;
    }
    WeightFile& file = files_.emplace_back();
    file.name = std::string(name);
    file.mapping = std::move(mapping);
    file.header = std::move(header);
    file.watch = std::move(watch);
    file.file_size = file_size;
    file.index.emplace(std::move(*index));
    file.marks.assign(file.index->entries().size(), 0);
    for (const TensorEntry& entry : file.entries()) summary.tensors += entry.replaced ? 0 : 1;
    file.unlisted = summary.tensors;  // until note_listed finds them in the index
    for (std::string_view repeated : file.index->repeated_names()) {
      Finding& finding = add_about_file(FindingCode::duplicate_tensor,
                                        std::string(repeated) + " occurs more than once in the header of " +
                                            std::string(name) + "; only its last entry is read",
                                        name);
      finding.tensor = std::string(repeated);
    }
    if (shard) {
      note_listed(files_.size() - 1, *shard);
      note_held_earlier(files_.size() - 1);
      file.names_compared = true;
    }
    return true;
  }

  // Marks the entries of a shard's file that the index maps to that shard,
  // walking the index's members of the shard in order; the members the file
  // lacks are kept for the findings.
  void note_listed(std::size_t file_number, std::uint32_t shard) {
    WeightFile& file = files_[file_number];
    const std::span<const WeightMapEntry> weight_map = shard_index_->weight_map();
    const std::span<const std::uint32_t> shard_members(shard_members_.data() + shard_member_starts_[shard],
                                                       shard_member_starts_[shard + 1] - shard_member_starts_[shard]);
    std::size_t listed = 0;
    // Looked up a batch at a time, each batch's slots asked for first: the
    // lookups of a large shard land all over its table.
    constexpr std::size_t kBatch = 16;
    std::array<std::uint32_t, kBatch> members{};
    std::array<std::string_view, kBatch> names{};
    std::array<std::uint64_t, kBatch> hashes{};
    for (std::size_t next = 0; next < shard_members.size();) {
      std::size_t batch = 0;
      for (; batch < kBatch && next < shard_members.size(); ++next) {
        const std::uint32_t member = shard_members[next];
        const WeightMapEntry& mapped = weight_map[member];
        members[batch] = member;
        names[batch] = shard_index_->tensor(mapped);
        hashes[batch] = NameTable::hash(names[batch]);
        file.index->prefetch(hashes[batch++]);
      }
      for (std::size_t i = 0; i < batch; ++i) {
        if (const TensorEntry* entry = file.index->find_entry(names[i], hashes[i])) {
          file.marks[file.number_of(*entry)] |= WeightFile::kListed;
          ++listed;
        } else {
          members_not_in_shard_.push_back(members[i]);
        }
      }
      if (batch != 0) index_pages_.read_to(names[batch - 1].data());
    }
    index_pages_.release_all();
    file.unlisted -= listed;
  }

  // A name that a file checked earlier holds too is a duplicate; the earliest holder stands for it.
  // Each name is in the index once: a name the index maps to this file is
  // held, in an earlier file, only among that file's unlisted entries, so
  // files whose every entry is listed are not searched for it.
  void note_held_earlier(std::size_t file_number) {
    WeightFile& file = files_[file_number];
    bool earlier_unlisted = false;
    for (std::size_t earlier = 0; earlier < file_number; ++earlier) earlier_unlisted |= files_[earlier].unlisted != 0;
    if (!earlier_unlisted && file.unlisted == 0) return;
    for (const TensorEntry& entry : file.entries()) {
      if (entry.replaced) continue;
      const bool listed = (file.marks[file.number_of(entry)] & WeightFile::kListed) != 0;
      if (listed && !earlier_unlisted) continue;
      const std::string_view name = file.index->name(entry);
      const std::size_t number = file.number_of(entry);
      // The parse keeps the hashes for a value scan.
      const std::vector<std::uint64_t>& kept = file.index->name_hashes();
      const std::uint64_t hash = kept.empty() ? NameTable::hash(name) : kept[number];
      // Each earlier file that holds it is marked; the first stands for it.
      // Files whose entries are all listed cannot hold a name listed here.
      std::optional<std::size_t> earlier;
      for (std::size_t holder = 0; holder < file_number; ++holder) {
        WeightFile& held = files_[holder];
        if (listed && held.unlisted == 0) continue;
        if (const TensorEntry* there = held.index->find_entry(name, hash)) {
          held.marks[held.number_of(*there)] |= WeightFile::kHeldLater;
          if (!earlier) earlier = holder;
        }
      }
      if (!earlier) continue;
      file.marks[number] |= WeightFile::kHeldEarlier;
      Finding& finding = add_about_file(FindingCode::duplicate_tensor,
                                        std::string(name) + " is in both " + files_[*earlier].name + " and " + file.name,
                                        file.name);
      finding.tensor = std::string(name);
    }
  }

  // The number of the first of files_[0, before) that holds `name` (whose
  // NameTable::hash is `hash`), or `before`.
  std::size_t first_holder(std::string_view name, std::uint64_t hash, std::size_t before) const {
    for (std::size_t file = 0; file < before; ++file) {
      if (files_[file].index->find_entry(name, hash) != nullptr) return file;
    }
    return before;
  }

  // The first holder of a tensor and its entry there; null when no file holds it.
  std::pair<WeightFile*, const TensorEntry*> find_first_holder(std::string_view name) {
    const std::uint64_t hash = NameTable::hash(name);
    for (WeightFile& file : files_) {
      if (const TensorEntry* entry = file.index->find_entry(name, hash)) return {&file, entry};
    }
    return {nullptr, nullptr};
  }

  // Calls visit(file, entry) for each tensor of the checkpoint once, at its first holder.
  template <class Visit>
  void for_each_present(Visit&& visit) const {
    for (const WeightFile& file : files_) {
      for (const TensorEntry& entry : file.entries()) {
        if (file.is_first_holder(entry)) visit(file, entry);
      }
    }
  }

  std::uint64_t mapped_count(std::string_view shard) const {
    std::uint64_t count = 0;
    for (const WeightMapEntry& entry : shard_index_->weight_map()) count += shard_index_->shard(entry) == shard ? 1 : 0;
    return count;
  }

  void read_shards(const SafetensorsIndexFile& index) {
    // The shards in name order.
    std::vector<std::uint32_t> shards(index.shard_names().size());
    for (std::uint32_t i = 0; i < shards.size(); ++i) shards[i] = i;
    std::sort(shards.begin(), shards.end(),
              [&](std::uint32_t a, std::uint32_t b) { return index.shard_names()[a] < index.shard_names()[b]; });
    file_of_shard_.assign(shards.size(), std::nullopt);
    // Each shard's members of the weight map, in its order, for note_listed:
    // writers interleave the shards' names, so a shard's first and last
    // member enclose nearly all the others'.
    const std::span<const WeightMapEntry> weight_map = index.weight_map();
    shard_member_starts_.assign(shards.size() + 1, 0);
    for (const WeightMapEntry& mapped : weight_map) ++shard_member_starts_[mapped.shard_number + 1];
    for (std::size_t shard = 0; shard < shards.size(); ++shard) {
      shard_member_starts_[shard + 1] += shard_member_starts_[shard];
    }
    shard_members_.resize(weight_map.size());
    {
      std::vector<std::size_t> next(shard_member_starts_.begin(), shard_member_starts_.end() - 1);
      for (std::size_t member = 0; member < weight_map.size(); ++member) {
        shard_members_[next[weight_map[member].shard_number]++] = static_cast<std::uint32_t>(member);
      }
    }
    bool all_read = true;
    // Their headers asked for at once: a remote source fetches them in one round trip.
    std::vector<FileWant> wants;
    wants.reserve(shards.size());
    for (std::uint32_t shard : shards) wants.push_back({index.shard_names()[shard], FileWant::Kind::header, 0});
    source_.prefetch(wants);
    for (std::uint32_t shard : shards) {
      const std::string_view name = index.shard_names()[shard];
      if (load_weight_file(name, read_weight_file(name), shard)) {
        file_of_shard_[shard] = files_.size() - 1;
      } else {
        all_read = false;
      }
    }
    weights_known_ = true;

    // The tensors of the files that the index does not list at all, among
    // those it does not map to their own file.
    std::vector<std::pair<const WeightFile*, const TensorEntry*>> unlisted;
    std::size_t to_find = 0;
    for (const WeightFile& file : files_) to_find += file.unlisted;
    // A few are found by halves in an index in order; more need its table.
    if (to_find > kFewLookups) shard_index_->prepare_lookups();
    for (const WeightFile& file : files_) {
      if (file.unlisted == 0) continue;
      for (const TensorEntry& entry : file.entries()) {
        if (entry.replaced || (file.marks[file.number_of(entry)] & WeightFile::kListed) != 0) continue;
        if (index.find(file.index->name(entry)) == nullptr) unlisted.emplace_back(&file, &entry);
      }
    }

    // The members of the index that their shard, read, lacks.
    std::sort(members_not_in_shard_.begin(), members_not_in_shard_.end());
    for (const std::uint32_t member : members_not_in_shard_) {
      const WeightMapEntry& entry = weight_map[member];
      const std::string_view tensor = index.tensor(entry);
      const std::uint64_t hash = NameTable::hash(tensor);
      const std::string_view shard = index.shard(entry);
      std::string message = "the index maps " + std::string(tensor) + " to " + std::string(shard) +
                            ", whose header lacks it";
      if (const std::size_t holder = first_holder(tensor, hash, files_.size()); holder != files_.size()) {
        message += " (it is in " + files_[holder].name + ")";
      }
      Finding& finding = add_about_file(FindingCode::index_tensor_missing, std::move(message), shard);
      finding.tensor = std::string(tensor);
    }

    for (const auto& [file, entry] : unlisted) {
      const std::string_view name = file->index->name(*entry);
      Finding& finding = add_about_file(FindingCode::index_unlisted,
                                        std::string(name) + " is in " + file->name +
                                            " but model.safetensors.index.json does not list it",
                                        file->name);
      finding.tensor = std::string(name);
    }

    report_unreferenced_shards(index);

    if (index.total_size() && all_read) {
      // Each tensor once, as the index's writer counts it, wherever else a copy lies.
      std::uint64_t total = 0;
      for_each_present([&](const WeightFile&, const TensorEntry& entry) {
        total = saturating_add(total, entry.end - entry.start);
      });
      if (total != *index.total_size()) {
        Finding& finding = add_about_file(FindingCode::index_total_size,
                                          "metadata.total_size is " + std::to_string(*index.total_size()) +
                                              " but the tensors of the shards hold " + std::to_string(total) +
                                              " bytes",
                                          kIndexFile);
        finding.key = "metadata.total_size";
      }
    }
  }

  void report_unreferenced_shards(const SafetensorsIndexFile& index) {
    const std::set<std::string_view> shard_names(index.shard_names().begin(), index.shard_names().end());
    const auto unnamed = [&](std::string_view name) { return !shard_names.contains(name); };
    const auto listed = source_.list_files(kShardSuffix);
    if (!listed) {
      add(FindingCode::unlisted,
          "the server lists no files: a .safetensors file that model.safetensors.index.json does not name is not seen");
      return;
    }
    for (const std::string& name : *listed) {
      if (!unnamed(name)) continue;
      add_about_file(FindingCode::shard_unreferenced,
                     name + " is in the directory but model.safetensors.index.json does not name it", name);
    }
  }

  // ---- the inventory -------------------------------------------------------

  // The shard the index maps a tensor to, in a sharded set.
  const WeightMapEntry* mapped_shard(std::string_view tensor, std::uint64_t hash) const {
    return shard_index_ ? shard_index_->find(tensor, hash) : nullptr;
  }

  // Whether a tensor that no readable file holds may still be in a file that
  // could not be read (a missing shard, a damaged header).
  bool whereabouts_unknown(const WeightMapEntry* mapped) const {
    return report_.sharded && mapped != nullptr && !file_of_shard_[mapped->shard_number];
  }

  void check_inventory() {
    if (!inventory_ || !weights_known_) return;
    inventory_->for_each_parameter([this](const InventoryTensor& tensor) { check_parameter(tensor); });

    // Sorted by name through 16-byte records: the names themselves are
    // read only where two keys tie.
    struct Unexpected {
      // The 8 bytes of the name after the prefix that all the names share,
      // big-endian (zeros past its end): most comparisons of a sort by name
      // end there, without reading the names from all over the header.
      std::uint64_t key;
      std::uint32_t file;   // in files_
      std::uint32_t entry;  // in that file's index
    };
    std::vector<Unexpected> unexpected;
    std::size_t entries = 0;
    for (const WeightFile& file : files_) entries += file.entries().size();
    unexpected.reserve(entries);
    advise_huge_pages(unexpected.data(), entries * sizeof(Unexpected));
    std::vector<const WeightFile*> files;
    for (const WeightFile& file : files_) files.push_back(&file);
    std::string_view first;  // the first unexpected name
    std::size_t shared = 0;  // the length of the prefix all the names share
    std::size_t name_bytes = 0;
    for (std::uint32_t number = 0; number < files.size(); ++number) {
      const WeightFile& file = *files[number];
      for (const TensorEntry& entry : file.entries()) {
        if (!file.is_first_holder(entry) || (file.marks[file.number_of(entry)] & WeightFile::kInInventory) != 0 ||
            is_known_buffer(file, entry)) {
          continue;
        }
        const std::string_view name = file.index->name(entry);
        if (unexpected.empty()) {
          first = name;
          shared = name.size();
        } else if (shared > 0 && (name.size() < shared || std::memcmp(name.data(), first.data(), shared) != 0)) {
          shared = std::min(shared, name.size());
          shared = static_cast<std::size_t>(std::mismatch(name.begin(), name.begin() + shared, first.begin()).first -
                                            name.begin());
        }
        name_bytes += name.size();
        unexpected.push_back({0, number, static_cast<std::uint32_t>(file.number_of(entry))});
      }
    }
    const auto name_of = [&](const Unexpected& tensor) {
      const WeightFile& file = *files[tensor.file];
      return file.index->name(file.entries()[tensor.entry]);
    };
    for (Unexpected& tensor : unexpected) {
      const std::string_view name = name_of(tensor);
      // `shared` is never past a name's end.
      std::array<char, 8> bytes{};
      std::memcpy(bytes.data(), name.data() + shared, std::min<std::size_t>(8, name.size() - shared));
      std::uint64_t key = 0;
      for (const char byte : bytes) key = (key << 8) | static_cast<std::uint8_t>(byte);
      tensor.key = key;
    }
    sort_by_key(unexpected);
    // Names that share those 8 bytes too are put in order by the rest.
    for (auto run = unexpected.begin(); run != unexpected.end();) {
      const auto end = std::find_if(run, unexpected.end(), [&](const Unexpected& t) { return t.key != run->key; });
      if (end - run > 1) {
        std::sort(run, end, [&](const Unexpected& a, const Unexpected& b) { return name_of(a) < name_of(b); });
      }
      run = end;
    }
    // One growth of the findings for all of them: a header can hold a million.
    report_.findings.reserve_unexpected_tensors(unexpected.size(), name_bytes);
    std::vector<std::optional<std::uint32_t>> file_numbers(files_.size());
    std::vector<std::uint64_t> found;
    for (const Unexpected& tensor : unexpected) {
      const WeightFile& file = *files[tensor.file];
      const TensorEntry& entry = file.entries()[tensor.entry];
      const std::string_view name = file.index->name(entry);
      const TensorShape shape = file.index->shape(entry);
      found.assign(shape.begin(), shape.end());
      std::optional<std::uint32_t>& file_number = file_numbers[tensor.file];
      if (!file_number) file_number = report_.findings.add_file_name(file.name);
      const KnownBuffer* buffer = inventory_->buffer_named(name);
      report_.findings.push_unexpected_tensor(
          *file_number, name, entry.dtype, found,
          buffer != nullptr ? std::optional<std::span<const std::uint64_t>>(buffer->shape) : std::nullopt);
    }
  }

  // One parameter of the inventory against its first holder.
  void check_parameter(const InventoryTensor& tensor) {
    const auto [holder, entry] = find_first_holder(tensor.name);
    if (entry == nullptr) {
      const WeightMapEntry* mapped = mapped_shard(tensor.name, NameTable::hash(tensor.name));
      if (whereabouts_unknown(mapped)) return;
      const std::vector<std::uint64_t> expected(tensor.shape.begin(), tensor.shape.end());
      Finding& finding = add(FindingCode::missing_tensor,
                             std::string(tensor.name) + " " + tensor_shape_text(expected) + " is missing");
      finding.tensor = std::string(tensor.name);
      finding.expected = expected;
      if (!report_.sharded) {
        finding.file = std::string(layout_files_.weights);
      } else if (mapped != nullptr) {
        finding.file = std::string(shard_index_->shard(*mapped));
      }
      return;
    }
    holder->marks[holder->number_of(*entry)] |= WeightFile::kInInventory;
    const TensorShape shape = holder->index->shape(*entry);
    // A scalar may be stored as [] or as [1].
    const bool scalar_as_vector = tensor.shape.empty() && std::ranges::equal(shape, std::array<std::uint64_t, 1>{1});
    if (!scalar_as_vector && !std::ranges::equal(shape, tensor.shape)) {
      const std::vector<std::uint64_t> found = sizes_of(shape);
      const std::vector<std::uint64_t> expected(tensor.shape.begin(), tensor.shape.end());
      Finding& finding = add_about_file(FindingCode::wrong_shape,
                                        std::string(tensor.name) + " has shape " + tensor_shape_text(found) +
                                            ", expected " + tensor_shape_text(expected),
                                        holder->name);
      finding.tensor = std::string(tensor.name);
      finding.expected = expected;
      finding.found = found;
    }
    if (!is_floating(entry->dtype)) {
      Finding& finding = add_about_file(FindingCode::non_float,
                                        std::string(tensor.name) + " has element type " +
                                            std::string(element_type_name(entry->dtype)) +
                                            "; a parameter must be floating point",
                                        holder->name);
      finding.tensor = std::string(tensor.name);
    }
  }

  // A buffer that older saves include: its name, an integer type and, when
  // the configuration is known, its shape.
  bool is_known_buffer(const WeightFile& file, const TensorEntry& entry) const {
    if (!is_whole_numbers(entry.dtype)) return false;
    const std::string_view name = file.index->name(entry);
    if (inventory_) {
      const KnownBuffer* buffer = inventory_->buffer_named(name);
      return buffer != nullptr && std::ranges::equal(buffer->shape, file.index->shape(entry));
    }
    return name == "vision_model.embeddings.position_ids" || name == "text_model.embeddings.position_ids";
  }

  // ---- element types and counts --------------------------------------------

  void check_element_types() {
    std::array<std::uint64_t, kElementTypeCount> tensors_by_type{};
    for_each_present([&](const WeightFile&, const TensorEntry& entry) {
      if (is_floating(entry.dtype)) ++tensors_by_type[static_cast<std::size_t>(entry.dtype)];
    });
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
    add(FindingCode::mixed_dtype, std::move(message));
  }

  void count_tensors() {
    ParameterCounts& counts = report_.parameters;
    // timm's file is the vision tower alone: every tensor is the tower's.
    const std::string_view vision_prefix = report_.layout == CheckpointLayout::open_clip ? "visual."
                                           : report_.layout == CheckpointLayout::timm    ? ""
                                                                                         : "vision_model.";
    const std::string_view text_prefix = report_.layout == CheckpointLayout::open_clip ? "text."
                                         : report_.layout == CheckpointLayout::timm    ? ""
                                                                                       : "text_model.";
    for_each_present([&](const WeightFile& file, const TensorEntry& entry) {
      if (is_known_buffer(file, entry)) return;
      // The header parse proved that every element count fits in 64 bits.
      const std::uint64_t elements = TensorIndex::element_count(entry);
      const std::string_view name = file.index->name(entry);
      std::uint64_t& tower = begins_with(name, vision_prefix) ? counts.vision
                             : !text_prefix.empty() && begins_with(name, text_prefix) ? counts.text
                                                                                        : counts.other;
      tower = saturating_add(tower, elements);
      counts.total = saturating_add(counts.total, elements);
    });
    std::array<std::optional<std::uint64_t>, kElementTypeCount> bytes_by_type{};
    for (const WeightFile& file : files_) {
      for (const TensorEntry& entry : file.entries()) {
        std::optional<std::uint64_t>& bytes = bytes_by_type[static_cast<std::size_t>(entry.dtype)];
        bytes = saturating_add(bytes.value_or(0), entry.end - entry.start);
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
      // Its mapping reads zeros past the cut: nothing more is to be read of it.
      if (file.watch.shrank()) continue;
      CheckedWeightFile& kept = report_.weight_files.emplace_back(
          CheckedWeightFile{std::move(file.name), file.mapping ? std::move(*file.mapping) : FileMapping(),
                            std::move(*file.index), std::move(file.header), file.file_size, {}});
      if (file.names_compared) kept.shared_names = std::move(file.marks);
    }
    // Only a set whose every file's names were compared tells where names repeat.
    const bool all_compared = std::all_of(files_.begin(), files_.end(), [](const WeightFile& file) {
      return file.names_compared;
    });
    if (!all_compared) {
      for (CheckedWeightFile& kept : report_.weight_files) kept.shared_names.clear();
    }
  }

  CheckpointSource& source_;
  const CheckOptions& options_;
  const LayoutFiles& layout_files_;
  CheckReport report_;
  // The configuration names a trunk the table does not know: its geometry is read from the weights.
  bool trunk_from_weights_ = false;
  std::optional<TensorInventory> inventory_;
  std::optional<ModelConfigFile> config_file_;        // config.json as read, defaults included
  std::optional<std::string> foreign_model_type_;     // a model_type that names no SigLIP layout
  // Files whose headers parsed, in check order.
  std::deque<WeightFile> files_;
  std::optional<SafetensorsIndexFile> shard_index_;  // the index of a sharded set
  // Per shard of the index: the number of its file in files_ once it is loaded.
  std::vector<std::optional<std::size_t>> file_of_shard_;
  // The members of the weight map shard by shard, each shard's from
  // shard_member_starts_[shard] to shard_member_starts_[shard + 1].
  std::vector<std::uint32_t> shard_members_;
  std::vector<std::size_t> shard_member_starts_;
  // Members of the index whose shard was read but lacks them.
  std::vector<std::uint32_t> members_not_in_shard_;
  // The index's text when it is a mapping of the file that its names view:
  // it is read through once to learn the weight map and once per shard to
  // look the shard's members up, and its pages go as each pass leaves them
  // behind (a name read later brings its page back).
  FilePagesBehind index_pages_;
  // Over the index's mapping while the check reads it.
  FileShrinkWatch index_watch_;
  // Whether the weight files' tensors are known (false when the single file
  // or the index cannot be read: no tensor can then be called missing).
  bool weights_known_ = false;
};

}  // namespace

std::uint64_t CheckReport::count(Severity severity) const { return findings.count(severity); }

bool CheckReport::ok(bool strict) const {
  return count(Severity::error) == 0 && (!strict || count(Severity::warning) == 0);
}

namespace {

CheckReport check_layout(CheckpointSource& source, const CheckOptions& options, const LayoutFiles& files) {
  CheckReport report = CheckpointChecker(source, options, files).run();
  if (options.values) {
    scan_checkpoint_values(report, options, source);
    if (!options.keep_weight_files) report.weight_files.clear();
  }
  return report;
}

// The layouts whose files are in the directory: transformers' or timm's
// (config.json, model.safetensors or a shard index), then open_clip's. With
// none, the first, whose missing files the report names.
std::vector<const LayoutFiles*> layouts_in(CheckpointSource& source) {
  // All the names any layout may have, and the pickled weights that may stand
  // in for theirs, asked for at once.
  std::array<FileWant, 12> wants = {
      FileWant{kHubFiles.config, FileWant::Kind::whole, kConfigFileCap},
      FileWant{kHubFiles.weights, FileWant::Kind::header, 0},
      FileWant{kIndexFile, FileWant::Kind::whole, kIndexFileCap},
      FileWant{kOpenClipFiles.config, FileWant::Kind::whole, kConfigFileCap},
      FileWant{kOpenClipFiles.weights, FileWant::Kind::header, 0},
  };
  std::size_t count = 5;
  for (std::string_view pickle : pickled_weight_files()) {
    if (count < wants.size()) wants[count++] = {pickle, FileWant::Kind::presence, 0};
  }
  source.prefetch(std::span(wants.data(), count));
  std::vector<const LayoutFiles*> layouts;
  if (source.exists(kHubFiles.config) || source.exists(kHubFiles.weights) || source.exists(kIndexFile)) {
    layouts.push_back(&kHubFiles);
  }
  if (source.exists(kOpenClipFiles.config) || source.exists(kOpenClipFiles.weights)) layouts.push_back(&kOpenClipFiles);
  if (layouts.empty()) layouts.push_back(&kHubFiles);
  return layouts;
}

}  // namespace

CheckReport check_checkpoint(CheckpointSource& source, const CheckOptions& options) {
  return check_layout(source, options, *layouts_in(source).front());
}

std::vector<CheckReport> check_checkpoint_layouts(CheckpointSource& source, const CheckOptions& options) {
  std::vector<CheckReport> reports;
  for (const LayoutFiles* files : layouts_in(source)) {
    reports.push_back(check_layout(source, options, *files));
    if (reports.back().cancelled) break;
  }
  return reports;
}

CheckReport check_checkpoint(const std::string& directory, const CheckOptions& options) {
  LocalDirectorySource source(directory);
  return check_checkpoint(source, options);
}

std::vector<CheckReport> check_checkpoint_layouts(const std::string& directory, const CheckOptions& options) {
  LocalDirectorySource source(directory);
  return check_checkpoint_layouts(source, options);
}

}  // namespace tolva
